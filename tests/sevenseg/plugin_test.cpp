// The plug-in's two exports past its two modules, the GUI objects' idle switch and the audio-side objects
// that only ask to sleep. The descriptions and pin tables are checked by the end-to-end runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sevenseg_support.h"

namespace {

using sevenseg_test::kDecoder;
using sevenseg_test::kUnitizer;
using sevenseg_test::Library;

TEST(SevenSegPlugin, WritesSdkVersionBeforeCheckingTheIndex) {
    for (const int32_t index : {2, 3, -1, 1000}) {
        SEModuleProperties properties{};
        EXPECT_FALSE(Library()->get_module_properties()(index, &properties)) << index;
        EXPECT_EQ(properties.sdk_version, 2230) << index;
        EXPECT_EQ(properties.name, nullptr) << index;
        EXPECT_EQ(properties.about, nullptr) << index;
        EXPECT_EQ(properties.flags, 0) << index;
    }
}

TEST(SevenSegPlugin, MakeModuleRefusesUnknownIndexOrKind) {
    const struct {
        int32_t index;
        int32_t kind;
    } refused[] = {{0, 3}, {0, 0}, {1, 3}, {1, -1}, {2, 1}, {2, 2}, {-1, 1}, {17, 1}};
    for (const auto& request : refused) {
        EXPECT_EQ(Library()->make_module()(request.index, request.kind, nullptr, nullptr), nullptr)
            << "index " << request.index << ", kind " << request.kind;
    }
}

// Both modules, for the behaviour they share.
class PanelOnlyModule : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(BothModules, PanelOnlyModule, ::testing::Values(kDecoder, kUnitizer),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == kDecoder ? std::string("Decoder") : std::string("Unitizer");
                         });

TEST_P(PanelOnlyModule, DescribesNothingPastTheLastPinOrBeforeTheFirst) {
    sehost::Patch patch;
    const int id = patch.add(Library(), GetParam());
    patch.start();
    const int32_t past_last = static_cast<int32_t>(Library()->module(GetParam()).pins.size());
    for (const int32_t index : {past_last, past_last + 1, -1}) {
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        EXPECT_EQ(patch.checks().dispatch(id, MD_GET_PIN_PROPERTIES, index, 0, &properties), 0) << index;
        EXPECT_EQ(properties.name, nullptr) << index;
        EXPECT_EQ(properties.flags, 0) << index;
    }
}

TEST_P(PanelOnlyModule, AudioSideAsksToSleepOnEveryProcessingCall) {
    sehost::Patch patch;
    patch.checks().set_record_calls(true);
    const int id = patch.add(Library(), GetParam());
    patch.start(48000.0f, 32);
    patch.run(32 * 5 + 7);

    const uint64_t processing_calls = patch.checks().process_calls(id);
    ASSERT_GE(processing_calls, 1u);
    uint64_t sleeps = 0;
    for (const sehost::HostCall& call : patch.checks().calls(id)) {
        ASSERT_FALSE(call.gui);
        if (call.opcode == HC_SLEEP) {
            ++sleeps;
            EXPECT_EQ(call.index, 0);
            EXPECT_EQ(call.value, 0);
            EXPECT_EQ(call.ptr, 0u);
            EXPECT_EQ(call.opt, 0.0f);
        } else {
            // Besides sleeping, only what open needs: the pin count and the new processing function.
            EXPECT_TRUE(call.opcode == HC_GET_PIN_COUNT || call.opcode == HC_PROCESS_CHANGED) << call.opcode;
        }
    }
    EXPECT_EQ(sleeps, processing_calls);
    EXPECT_TRUE(patch.sleeping(id));
}

TEST_P(PanelOnlyModule, GuiSideKeepsIdleCallsOnWhileItLives) {
    sehost::Patch patch;
    patch.checks().set_record_calls(true);
    const int id = patch.add(Library(), GetParam(), true);
    patch.start();
    EXPECT_EQ(patch.checks().gui_dispatch(id, GD_IDLE), 1);

    // Initialise without the flag: idle calls on, and nothing else for either module.
    patch.checks().clear_calls();
    patch.checks().gui_dispatch(id, GD_INITIALISE, 0);
    const std::vector<sehost::HostCall> calls = patch.checks().calls(id);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].gui);
    EXPECT_EQ(calls[0].opcode, GH_SET_IDLE);
    EXPECT_EQ(calls[0].index, 1);
}

// A GUI host callback of our own, to see what a GUI object sends while it is deleted: after GD_CLOSE
// the reference host no longer has the object.
std::vector<sehost::HostCall> g_closing_calls;
intptr_t SE_CDECL RecordGuiCall(SEGUI_struct_base*, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    sehost::HostCall call;
    call.gui = true;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.ptr = reinterpret_cast<uintptr_t>(ptr);
    call.opt = opt;
    g_closing_calls.push_back(call);
    if (opcode == GH_GET_PIN_VALUE && ptr != nullptr) {
        std::memset(ptr, 0, 4);
    }
    return 0;
}

TEST_P(PanelOnlyModule, GuiSideSwitchesIdleCallsOffWhenClosed) {
    g_closing_calls.clear();
    auto* record = static_cast<SEGUI_struct_base*>(
        Library()->make_module()(GetParam(), SE_KIND_GUI, reinterpret_cast<SEHostCallback>(&RecordGuiCall), nullptr));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, SE_GUI_MAGIC);
    EXPECT_TRUE(g_closing_calls.empty()) << "construction calls nothing";

    EXPECT_EQ(record->dispatcher_ptr(record, GD_CLOSE, 0, 0, nullptr, 0.0f), 1);
    ASSERT_EQ(g_closing_calls.size(), 1u);
    EXPECT_EQ(g_closing_calls[0].opcode, GH_SET_IDLE);
    EXPECT_EQ(g_closing_calls[0].index, 0);
}

}  // namespace
