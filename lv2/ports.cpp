#include "selv2/ports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "sehost/pin_values.h"

namespace selv2 {

namespace {

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// An audio input's declared range ("max,min,max,min" in volts) as "min V to max V", or "".
std::string VoltRange(const sehost::PinInfo& pin) {
    if (!pin.datatype_extra || pin.is_output()) {
        return std::string();
    }
    const char* text = pin.datatype_extra->c_str();
    char* end = nullptr;
    const double high = std::strtod(text, &end);
    if (end == text || *end != ',') {
        return std::string();
    }
    const char* second = end + 1;
    const double low = std::strtod(second, &end);
    if (end == second) {
        return std::string();
    }
    char range[96];
    std::snprintf(range, sizeof range, "%g V to %g V", std::min(low, high), std::max(low, high));
    return range;
}

char KindLetter(PortKind kind) {
    switch (kind) {
        case PortKind::AudioIn:
        case PortKind::AudioOut:
            return 'a';
        case PortKind::ControlIn:
        case PortKind::ControlOut:
            return 'c';
        case PortKind::MidiIn:
        case PortKind::MidiOut:
            return 'm';
    }
    return '?';
}

// Default and range of a control input, in port numbers.
void DescribeControlInput(const sehost::PinInfo& pin, Port& port) {
    const std::optional<double> initial = sehost::ParseDefault(pin);
    port.default_value = static_cast<float>(initial.value_or(0.0));
    switch (pin.datatype) {
        case DT_BOOL:
            port.has_range = true;
            port.toggled = true;
            port.minimum = 0.0f;
            port.maximum = 1.0f;
            port.default_value = port.default_value != 0.0f ? 1.0f : 0.0f;
            break;
        case DT_ENUM: {
            port.has_range = true;
            port.integer = true;
            port.minimum = 0.0f;
            const std::vector<std::string> entries = pin.list_entries();
            const bool named =
                std::any_of(entries.begin(), entries.end(), [](const std::string& entry) { return !IsBlank(entry); });
            if (!named) {
                // A list of blank entries names no choices: the module reads whatever index it is given
                // (its member is a 16-bit integer).
                port.maximum = 32767.0f;
            } else {
                port.enumeration = true;
                port.maximum = static_cast<float>(entries.size() - 1);
                for (size_t i = 0; i < entries.size(); ++i) {
                    const std::string label = Trimmed(entries[i]);
                    port.scale_points.push_back(
                        ScalePoint{static_cast<float>(i), label.empty() ? "(" + std::to_string(i) + ")" : label});
                }
            }
            port.default_value = std::min(std::max(std::round(port.default_value), port.minimum), port.maximum);
            break;
        }
        case DT_INT:
            port.integer = true;
            port.default_value = std::round(port.default_value);
            break;
        default:
            break;
    }
}

}  // namespace

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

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

ModulePorts MapPorts(const sehost::ModuleInfo& module) {
    ModulePorts result;
    const std::string defect = sehost::ModuleDefect(module);
    if (!defect.empty()) {
        result.refused = "the host cannot run it: " + defect;
        return result;
    }
    std::set<std::string> symbols;
    for (const sehost::PinInfo& pin : module.pins) {
        const std::string label = Trimmed(pin.label);
        if (pin.audio_index < 0) {
            result.left_out.push_back(LeftOut{pin.index, label, "a panel (GUI) pin, which the audio side never sees"});
            continue;
        }
        Port port;
        port.pin = pin.index;
        port.datatype = pin.datatype;
        port.name = label.empty() ? "Pin " + std::to_string(pin.index) : label;
        const bool output = pin.is_output();
        switch (pin.datatype) {
            case DT_FSAMPLE:
                port.kind = output ? PortKind::AudioOut : PortKind::AudioIn;
                port.volt_range = VoltRange(pin);
                break;
            case DT_MIDI:
                port.kind = output ? PortKind::MidiOut : PortKind::MidiIn;
                result.needs_urid_map = true;
                break;
            case DT_ENUM:
            case DT_BOOL:
            case DT_INT:
            case DT_FLOAT:
                port.kind = output ? PortKind::ControlOut : PortKind::ControlIn;
                if (!output) {
                    DescribeControlInput(pin, port);
                }
                break;
            default:
                result.left_out.push_back(LeftOut{pin.index, label, "a pin type with no LV2 port"});
                continue;
        }
        std::string symbol = SymbolFrom(label, "pin" + std::to_string(pin.index));
        for (int n = 2; symbols.count(symbol) != 0; ++n) {
            symbol = SymbolFrom(label, "pin" + std::to_string(pin.index)) + "_" + std::to_string(n);
        }
        symbols.insert(symbol);
        port.symbol = symbol;
        result.ports.push_back(port);
    }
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
    if (std::isnan(value)) {
        value = port.default_value;
    }
    if (port.has_range) {
        value = std::min(std::max(value, static_cast<double>(port.minimum)), static_cast<double>(port.maximum));
    }
    if (port.toggled) {
        return value >= 0.5 ? 1.0 : 0.0;
    }
    if (port.integer) {
        return std::round(value);
    }
    return value;
}

}  // namespace selv2
