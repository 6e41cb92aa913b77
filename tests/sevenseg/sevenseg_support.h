// Shared by the kt_7seg tests: the loaded plug-in and the GUI pin writes that an instance made, as the
// reference host recorded them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace sevenseg_test {

constexpr int kDecoder = 0;
constexpr int kUnitizer = 1;

std::shared_ptr<sehost::PluginLibrary> Library();

// One GH_SET_PIN_VALUE: the pin's description index and the value sent, taken from `value` for an
// integer pin and from `opt` for a float pin (the other argument must be zero).
struct PinWrite {
    int pin;
    double value;
};
bool operator==(const PinWrite& a, const PinWrite& b);
void PrintTo(const PinWrite& write, std::ostream* os);

// Every pin write of the instance's GUI object since the last clear_calls(), in order, from the host's log
// (PatchChecks::set_record_calls). Fails the test
// when a write sends a value in the argument that does not belong to the pin's data type.
std::vector<PinWrite> GuiWrites(const sehost::Patch& patch, int instance);

// The GUI host calls of the instance other than pin reads (GH_GET_PIN_VALUE), in order.
std::vector<sehost::HostCall> GuiRequests(const sehost::Patch& patch, int instance);

}  // namespace sevenseg_test
