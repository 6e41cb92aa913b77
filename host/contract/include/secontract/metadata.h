// What a plug-in's contract file (format 3 on) says its pins and modules mean, beyond the pin table: a
// pin's role, unit, display scale, range, default and step, its port group; a module's category; the
// plug-in's license, maintainer and version. Hosts and bridges show and use it (plughost info, the LV2
// bundle, Python's pins); a plug-in without a contract file, or with a format 1 or 2 one, has none, and
// its users fall back to the pin table alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"

namespace secontract {

// What an audio-rate pin carries.
enum class PinRole {
    Unspecified,
    Audio,    // sound
    Cv,       // a signal that is not sound: control voltages, filter coefficients, gates
    Control,  // an input that is a setting (a time in ms, a cutoff in volts); inputs only
};

struct PinMetadata {
    PinRole role = PinRole::Unspecified;
    std::string unit;     // one of PinUnits(); "" when none
    double per_volt = 0;  // audio pins: units per volt (a sample of 1.0 is 10 V); 0: none given
    // In the unit: for an audio pin with per_volt, value = sample * 10 * per_volt; for a number pin
    // (DT_INT, DT_FLOAT) its own values.
    std::optional<double> minimum, maximum, default_value, step;
    std::string group;    // port group of a stereo pair, by name; "" when none
    std::string channel;  // "left", "right", "center" or ""

    // The display scale, "1 V = 1 ms", "1 V = 1.5 kHz"; "" when the pin gives no per_volt.
    std::string scale_text() const;
};

struct ModuleMetadata {
    std::string category;             // one of ModuleCategories(); "" when none
    std::map<int, PinMetadata> pins;  // by pin index (ModuleInfo::pins[i].index), resolved from labels

    // The pin's metadata, or null when the contract says nothing of it.
    const PinMetadata* pin(int index) const;
};

struct PluginMetadata {
    std::string license;  // an SPDX URI or name; "" when none
    std::string maintainer_name, maintainer_email;
    std::string version;  // "major.minor[.micro]"; "" when none
};

// A value in the pin's unit as the host carries it on `pin`: a sample value for an audio pin (through
// per_volt, or as volts when the unit is "V"), the value itself for a number pin (DT_INT, DT_FLOAT). Empty
// where the metadata gives no way from the one to the other (bound metadata with a range or default always
// does).
std::optional<double> ToPinValue(const sehost::PinInfo& pin, const PinMetadata& metadata, double value);

// The inverse: a value the host carries on `pin` in the pin's unit.
std::optional<double> FromPinValue(const sehost::PinInfo& pin, const PinMetadata& metadata, double value);

// The pin's range as the host carries it, [low, high]; empty when the metadata gives none.
std::optional<std::pair<double, double>> RangeInPinValues(const sehost::PinInfo& pin, const PinMetadata& metadata);

// The role's key in the contract file ("audio", "cv", "control"; "" for Unspecified).
const char* PinRoleKey(PinRole role);

// The units a pin may give, "" among them.
const std::vector<std::string>& PinUnits();

// The categories a module may give.
const std::vector<std::string>& ModuleCategories();

}  // namespace secontract
