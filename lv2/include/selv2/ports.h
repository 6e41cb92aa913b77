// How a module's pins appear as LV2 ports: one rule, shared by the bundle writer (which describes the
// ports in Turtle) and the bridge (which connects them to the module at run time), so that the two can
// never disagree about a port's index, kind, unit or range.
//
// A pin's meaning (is an audio-rate input a setting or a signal, its unit, range and default) comes from
// the plug-in's contract metadata when there is one; without it every audio-rate pin is a sound port, as
// the pin table alone says nothing more.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace selv2 {

enum class PortKind : int32_t {
    AudioIn,     // lv2:AudioPort: a DT_FSAMPLE input that carries sound, raw sample values (1.0 = 10 V)
    AudioOut,    // lv2:AudioPort: a DT_FSAMPLE output that carries sound
    CvIn,        // lv2:CVPort: a DT_FSAMPLE input that is a control voltage or a coefficient (or a setting
                 // when the bundle was written with CV ports)
    CvOut,       // lv2:CVPort: a DT_FSAMPLE output that is not sound
    SettingIn,   // lv2:ControlPort over a DT_FSAMPLE input that is a setting: the port is in the pin's
                 // unit, the bridge holds the input at value / per_volt / 10
    ControlIn,   // lv2:ControlPort: a value pin (list, bool, int, float) read by the module
    ControlOut,  // lv2:ControlPort: a value pin the module writes
    MidiIn,      // atom:AtomPort, a sequence of midi:MidiEvent
    MidiOut,
};

// What the contract metadata says about a pin, as the bridge needs it (values in the pin's unit).
enum class PinRole { Unspecified, Audio, Cv, Control };
struct PinMeaning {
    PinRole role = PinRole::Unspecified;
    std::string unit;     // "ms", "Hz", "V", ...; "" when none
    double per_volt = 0;  // units per volt for DT_FSAMPLE pins; 0: none given
    std::optional<double> minimum, maximum, default_value;
    std::string group, channel;  // a stereo pair: group name, "left" / "right" / "center"
};
struct ModuleMeaning {
    std::string category;            // "filter", "utility", ...; "" when none
    std::map<int, PinMeaning> pins;  // by pin index
};

struct MapOptions {
    bool cv_ports = false;  // audio-rate settings as lv2:CVPort instead of lv2:ControlPort
};

struct ScalePoint {
    float value = 0.0f;
    std::string label;
};

struct Port {
    PortKind kind = PortKind::AudioIn;
    int pin = 0;         // description index of the pin behind it
    std::string symbol;  // a C identifier, unique within the module
    std::string name;    // the pin's label (or a name made from its index for a blank one)
    int32_t datatype = DT_FSAMPLE;
    std::string unit;  // the metadata's unit ("ms", "V", ...); "" when none

    // Control inputs: default and range in the port's own numbers (a list's entry index or entry number,
    // 0/1 for a bool, the unit's value for a setting).
    bool has_range = false;
    float default_value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool integer = false;
    bool toggled = false;
    bool enumeration = false;
    std::vector<ScalePoint> scale_points;
    // A list whose entries are all distinct numbers: the number of each entry, by index. The port takes
    // the numbers; the module gets the index.
    std::vector<double> list_numbers;
    // A setting: units per volt (the sample the module reads is value / per_volt / 10).
    double per_volt = 1.0;

    // Audio inputs with a declared range, in volts ("min V to max V"), for the port's comment; empty if none.
    std::string volt_range;
    std::string group, channel;  // port group of a stereo pair

    bool is_input() const {
        return kind == PortKind::AudioIn || kind == PortKind::CvIn || kind == PortKind::SettingIn ||
               kind == PortKind::ControlIn || kind == PortKind::MidiIn;
    }
    // Ports whose buffer is a run of samples (audio and CV).
    bool is_signal() const {
        return kind == PortKind::AudioIn || kind == PortKind::AudioOut || kind == PortKind::CvIn ||
               kind == PortKind::CvOut;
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

    // One short text per port ("ai0,ao1,ci4,si2,..."): kind and pin of each port in order. The bundle
    // keeps it, and the bridge refuses a plug-in file whose pins no longer give the same ports.
    std::string signature() const;
};

// The ports of a module, in pin order. A module the host cannot drive, or one with no audio-side pin
// at all (everything it does happens on a panel), is refused with the reason.
ModulePorts MapPorts(const sehost::ModuleInfo& module, const ModuleMeaning& meaning = ModuleMeaning(),
                     const MapOptions& options = MapOptions());

// A module's or pin's text without the spaces and tabs around it, as ports and bundles show it.
std::string Trimmed(const std::string& text);

// A valid C identifier made from a label: letters, digits and '_' kept, everything else '_', runs of
// '_' joined, never starting with a digit; `fallback` when nothing is left.
std::string SymbolFrom(const std::string& label, const std::string& fallback);

// The value a control or setting input's port number stands for, as the module takes it: clamped to
// the range where there is one; rounded for integer ports, 0/1 for toggles, the entry index for a list
// of numbers (the nearest entry), the sample value for a setting.
double PinValueFromPort(const Port& port, float port_value);

}  // namespace selv2
