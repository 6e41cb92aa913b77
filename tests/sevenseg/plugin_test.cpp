// The plug-in as the host first meets it: module descriptions, the two exports, the pin tables, the
// GUI objects' idle switch and the audio-side objects that only ask to sleep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sevenseg_support.h"

namespace {

using sevenseg_test::kDecoder;
using sevenseg_test::kUnitizer;
using sevenseg_test::Library;

const std::string kDecoderName = "pg_77700  456" + std::string(57, ' ');

TEST(SevenSegPlugin, DescribesTheDecoderWithItsAboutTextInsideTheName) {
    SEModuleProperties properties{};
    ASSERT_TRUE(Library()->get_module_properties()(0, &properties));
    EXPECT_EQ(std::string(properties.name), kDecoderName);
    EXPECT_EQ(properties.id, properties.name);
    // Not an equal text: the same stored characters, eight in.
    EXPECT_EQ(properties.about, properties.name + 8);
    EXPECT_EQ(std::string(properties.about), "  456" + std::string(57, ' '));
    EXPECT_EQ(properties.flags, 512);
    EXPECT_EQ(properties.flags_ex, 256);
    EXPECT_EQ(properties.sdk_version, 2230);
}

TEST(SevenSegPlugin, DescribesTheUnitizer) {
    const sehost::ModuleInfo& info = Library()->module(kUnitizer);
    EXPECT_EQ(info.name, "kt_int_unitizer");
    EXPECT_EQ(info.id, "kt_int_unitizer");
    const std::string lines = "gui floats to integer units\nuse in combination with kt_7seg for multiple digit display\n";
    ASSERT_EQ(info.about.compare(0, lines.size(), lines), 0) << info.about;
    const std::string address = info.about.substr(lines.size());
    EXPECT_FALSE(address.empty());
    EXPECT_EQ(address.find('\n'), std::string::npos) << "three lines";
    EXPECT_EQ(info.flags, 512);
    EXPECT_EQ(info.flags_ex, 256);
    EXPECT_EQ(info.sdk_version, 2230);
}

TEST(SevenSegPlugin, HostFindsTwoModulesEachWithAGuiSide) {
    const std::vector<sehost::ModuleInfo>& modules = Library()->modules();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_TRUE(modules[kDecoder].has_gui);
    EXPECT_TRUE(modules[kUnitizer].has_gui);
}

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

struct ExpectedPin {
    const char* label;
    int32_t direction;
    int32_t datatype;
    const char* default_value;  // null: none
};

void ExpectPinTable(int module_index, const std::vector<ExpectedPin>& expected) {
    const std::vector<sehost::PinInfo>& pins = Library()->module(module_index).pins;
    ASSERT_EQ(pins.size(), expected.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE("pin " + std::to_string(i));
        EXPECT_EQ(pins[i].label, expected[i].label);
        EXPECT_EQ(pins[i].direction, expected[i].direction);
        EXPECT_EQ(pins[i].datatype, expected[i].datatype);
        EXPECT_EQ(pins[i].flags, IO_UI_COMMUNICATION);
        EXPECT_FALSE(pins[i].binds_member);
        EXPECT_FALSE(pins[i].datatype_extra.has_value());
        EXPECT_EQ(pins[i].audio_index, -1);
        if (expected[i].default_value) {
            EXPECT_EQ(pins[i].default_value, std::string(expected[i].default_value));
        } else {
            EXPECT_FALSE(pins[i].default_value.has_value());
        }
    }
}

TEST(SevenSegPlugin, DecoderPinTable) {
    std::vector<ExpectedPin> expected = {{"INPUT", DR_IN, DT_INT, nullptr}};
    for (const char* segment : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
        expected.push_back({segment, DR_IN, DT_FLOAT, nullptr});
    }
    ExpectPinTable(kDecoder, expected);
}

TEST(SevenSegPlugin, UnitizerPinTable) {
    std::vector<ExpectedPin> expected = {{"Animation Position", DR_IN, DT_FLOAT, nullptr}};
    for (const char* digit : {"A", "B", "C", "D", "E", "F", "G"}) {
        expected.push_back({digit, DR_OUT, DT_INT, nullptr});
    }
    const std::vector<ExpectedPin> rest = {
        {"decrement", DR_IN, DT_FLOAT, nullptr},  {"increment", DR_IN, DT_FLOAT, nullptr},
        {"min", DR_IN, DT_FLOAT, "0"},            {"max", DR_IN, DT_FLOAT, "10"},
        {"Value Out", DR_IN, DT_FLOAT, nullptr},  {"Decimal Places", DR_IN, DT_INT, nullptr},
        {"Value Out", DR_OUT, DT_INT, nullptr},   {"Value Out", DR_OUT, DT_FLOAT, nullptr},
        {"Step Size", DR_IN, DT_FLOAT, "0.5"},
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    ExpectPinTable(kUnitizer, expected);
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
        EXPECT_EQ(patch.dispatch(id, MD_GET_PIN_PROPERTIES, index, 0, &properties), 0) << index;
        EXPECT_EQ(properties.name, nullptr) << index;
        EXPECT_EQ(properties.flags, 0) << index;
    }
}

TEST_P(PanelOnlyModule, AudioSideAsksToSleepOnEveryProcessingCall) {
    sehost::Patch patch;
    const int id = patch.add(Library(), GetParam());
    patch.start(48000.0f, 32);
    patch.run(32 * 5 + 7);

    const uint64_t processing_calls = patch.process_calls(id);
    ASSERT_GE(processing_calls, 1u);
    uint64_t sleeps = 0;
    for (const sehost::HostCall& call : patch.calls(id)) {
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
    const int id = patch.add(Library(), GetParam(), true);
    patch.start();
    EXPECT_EQ(patch.gui_dispatch(id, GD_IDLE), 1);

    // Initialise without the flag: idle calls on, and nothing else for either module.
    patch.clear_calls();
    patch.gui_dispatch(id, GD_INITIALISE, 0);
    const std::vector<sehost::HostCall> calls = patch.calls(id);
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
