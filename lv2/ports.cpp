/*
 * Turns a host module's pins into LV2 port descriptions, and turns port values back into pin
 * values while the plug-in runs. MapPorts refuses a module the host reports a defect for. It
 * leaves out panel pins and pin types that have no port. It sorts every other pin into a port
 * kind, using its datatype and the metadata role. DescribeControlInput, DescribeList and
 * DescribeSetting fill in each port's range and default, and each port gets a symbol no other port
 * uses. PinValueFromPort reverses the mapping for a value the host writes: it clamps the value,
 * snaps toggles, maps list numbers back to entry indexes and scales settings down to pin units.
 */
#include "selv2/ports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "sehost/pin_values.h"

namespace selv2 {

namespace {

// An empty string counts as blank as well, because all_of holds for no characters.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// An audio pin's declared range ("max,min,max,min" in volts) as (min, max) in volts, if it has one.
std::optional<std::pair<double, double>> VoltRange(const sehost::PinInfo& pin) {
    // Outputs, and pins with no extra datatype text, have no range. Only the first two numbers are
    // read: "10,-10,10,-10" gives high 10, then low -10, which yields (-10, 10).
    if (!pin.datatype_extra || pin.is_output()) {
        return std::nullopt;
    }
    const char* text = pin.datatype_extra->c_str();
    char* end = nullptr;
    const double high = std::strtod(text, &end);
    // strtod stopping anywhere but at a comma means there is no second number to read.
    if (end == text || *end != ',') {
        return std::nullopt;
    }
    const char* second = end + 1;
    const double low = std::strtod(second, &end);
    if (end == second || !std::isfinite(low) || !std::isfinite(high)) {
        return std::nullopt;
    }
    // Ordering the pair here means a pin that lists its low value first still yields (min, max).
    return std::make_pair(std::min(low, high), std::max(low, high));
}

// Returns an empty string when the pin has no range; otherwise, for example, "-10 V to 10 V".
std::string VoltRangeText(const sehost::PinInfo& pin) {
    const auto range = VoltRange(pin);
    if (!range) {
        return std::string();
    }
    char text[96];
    std::snprintf(text, sizeof text, "%g V to %g V", range->first, range->second);
    return text;
}

// The number an entry of a list stands for, when the whole entry is one ("16", " 2.5 ").
std::optional<double> EntryNumber(const std::string& entry) {
    // The trimmed entry must parse completely: "16k" fails because strtod stops before the end,
    // and "inf" or "nan" parse but fail the isfinite test.
    const std::string text = Trimmed(entry);
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// A name for a pin with a blank label, saying what it is.
std::string NameForBlank(const sehost::PinInfo& pin) {
    // For example, a blank-labelled list at index 3 becomes "List (pin 3)".
    const std::string index = " (pin " + std::to_string(pin.index) + ")";
    switch (pin.datatype) {
        case DT_ENUM:
            return "List" + index;
        case DT_BOOL:
            return "Switch" + index;
        case DT_INT:
        case DT_FLOAT:
            return "Value" + index;
        case DT_MIDI:
            return (pin.is_output() ? "MIDI Out" : "MIDI In") + index;
        default:
            return (pin.is_output() ? "Output" : "Input") + index;
    }
}

// Feeds signature(). '?' is reached only by a value outside the enumerators.
char KindLetter(PortKind kind) {
    switch (kind) {
        case PortKind::AudioIn:
        case PortKind::AudioOut:
            return 'a';
        case PortKind::CvIn:
        case PortKind::CvOut:
            return 'v';
        case PortKind::SettingIn:
            return 's';
        case PortKind::ControlIn:
        case PortKind::ControlOut:
            return 'c';
        case PortKind::MidiIn:
        case PortKind::MidiOut:
            return 'm';
    }
    return '?';
}

// Clamps in double before narrowing to float, so a value beyond the float range still lands on a
// bound.
float Clamped(double value, float low, float high) {
    return static_cast<float>(std::min(std::max(value, static_cast<double>(low)), static_cast<double>(high)));
}

// A list: its entries' numbers when they are all distinct numbers, else indexes with labelled points.
void DescribeList(const sehost::PinInfo& pin, Port& port) {
    // Every list starts as an integer range from 0; the number mode below may overwrite minimum,
    // maximum and integer.
    port.has_range = true;
    port.integer = true;
    port.minimum = 0.0f;
    const std::vector<std::string> entries = pin.list_entries();
    // A list is named once any entry has a non-blank character.
    const bool named =
        std::any_of(entries.begin(), entries.end(), [](const std::string& entry) { return !IsBlank(entry); });
    if (!named) {
        // A list of blank entries names no choices: the module reads whatever index it is given (its
        // member is a 16-bit integer).
        port.maximum = 32767.0f;
        port.default_value = Clamped(std::round(port.default_value), port.minimum, port.maximum);
        return;
    }
    port.enumeration = true;
    std::vector<double> numbers;
    std::set<double> distinct;
    // Any entry that is not a number, or that repeats an earlier number, empties the list and
    // falls back to index mode. "1","2","4" stays numbers, "1","1" goes to indexes, and "0.5","1"
    // stays numbers but is not integer.
    for (const std::string& entry : entries) {
        const std::optional<double> number = EntryNumber(entry);
        if (!number || !distinct.insert(*number).second) {
            numbers.clear();
            break;
        }
        numbers.push_back(*number);
    }
    // The pin's default is an entry index, rounded and held within 0 to size-1. entries holds at
    // least one entry here, because a named list has a non-blank one.
    const auto index = static_cast<size_t>(
        std::min(std::max(std::round(static_cast<double>(port.default_value)), 0.0), double(entries.size() - 1)));
    if (!numbers.empty()) {
        port.list_numbers = numbers;
        // The set is sorted, so the bounds are the smallest and largest numbers whatever their
        // order in the list.
        port.minimum = static_cast<float>(*distinct.begin());
        port.maximum = static_cast<float>(*distinct.rbegin());
        port.integer = std::all_of(numbers.begin(), numbers.end(), [](double n) { return n == std::round(n); });
        // For the list 1, 2, 4 with default index 2, the port's default is 4.
        port.default_value = static_cast<float>(numbers[index]);
        for (size_t i = 0; i < entries.size(); ++i) {
            port.scale_points.push_back(ScalePoint{static_cast<float>(numbers[i]), Trimmed(entries[i])});
        }
        return;
    }
    port.maximum = static_cast<float>(entries.size() - 1);
    port.default_value = static_cast<float>(index);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Blank entries in a named list are labelled "Entry i".
        const std::string label = Trimmed(entries[i]);
        port.scale_points.push_back(
            ScalePoint{static_cast<float>(i), label.empty() ? "Entry " + std::to_string(i) : label});
    }
}

// Default and range of a control input, in port numbers.
void DescribeControlInput(const sehost::PinInfo& pin, const PinMeaning* meaning, Port& port) {
    // With no parsable default, the port starts at 0.
    const std::optional<double> initial = sehost::ParseDefault(pin);
    port.default_value = static_cast<float>(initial.value_or(0.0));
    switch (pin.datatype) {
        case DT_BOOL:
            port.has_range = true;
            port.toggled = true;
            port.minimum = 0.0f;
            port.maximum = 1.0f;
            // Any non-zero default becomes 1.
            port.default_value = port.default_value != 0.0f ? 1.0f : 0.0f;
            return;
        case DT_ENUM:
            DescribeList(pin, port);
            return;
        case DT_INT:
            port.integer = true;
            port.default_value = std::round(port.default_value);
            break;
        default:
            break;
    }
    // A range is set only when the metadata gives both bounds; otherwise int and float ports stay
    // unbounded.
    if (meaning != nullptr && meaning->minimum && meaning->maximum) {
        port.has_range = true;
        port.minimum = static_cast<float>(*meaning->minimum);
        port.maximum = static_cast<float>(*meaning->maximum);
    }
    // A metadata default replaces the pin's own default.
    if (meaning != nullptr && meaning->default_value) {
        port.default_value = static_cast<float>(*meaning->default_value);
    }
    if (port.has_range) {
        port.default_value = Clamped(port.default_value, port.minimum, port.maximum);
    }
}

// An audio-rate input that is a setting, as a control in its unit (volts when the metadata names none).
void DescribeSetting(const sehost::PinInfo& pin, const PinMeaning& meaning, Port& port) {
    port.unit = meaning.unit.empty() ? "V" : meaning.unit;
    // A per_volt of zero or below is treated as 1.
    port.per_volt = meaning.per_volt > 0 ? meaning.per_volt : 1.0;
    port.has_range = true;
    const auto volts = VoltRange(pin);
    // Without a declared range, the pin is taken as -10 V to 10 V. At 100 per volt the port then
    // spans -1000 to 1000, unless the metadata gives its own bounds in port units.
    const double low_volts = volts ? volts->first : -10.0;
    const double high_volts = volts ? volts->second : 10.0;
    port.minimum = static_cast<float>(meaning.minimum.value_or(low_volts * port.per_volt));
    port.maximum = static_cast<float>(meaning.maximum.value_or(high_volts * port.per_volt));
    if (port.minimum > port.maximum) {
        std::swap(port.minimum, port.maximum);
    }
    const std::optional<double> initial_volts = sehost::ParseDefault(pin);
    // A metadata default is already in port units. The pin's default is in volts, so it is scaled
    // by per_volt.
    const double initial = meaning.default_value.value_or(initial_volts.value_or(0.0) * port.per_volt);
    port.default_value = Clamped(initial, port.minimum, port.maximum);
}

}  // namespace

std::string Trimmed(const std::string& text) {
    // Only spaces and tabs are trimmed; text made only of them yields an empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Each run of other characters becomes one underscore, leading and trailing underscores are
// dropped, and a leading digit gets an underscore prefix. "Gain (dB)" becomes "Gain_dB" and "2nd"
// becomes "_2nd"; a label with no letters or digits yields the fallback.
std::string SymbolFrom(const std::string& label, const std::string& fallback) {
    std::string symbol;
    for (const char c : label) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep) {
            symbol += c;
        } else if (!symbol.empty() && symbol.back() != '_') {
            symbol += '_';
        }
    }
    while (!symbol.empty() && symbol.back() == '_') {
        symbol.pop_back();
    }
    if (symbol.empty()) {
        return fallback;
    }
    if (symbol[0] >= '0' && symbol[0] <= '9') {
        symbol = "_" + symbol;
    }
    return symbol;
}

// For example, audio input pin 0 followed by control output pin 3 gives "ai0,co3".
std::string ModulePorts::signature() const {
    std::string text;
    for (const Port& port : ports) {
        if (!text.empty()) {
            text += ',';
        }
        text += KindLetter(port.kind);
        text += port.is_input() ? 'i' : 'o';
        text += std::to_string(port.pin);
    }
    return text;
}

ModulePorts MapPorts(const sehost::ModuleInfo& module, const ModuleMeaning& meaning, const MapOptions& options) {
    ModulePorts result;
    const std::string defect = sehost::ModuleDefect(module);
    if (!defect.empty()) {
        result.refused = "the host cannot run it: " + defect;
        return result;
    }
    std::set<std::string> symbols;
    for (const sehost::PinInfo& pin : module.pins) {
        const std::string label = Trimmed(pin.label);
        // A pin with no audio index is a panel pin.
        if (pin.audio_index < 0) {
            result.left_out.push_back(LeftOut{pin.index, label, "a panel (GUI) pin, which the audio side never sees"});
            continue;
        }
        const auto found = meaning.pins.find(pin.index);
        const PinMeaning* pin_meaning = found == meaning.pins.end() ? nullptr : &found->second;
        const PinRole role = pin_meaning != nullptr ? pin_meaning->role : PinRole::Unspecified;
        Port port;
        port.pin = pin.index;
        port.datatype = pin.datatype;
        port.name = label.empty() ? NameForBlank(pin) : label;
        if (pin_meaning != nullptr) {
            port.unit = pin_meaning->unit;
            port.group = pin_meaning->group;
            port.channel = pin_meaning->channel;
        }
        const bool output = pin.is_output();
        switch (pin.datatype) {
            case DT_FSAMPLE:
                if (output) {
                    port.kind = role == PinRole::Cv ? PortKind::CvOut : PortKind::AudioOut;
                } else if (role == PinRole::Control && !options.cv_ports) {
                    port.kind = PortKind::SettingIn;
                    DescribeSetting(pin, *pin_meaning, port);
                } else {
                    port.kind = role == PinRole::Cv || role == PinRole::Control ? PortKind::CvIn : PortKind::AudioIn;
                    port.volt_range = VoltRangeText(pin);
                }
                break;
            case DT_MIDI:
                port.kind = output ? PortKind::MidiOut : PortKind::MidiIn;
                // Any MIDI port makes the plug-in require the URID map feature.
                result.needs_urid_map = true;
                break;
            case DT_ENUM:
            case DT_BOOL:
            case DT_INT:
            case DT_FLOAT:
                port.kind = output ? PortKind::ControlOut : PortKind::ControlIn;
                // Control outputs get no range or default.
                if (!output) {
                    DescribeControlInput(pin, pin_meaning, port);
                }
                break;
            default:
                result.left_out.push_back(LeftOut{pin.index, label, "a pin type with no LV2 port"});
                continue;
        }
        // A blank label keeps the symbol "pinN": hosts store settings by symbol.
        const std::string base = SymbolFrom(label, "pin" + std::to_string(pin.index));
        std::string symbol = base;
        // Repeated labels get "Gain", "Gain_2", "Gain_3". The loop checks the whole set, so a
        // label that is itself "Gain_2" is skipped over too.
        for (int n = 2; symbols.count(symbol) != 0; ++n) {
            symbol = base + "_" + std::to_string(n);
        }
        symbols.insert(symbol);
        port.symbol = symbol;
        result.ports.push_back(port);
    }
    // The general reason is set first and is replaced when the module has no pins at all.
    if (result.ports.empty()) {
        result.refused = "no audio side: every pin is a panel (GUI) pin, and LV2 hosts run only the audio side";
        if (module.pins.empty()) {
            result.refused = "no audio side: the module has no pins";
        }
    }
    return result;
}

double PinValueFromPort(const Port& port, float port_value) {
    double value = port_value;
    // A NaN from the host falls back to the port's default.
    if (std::isnan(value)) {
        value = port.default_value;
    }
    if (port.has_range) {
        value = std::min(std::max(value, static_cast<double>(port.minimum)), static_cast<double>(port.maximum));
    }
    if (port.toggled) {
        // The threshold of 0.5 splits the 0-to-1 range in half.
        return value >= 0.5 ? 1.0 : 0.0;
    }
    if (!port.list_numbers.empty()) {
        // Finds the entry whose number is nearest, and returns its index. On a tie the earlier
        // entry wins, because only a strictly nearer number replaces it: for 1, 2, 4 and a value
        // of 3, the answer is index 1.
        size_t nearest = 0;
        for (size_t i = 1; i < port.list_numbers.size(); ++i) {
            if (std::fabs(port.list_numbers[i] - value) < std::fabs(port.list_numbers[nearest] - value)) {
                nearest = i;
            }
        }
        return static_cast<double>(nearest);
    }
    if (port.kind == PortKind::SettingIn) {
        // Scales from port units back to the pin's units: 5 V at 1 per volt gives 0.5.
        return value / port.per_volt / 10.0;
    }
    if (port.integer) {
        return std::round(value);
    }
    return value;
}

}  // namespace selv2
