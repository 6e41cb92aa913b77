/*
 * Implements the helpers the end-to-end cases share: finding and loading a plug-in file by name,
 * comparing a module's pin list with an expected table, checking what a running instance hands to
 * the host, and reading the thread's floating-point control state. Load builds every path from
 * PluginDirectory, so a non-empty environment variable redirects every load. ExpectTruthfulRecords
 * reads everything through patch.checks(), so the instance must already exist in the patch.
 * ReadFpuState is meant to be called before and after host work and the two results compared with
 * FpuState's operator==.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <cstring>

namespace e2e {

// The records cross the boundary with the layout of the 32-bit contract wherever pointers are 32 bits
// (Linux i386, Windows i386); the contract headers pin every offset, the sizes are repeated here in one
// place.
#if SE_POINTER_BYTES == 4
static_assert(sizeof(SEMod_struct_base2) == 48, "audio-side record");
static_assert(sizeof(SEGUI_struct_base) == 40, "GUI-side record");
static_assert(sizeof(SEPinProperties) == 32, "pin description");
static_assert(sizeof(SeEvent) == 24, "event");
static_assert(sizeof(SEProcessInfo) == 16, "process info");
#endif

std::string PluginDirectory() {
    // An empty value counts as unset, so an empty SE_E2E_PLUGIN_DIR falls back to the build folder
    // instead of giving paths such as "/RZ_Glide.sem".
    if (const char* dir = std::getenv("SE_E2E_PLUGIN_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    // The macro of the same name is the build's folder; it must expand to a string literal for
    // this return to compile.
    return SE_E2E_PLUGIN_DIR;
}

std::shared_ptr<sehost::PluginLibrary> Load(const std::string& plugin_name) {
    // For example "RZ_Glide" becomes "<folder>/RZ_Glide.sem".
    return sehost::PluginLibrary::Load(PluginDirectory() + "/" + plugin_name + ".sem");
}

namespace {

// Text is quoted and absence is written null, so an empty string ("\"\"") and a missing field
// compare unequal and a failure shows which side was null.
std::string Describe(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "null"; }
std::string Describe(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

}  // namespace

void ExpectPins(const sehost::ModuleInfo& module, const std::vector<ExpectedPin>& expected) {
    // ASSERT ends the function when the counts differ, so the loop below never indexes past either
    // vector.
    ASSERT_EQ(module.pins.size(), expected.size()) << module.name;
    for (size_t i = 0; i < expected.size(); ++i) {
        const sehost::PinInfo& pin = module.pins[i];
        const ExpectedPin& want = expected[i];
        // Every failure in this iteration carries the pin's position and expected label.
        SCOPED_TRACE("pin " + std::to_string(i) + " \"" + want.label + "\"");
        EXPECT_EQ(pin.index, static_cast<int>(i));
        EXPECT_EQ(pin.label, want.label);
        EXPECT_EQ(pin.direction, want.direction);
        EXPECT_EQ(pin.datatype, want.datatype);
        EXPECT_EQ(Describe(pin.default_value), Describe(want.default_value));
        EXPECT_EQ(Describe(pin.datatype_extra), Describe(want.datatype_extra));
        EXPECT_EQ(pin.flags, want.flags);
        EXPECT_EQ(pin.binds_member, want.binds_member);
    }
}

void ExpectTruthfulRecords(sehost::Patch& patch, int instance) {
    const SEMod_struct_base2* record = patch.checks().audio_record(instance);
    ASSERT_NE(record, nullptr);
    const unsigned char magic[4] = {0x7B, 0x50, 0x45, 0x53};
    EXPECT_EQ(std::memcmp(record, magic, 4), 0) << "audio-side record starts with 7B 50 45 53";
    EXPECT_EQ(record->version, 1);
    EXPECT_NE(record->host_ptr, nullptr);
    EXPECT_NE(record->object, nullptr);
    EXPECT_NE(record->dispatcher_ptr, nullptr);
    EXPECT_NE(record->sub_process_ptr, nullptr);
    EXPECT_NE(record->event_handler_ptr, nullptr);

    const auto* info = reinterpret_cast<const SEProcessInfo*>(patch.checks().dispatch(instance, MD_GET_PROCESS_INFO));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->one, 1);
    ASSERT_NE(info->reference, nullptr);
    // The expected byte count depends on the pointer size: the member form is 8 bytes with 32-bit
    // pointers and 16 with 64-bit ones, the plain form 12 or 24.
    size_t words = 0;
    if (info->form == SE_REFERENCE_FORM_MEMBER) {
        words = 2;  // code address, object adjustment
    } else if (info->form == SE_REFERENCE_FORM_PLAIN) {
        words = 3;  // code address, two zero words
    } else {
        ADD_FAILURE() << "unknown reference form " << info->form;
        return;
    }
    ASSERT_EQ(info->reference_bytes, static_cast<int32_t>(words * sizeof(void*)));
    // Three words fit either form, and the zero start keeps unused words from holding leftovers.
    uintptr_t reference[3] = {};
    std::memcpy(reference, info->reference, words * sizeof(void*));
    EXPECT_EQ(reference[0], reinterpret_cast<uintptr_t>(record->sub_process_ptr))
        << "the stored reference holds the installed processing function";
    for (size_t w = 1; w < words; ++w) {
        EXPECT_EQ(reference[w], 0u) << "word " << w << " of the stored reference";
    }

    // Modules without a GUI side give no record, and this part is skipped.
    if (const SEGUI_struct_base* gui = patch.checks().gui_record(instance)) {
        const unsigned char gui_magic[4] = {0x4D, 0x50, 0x45, 0x53};
        EXPECT_EQ(std::memcmp(gui, gui_magic, 4), 0) << "GUI-side record starts with 4D 50 45 53";
        EXPECT_EQ(gui->version, 1);
        EXPECT_NE(gui->dispatcher_ptr, nullptr);
        EXPECT_NE(gui->object, nullptr);
    }
}

// The rounding mode is read on every target; x87 and sse stay zero off x86, so there the
// comparison depends on the rounding mode alone.
FpuState ReadFpuState() {
    FpuState state;
    state.rounding = std::fegetround();
#if defined(__i386__) || defined(__x86_64__)
    uint16_t x87 = 0;
    uint32_t sse = 0;
    // fnstcw stores the 16-bit x87 control word and stmxcsr the 32-bit MXCSR, each into a memory
    // operand.
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    __asm__ __volatile__("stmxcsr %0" : "=m"(sse));
    state.x87 = x87;
    state.sse = sse;
#endif
    return state;
}

}  // namespace e2e
