// How a module's pins appear as LV2 ports: one rule, shared by the bundle writer (which describes the
// ports in Turtle) and the bridge (which connects them to the module at run time), so that the two can
// never disagree about a port's index, kind or range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace selv2 {

enum class PortKind : int32_t {
    AudioIn,     // lv2:AudioPort: a DT_FSAMPLE input, raw sample values (1.0 = 10 V)
    AudioOut,    // lv2:AudioPort: a DT_FSAMPLE output
    ControlIn,   // lv2:ControlPort: a value pin (list, bool, int, float) read by the module
    ControlOut,  // lv2:ControlPort: a value pin the module writes
    MidiIn,      // atom:AtomPort, a sequence of midi:MidiEvent
    MidiOut,
};

struct ScalePoint {
    float value = 0.0f;
    std::string label;
};

struct Port {
    PortKind kind = PortKind::AudioIn;
    int pin = 0;         // description index of the pin behind it
    std::string symbol;  // a C identifier, unique within the module
    std::string name;    // the pin's label (or "Pin N" for a blank one)
    int32_t datatype = DT_FSAMPLE;

    // Control inputs: default and range in the port's own numbers (a list's entry index, 0/1 for a bool).
    bool has_range = false;
    float default_value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool integer = false;
    bool toggled = false;
    bool enumeration = false;
    std::vector<ScalePoint> scale_points;

    // Audio inputs with a declared range, in volts ("min,max"), for the port's comment; empty if none.
    std::string volt_range;

    bool is_input() const {
        return kind == PortKind::AudioIn || kind == PortKind::ControlIn || kind == PortKind::MidiIn;
    }
};

// A pin that has no port, and why (a panel pin, a text).
struct LeftOut {
    int pin = 0;
    std::string label;
    std::string reason;
};

struct ModulePorts {
    std::string refused;  // why the module cannot be presented at all; empty when it can
    std::vector<Port> ports;
    std::vector<LeftOut> left_out;
    bool needs_urid_map = false;  // a MIDI port: events are typed by mapped URIDs

    // One short text per port ("ai0,ao1,ci4,..."): kind and pin of each port in order. The bundle keeps
    // it, and the bridge refuses a plug-in file whose pins no longer give the same ports.
    std::string signature() const;
};

// The ports of a module, in pin order. A module the host cannot drive, or one with no audio-side pin
// at all (everything it does happens on a panel), is refused with the reason.
ModulePorts MapPorts(const sehost::ModuleInfo& module);

// A module's or pin's text without the spaces and tabs around it, as ports and bundles show it.
std::string Trimmed(const std::string& text);

// A valid C identifier made from a label: letters, digits and '_' kept, everything else '_', runs of
// '_' joined, never starting with a digit; `fallback` when nothing is left.
std::string SymbolFrom(const std::string& label, const std::string& fallback);

// The value a control input's port number stands for, as the module's member takes it: rounded for
// integer ports, 0/1 for toggles, clamped to the range where there is one.
double PinValueFromPort(const Port& port, float port_value);

}  // namespace selv2
