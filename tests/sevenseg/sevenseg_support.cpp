/*
 * Reads a kt_7seg instance's GUI activity back out of the reference host's call log for the tests.
 * GuiWrites turns each recorded GH_SET_PIN_VALUE into a PinWrite and checks that the value sat in
 * the argument matching the pin's data type; GuiRequests keeps every other GUI call except pin
 * reads. Both see only the calls logged since the caller's last clear_calls.
 */
#include "sevenseg_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace sevenseg_test {

std::shared_ptr<sehost::PluginLibrary> Library() {
    // A function-local static: the library loads on the first call, and every later call shares
    // that one handle.
    static const std::shared_ptr<sehost::PluginLibrary> library =
        sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/kt_7seg.sem");
    return library;
}

bool operator==(const PinWrite& a, const PinWrite& b) {
    // Not-a-number is a value the unitizer writes on purpose (a position over a zero range).
    return a.pin == b.pin && (a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
}

void PrintTo(const PinWrite& write, std::ostream* os) { *os << "pin " << write.pin << " = " << write.value; }

std::vector<PinWrite> GuiWrites(const sehost::Patch& patch, int instance) {
    const sehost::ModuleInfo& info = patch.info(instance);
    std::vector<PinWrite> writes;
    for (const sehost::HostCall& call : patch.checks().calls(instance)) {
        if (!call.gui || call.opcode != GH_SET_PIN_VALUE) {
            continue;
        }
        EXPECT_GE(call.index, 0);
        EXPECT_LT(call.index, static_cast<int32_t>(info.pins.size()));
        EXPECT_EQ(call.ptr, 0u);
        // Repeats the bounds test so that an out-of-range index, already failed above, is read as
        // a float write rather than indexing past the pin table.
        const bool integer_pin = call.index >= 0 && call.index < static_cast<int32_t>(info.pins.size()) &&
                                 info.pins[call.index].datatype == DT_INT;
        if (integer_pin) {
            EXPECT_EQ(call.opt, 0.0f) << "integer write to pin " << call.index;
            writes.push_back(PinWrite{call.index, static_cast<double>(call.value)});
        } else {
            EXPECT_EQ(call.value, 0) << "float write to pin " << call.index;
            writes.push_back(PinWrite{call.index, static_cast<double>(call.opt)});
        }
    }
    return writes;
}

std::vector<sehost::HostCall> GuiRequests(const sehost::Patch& patch, int instance) {
    std::vector<sehost::HostCall> requests;
    for (const sehost::HostCall& call : patch.checks().calls(instance)) {
        if (call.gui && call.opcode != GH_GET_PIN_VALUE) {
            requests.push_back(call);
        }
    }
    return requests;
}

}  // namespace sevenseg_test
