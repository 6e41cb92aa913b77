/*
 * Converts values between a pin's metadata unit and host pin values, and gives the fixed lists of
 * units and categories the contract reader checks against. Number pins (DT_INT, DT_FLOAT) pass
 * values through unchanged. Audio pins (DT_FSAMPLE) convert through volts, scaled by per_volt, or
 * by 1 when the unit is "V". Any other pin, or an audio pin with no scale, gets no value.
 * RangeInPinValues applies the same conversion to both ends of a declared range.
 */
#include "secontract/metadata.h"

#include "sehost/units.h"
#include "sepatch/text.h"

namespace secontract {

std::string PinMetadata::scale_text() const {
    // A scale needs a positive per_volt; without one the scale text is empty. With per_volt 2 and
    // unit "Hz", the text is "1 V = ", then the formatted 2, then " Hz".
    if (per_volt <= 0) {
        return "";
    }
    return "1 V = " + sepatch::format_number(per_volt) + (unit.empty() ? "" : " " + unit);
}

const PinMetadata* ModuleMetadata::pin(int index) const {
    const auto found = pins.find(index);
    // Null when the index has no entry; otherwise the pointer refers into the map and stays valid
    // until that entry is erased.
    return found != pins.end() ? &found->second : nullptr;
}

namespace {

// Units per volt on an audio pin: its per_volt, or 1 when its unit is volts; 0 when neither.
double UnitsPerVolt(const PinMetadata& metadata) {
    if (metadata.per_volt > 0) {
        return metadata.per_volt;
    }
    return metadata.unit == "V" ? 1.0 : 0.0;
}

bool IsNumberPin(const sehost::PinInfo& pin) { return pin.datatype == DT_INT || pin.datatype == DT_FLOAT; }

}  // namespace

std::optional<double> ToPinValue(const sehost::PinInfo& pin, const PinMetadata& metadata, double value) {
    if (IsNumberPin(pin)) {
        return value;
    }
    const double per_volt = UnitsPerVolt(metadata);
    // With per_volt 10, the value 5 becomes 0.5 V and is then converted to a sample.
    if (pin.datatype != DT_FSAMPLE || per_volt <= 0) {
        return std::nullopt;
    }
    return sehost::VoltsToSample(value / per_volt);
}

std::optional<double> FromPinValue(const sehost::PinInfo& pin, const PinMetadata& metadata, double value) {
    if (IsNumberPin(pin)) {
        return value;
    }
    const double per_volt = UnitsPerVolt(metadata);
    if (pin.datatype != DT_FSAMPLE || per_volt <= 0) {
        return std::nullopt;
    }
    // This is the inverse of ToPinValue: the sample is read as volts and then scaled, so per_volt
    // 10 turns 0.5 V back into 5.
    return sehost::SampleToVolts(value) * per_volt;
}

std::optional<std::pair<double, double>> RangeInPinValues(const sehost::PinInfo& pin, const PinMetadata& metadata) {
    if (!metadata.minimum || !metadata.maximum) {
        return std::nullopt;
    }
    const std::optional<double> low = ToPinValue(pin, metadata, *metadata.minimum);
    const std::optional<double> high = ToPinValue(pin, metadata, *metadata.maximum);
    // Both ends must convert; if either fails, the whole range is absent.
    if (!low || !high) {
        return std::nullopt;
    }
    return std::make_pair(*low, *high);
}

const char* PinRoleKey(PinRole role) {
    switch (role) {
        case PinRole::Audio:
            return "audio";
        case PinRole::Cv:
            return "cv";
        case PinRole::Control:
            return "control";
        case PinRole::Unspecified:
            break;
    }
    // Unspecified, and any value outside the enum, map to the empty key, which read_role never
    // matches.
    return "";
}

const std::vector<std::string>& PinUnits() {
    static const std::vector<std::string> units{"ms",    "s",       "Hz", "kHz", "V",       "dB", "semitones",
                                                "cents", "octaves", "%",  "bpm", "samples", ""};
    return units;
}

const std::vector<std::string>& ModuleCategories() {
    static const std::vector<std::string> categories{"filter",    "generator", "oscillator", "utility",  "midi",
                                                     "converter", "modulator", "analyser",   "dynamics", "delay",
                                                     "envelope",  "spatial",   "mixer"};
    return categories;
}

}  // namespace secontract
