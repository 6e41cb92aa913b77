// The description's own answers, sources' values, and sources added by a caller.
#include <cmath>

#include "sepatch/patch_file.h"
#include "sepatch/pin_names.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/text.h"

namespace sepatch {

// Chooses how a setting reaches the host. GUI pins are checked first, so a GUI output of int,
// float, list or bool type can still be set; only after that are outputs refused. Audio and MIDI
// inputs get their own targets, and every other input must pass is_value_pin. The errors carry an
// empty file and place; the reader catches them and raises the reason again at the node it is
// reading.
PinSetting::Target setting_target(const sehost::PinInfo& pin) {
    if (pin.is_gui()) {
        if (pin.datatype != DT_INT && pin.datatype != DT_FLOAT && pin.datatype != DT_ENUM && pin.datatype != DT_BOOL)
            throw PatchError("", "", "GUI pins of type " + datatype_name(pin.datatype) + " cannot be set");
        return PinSetting::Target::Gui;
    }
    if (pin.is_output())
        throw PatchError("", "", in_quotes(pin.label) + " is an output; only inputs and GUI pins can be set");
    if (pin.datatype == DT_FSAMPLE) return PinSetting::Target::Audio;
    if (pin.datatype == DT_MIDI) return PinSetting::Target::Midi;
    if (!is_value_pin(pin)) throw PatchError("", "", "pins of type " + datatype_name(pin.datatype) + " cannot be set");
    return PinSetting::Target::Value;
}

// Works out the value from the clock alone, with no state kept between calls, so clocks can be
// asked in any order and give the same answer.
double Source::value_at(uint64_t clock) const {
    switch (kind) {
        case Kind::Constant:
            return constant;
        case Kind::Steps: {
            // The last step whose clock is at or before `clock` wins, and `before` holds until the
            // first step. With steps (100, 2) and (200, 5), clock 50 gives `before`, 150 gives 2
            // and 200 gives 5. The early break depends on the steps being in time order, which
            // both the reader and add_source check.
            double value = before;
            for (const auto& [step_clock, step_value] : steps) {
                if (step_clock > clock) break;
                value = step_value;
            }
            return value;
        }
        case Kind::Ramp:
            // Flat outside [start, end) and linear inside it. A ramp from 0 to 1 with start 100
            // and end 300 gives 0 + 1 * 100 / 200 = 0.5 at clock 200. Both readers refuse end <=
            // start, so the divisor is never zero.
            if (clock < start) return from;
            if (clock >= end) return to;
            return from + (to - from) * static_cast<double>(clock - start) / static_cast<double>(end - start);
        case Kind::Sine:
            // The phase comes from the absolute clock, so a sample does not depend on which clocks
            // were asked before it.
            return offset + amplitude * std::sin(radians_per_sample * static_cast<double>(clock) + phase);
        case Kind::Wav:
        case Kind::Samples:
            // Answers from the samples held in memory, indexed by clock. It gives 0 past their end
            // and 0 when the source holds none.
            return samples && clock < samples->size() ? (*samples)[clock] : 0.0;
        case Kind::Midi:
            // MIDI sources carry messages, not a value.
            return 0.0;
    }
    return 0.0;
}

// No bounds are checked, so the PinRef must come from find_pin, find_pin_of or the reader, which
// keep module and pin in range.
const sehost::PinInfo& PatchDescription::pin_info(const PinRef& pin) const {
    return modules[static_cast<size_t>(pin.module)].info->pins[static_cast<size_t>(pin.pin)];
}

// Linear search that returns the first setting for the pin, or null when the pin is unset.
const PinSetting* PatchDescription::setting_of(const PinRef& pin) const {
    for (const PinSetting& setting : settings)
        if (setting.pin == pin) return &setting;
    return nullptr;
}

const PinRef* PatchDescription::wired_from(const PinRef& input) const {
    for (const Wire& wire : wires)
        if (wire.to == input) return &wire.from;
    return nullptr;
}

// Splits at the first dot. A module name can hold no dot (the reader refuses one), while the label
// after it may.
PinRef PatchDescription::find_pin(const std::string& text) const {
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        throw PatchError(
            name, "",
            "a pin is written \"module.label\": the patch's name for the module, a dot, the pin's label; not " +
                in_quotes(text));
    PinRef ref = find_pin_of(*this, find_module(*this, text.substr(0, dot)), text.substr(dot + 1));
    // Keeps the text as the caller wrote it, since error messages quote it.
    ref.text = text;
    return ref;
}

// Checks the faults in a fixed order: the pin's direction, then wiring, then an existing setting,
// then the source kind against the pin type, and last the source's own shape. Only when all of
// these pass is a setting appended.
void add_source(PatchDescription& patch, const std::string& pin_text, Source source) {
    const PinRef pin = patch.find_pin(pin_text);
    const sehost::PinInfo& info = patch.pin_info(pin);
    const auto fail = [&](const std::string& what) {
        throw PatchError(patch.name, "", in_quotes(pin_text) + " " + what);
    };
    // A GUI output passes here, matching setting_target.
    if (info.is_output() && !info.is_gui()) fail("is an output; only inputs and GUI pins take a source");
    if (const PinRef* from = patch.wired_from(pin))
        fail("is wired from " + in_quotes(from->text) + "; a wired input takes no source");
    if (patch.setting_of(pin)) fail("is set in the patch already");
    using Kind = Source::Kind;
    PinSetting setting;
    setting.pin = pin;
    if (info.is_gui() || is_value_pin(info)) {
        if (source.kind != Kind::Constant && source.kind != Kind::Steps) fail("takes a constant or steps");
        setting.target = info.is_gui() ? PinSetting::Target::Gui : PinSetting::Target::Value;
        if (info.datatype == DT_ENUM) {
            // A list pin's values are rounded to the nearest index before the check, so 1.6 is
            // checked as entry 2. Each step value is checked the same way.
            bool allowed = source.kind != Kind::Constant || list_index_allowed(info, std::llround(source.constant));
            for (const auto& step : source.steps)
                allowed = allowed && list_index_allowed(info, std::llround(step.second));
            if (!allowed) fail("takes list indexes of its entries (" + list_entries_text(info) + ")");
        }
    } else if (is_audio_pin(info)) {
        // Audio pins take a constant, steps, a ramp, a sine or samples.
        if (source.kind == Kind::Midi || source.kind == Kind::Wav)
            fail("takes sample values, not " + std::string(source.kind == Kind::Midi ? "MIDI" : "a WAV file"));
        if (source.kind == Kind::Samples && !source.samples) fail("was given no samples");
        setting.target = PinSetting::Target::Audio;
    } else if (is_midi_pin(info)) {
        if (source.kind != Kind::Midi) fail("takes MIDI messages");
        setting.target = PinSetting::Target::Midi;
    } else {
        fail("cannot take a source (type " + datatype_name(info.datatype) + ")");
    }
    // Step order is checked whatever the kind, because value_at's early break depends on it.
    for (size_t i = 1; i < source.steps.size(); ++i)
        if (source.steps[i].first < source.steps[i - 1].first) fail("was given steps out of time order");
    if (source.kind == Kind::Steps && source.steps.empty()) fail("was given no steps");
    if (source.kind == Kind::Ramp && source.end <= source.start) fail("was given a ramp that ends before it starts");
    // Overwrites whatever the caller put in `before`, so the time before the first step always
    // gives the pin's default.
    source.before = default_value(info);
    setting.source = std::move(source);
    patch.settings.push_back(std::move(setting));
}

}  // namespace sepatch
