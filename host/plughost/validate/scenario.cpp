/*
 * Builds seeded, replayable stimulus for one module and plays it on a ProbeHost. PlanPins turns
 * the pin descriptions and the contract into one PinPlan per pin index, giving each pin a domain
 * and a policy. FixPins and StaticOnly then narrow that plan by pin label. MakeScenario draws
 * initial values, initial signals and timed value, audio, announce and MIDI actions, all from one
 * Random seeded at its start. Play applies the initial state to every instance, opens the host,
 * schedules every action for each instance and runs the scenario's frame count.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "sehost/units.h"

namespace sevalidate {

namespace {

// Returns the index of the first pin with this label, or -1 when no pin has it.
int FindPin(const sehost::ModuleInfo& module, const std::string& label) {
    for (const sehost::PinInfo& pin : module.pins) {
        if (pin.label == label) {
            return pin.index;
        }
    }
    return -1;
}

// True for nonzero values smaller in magnitude than the smallest normal float. Zero itself is not
// a denormal.
bool IsDenormal(float value) { return value != 0.0f && std::fabs(value) < std::numeric_limits<float>::min(); }

// A fixed pin returns its value before any random draw. Otherwise a non-Sane policy makes the
// value hostile 60% of the time, and the draw then depends on the pin's datatype.
double PickValue(const sehost::PinInfo& pin, const PinPlan& plan, Random& random) {
    if (plan.fixed) {
        return plan.fixed_value;
    }
    const bool hostile = plan.policy != Policy::Sane && random.Chance(0.6);
    switch (pin.datatype) {
        case DT_ENUM:
            if (hostile) {
                // Out-of-list indices for an enum: negatives, one and two past the last entry, and
                // the 16-bit extremes.
                const double choices[] = {-32768.0,      -1.0,    plan.hi + 1.0,
                                          plan.hi + 2.0, 32767.0, static_cast<double>(random.Between(-32768, 32767))};
                return choices[random.Below(6)];
            }
            return static_cast<double>(random.Between(static_cast<int64_t>(plan.lo), static_cast<int64_t>(plan.hi)));
        case DT_BOOL:
            // A hostile bool may be any byte value. A sane bool is only 0 or 1.
            return hostile ? static_cast<double>(random.Between(0, 255)) : static_cast<double>(random.Below(2));
        case DT_INT:
            if (hostile) {
                // The 32-bit extremes, -1, or any 32-bit pattern taken from the low bits of a
                // random word.
                const double choices[] = {static_cast<double>(std::numeric_limits<int32_t>::min()),
                                          static_cast<double>(std::numeric_limits<int32_t>::max()), -1.0,
                                          static_cast<double>(static_cast<int32_t>(random.Next()))};
                return choices[random.Below(4)];
            }
            return static_cast<double>(random.Between(static_cast<int64_t>(plan.lo), static_cast<int64_t>(plan.hi)));
        default: {
            if (hostile) {
                // With the Finite policy, HostileFloat is passed true, which presumably keeps its
                // values finite.
                return HostileFloat(random, plan.policy == Policy::Finite);
            }
            // Domain endpoints are drawn on purpose 30% of the time, split evenly between lo and
            // hi. Otherwise the value is uniform over the domain.
            double value =
                random.Chance(0.3) ? (random.Chance(0.5) ? plan.lo : plan.hi) : random.Uniform(plan.lo, plan.hi);
            // The test is made on the value as a float, because that is what the pin carries. A
            // double that is normal can still become denormal when narrowed.
            if (plan.normal_only && IsDenormal(static_cast<float>(value))) {
                value = 0.0;
            }
            return value;
        }
    }
}

Signal PickSignal(const PinPlan& plan, Random& random) {
    if (plan.fixed) {
        return Signal::Constant(static_cast<float>(plan.fixed_value));
    }
    // Only a pin not marked static_only may get a stream, and then only 30% of the time.
    const bool stream = !plan.static_only && random.Chance(0.3);
    Signal signal;
    if (plan.policy != Policy::Sane && random.Chance(0.6)) {
        if (stream) {
            // A hostile stream is generated from its own seed. A hostile non-stream is one
            // constant hostile value.
            signal.kind = plan.policy == Policy::Finite ? Signal::Kind::Finite : Signal::Kind::Hostile;
            signal.seed = random.Next();
            return signal;
        }
        return Signal::Constant(HostileFloat(random, plan.policy == Policy::Finite));
    }
    // The domain's centre and half-width. For lo = -1 and hi = 1 they are 0 and 1, so a sine or
    // noise signal spans the whole domain.
    const double mid = 0.5 * (plan.lo + plan.hi);
    const double half = 0.5 * (plan.hi - plan.lo);
    if (stream) {
        switch (random.Below(3)) {
            case 0:
                signal.kind = Signal::Kind::Sine;
                signal.level = static_cast<float>(mid);
                signal.depth = static_cast<float>(half);
                signal.rate = random.Uniform(1e-4, 0.05);
                break;
            case 1:
                signal.kind = Signal::Kind::Noise;
                signal.level = static_cast<float>(mid);
                signal.depth = static_cast<float>(half);
                signal.seed = random.Next();
                break;
            default:  // a stream that stays at one value: announced streaming, constant in fact
                signal.kind = Signal::Kind::Sine;
                // The flat stream sits at zero clamped into the domain, or at its centre. For a
                // domain of 0.2 to 1, clamp gives 0.2.
                signal.level = static_cast<float>(random.Chance(0.5) ? std::clamp(0.0, plan.lo, plan.hi) : mid);
                signal.depth = 0.0f;
                break;
        }
        return signal;
    }
    // A sane constant reuses PickValue's float branch through a stand-alone DT_FSAMPLE pin. The
    // policy is forced to Sane, so only the endpoint bias and normal_only apply.
    PinPlan value_plan = plan;
    value_plan.policy = Policy::Sane;
    sehost::PinInfo audio;
    audio.datatype = DT_FSAMPLE;
    return Signal::Constant(static_cast<float>(PickValue(audio, value_plan, random)));
}

// Draws a well-formed short message: 70% note on or note off, 20% another channel message, 10% a
// system message. The channel and both data bytes stay in range.
uint32_t ValidMidi(Random& random) {
    const uint32_t channel = static_cast<uint32_t>(random.Below(16));
    const uint32_t data1 = static_cast<uint32_t>(random.Below(128));
    const uint32_t data2 = static_cast<uint32_t>(random.Below(128));
    const uint64_t kind = random.Below(10);
    if (kind < 7) {
        return se_midi_pack((random.Chance(0.5) ? 0x90u : 0x80u) | channel, data1, data2);
    }
    if (kind < 9) {
        // k = 0..4 picks status A0, B0, C0, D0 or E0 on the drawn channel.
        return se_midi_pack(0xA0u + 0x10u * static_cast<uint32_t>(random.Below(5)) + channel, data1, data2);
    }
    return se_midi_pack(0xF0u | static_cast<uint32_t>(random.Below(16)), data1, data2);
}

// Draws a malformed or out-of-range message in one of three ways, chosen evenly.
uint32_t GarbageMidi(Random& random) {
    switch (random.Below(3)) {
        case 0:
            // Any 32-bit word, so the top byte and the status byte may be anything.
            return static_cast<uint32_t>(random.Next());
        case 1:
            // Any status byte, including values below 0x80, with data bytes up to 255.
            return se_midi_pack(static_cast<uint32_t>(random.Below(256)), static_cast<uint32_t>(random.Below(256)),
                                static_cast<uint32_t>(random.Below(256)));
        default:  // notes above 127 and velocities above 127
            return se_midi_pack((random.Chance(0.5) ? 0x90u : 0x80u) | static_cast<uint32_t>(random.Below(16)),
                                static_cast<uint32_t>(random.Between(0, 255)),
                                static_cast<uint32_t>(random.Between(0, 255)));
    }
}

}  // namespace

// Writes the pin's sane domain into lo and hi. Every datatype sets both values before returning.
void DeclaredDomain(const sehost::PinInfo& pin, double& lo, double& hi) {
    switch (pin.datatype) {
        case DT_ENUM: {
            const size_t entries = pin.list_entries().size();
            lo = 0.0;
            // An enum with no entries gets the domain 0 to 0.
            hi = entries > 0 ? static_cast<double>(entries - 1) : 0.0;
            return;
        }
        case DT_BOOL:
            lo = 0.0;
            hi = 1.0;
            return;
        case DT_FSAMPLE: {
            lo = -1.0;  // -10 V to 10 V when the pin declares no range
            hi = 1.0;
            if (pin.datatype_extra) {
                std::vector<double> numbers;
                const char* text = pin.datatype_extra->c_str();
                char* end = nullptr;
                for (;;) {
                    // strtod skips leading spaces and reads one number. Parsing stops at the first
                    // text that is not a number, and a separator other than ',' also ends it on
                    // the next pass. For example, "10,0,-10,0" gives 10, 0, -10 and 0, so the
                    // domain becomes VoltsToSample(-10) to VoltsToSample(10).
                    const double v = std::strtod(text, &end);
                    if (end == text) {
                        break;
                    }
                    numbers.push_back(v);
                    text = *end == ',' ? end + 1 : end;
                }
                // When the text holds no number, the default of -1 to 1 stays.
                if (!numbers.empty()) {
                    lo = sehost::VoltsToSample(*std::min_element(numbers.begin(), numbers.end()));
                    hi = sehost::VoltsToSample(*std::max_element(numbers.begin(), numbers.end()));
                }
            }
            return;
        }
        default:
            // Pins of any other datatype get a numeric domain of -100 to 100.
            lo = -100.0;
            hi = 100.0;
            return;
    }
}

std::vector<PinPlan> PlanPins(const sehost::ModuleInfo& module, const ModuleContract& contract, Mode mode) {
    std::vector<PinPlan> plan(module.pins.size());
    for (const sehost::PinInfo& pin : module.pins) {
        // Entries are placed by pin.index, so that field must be a valid index into module.pins.
        PinPlan& p = plan[static_cast<size_t>(pin.index)];
        // Only audio-side inputs that are not MIDI are driven. MIDI inputs are fed separately by
        // MakeScenario.
        p.driven = pin.audio_index >= 0 && !pin.is_output() && pin.datatype != DT_MIDI;
        DeclaredDomain(pin, p.lo, p.hi);
        // The range the contract gives a pin is what "sane" means for it; a promise's range overrides it.
        if (const secontract::PinMetadata* metadata = contract.metadata.pin(pin.index)) {
            if (const auto range = secontract::RangeInPinValues(pin, *metadata)) {
                p.lo = range->first;
                p.hi = range->second;
            }
        }
        // In Contract mode a pin starts Sane, and only a finite_when rule for its label can change
        // its policy.
        p.policy = mode == Mode::Hostile ? Policy::Hostile : Policy::Sane;
        for (const InputRule& rule : contract.finite_when) {
            if (rule.label != pin.label) {
                continue;
            }
            // A rule's range applies in every mode and overrides both earlier ranges. When several
            // rules share a label, the last one wins.
            if (rule.has_range) {
                p.lo = rule.lo;
                p.hi = rule.hi;
            }
            if (mode == Mode::Contract) {
                p.policy = rule.policy;
            }
        }
    }
    return plan;
}

void FixPins(const sehost::ModuleInfo& module, std::vector<PinPlan>& plan, const std::vector<FixedPin>& fixed) {
    // Applied in list order, so a label given twice keeps the later value.
    for (const FixedPin& f : fixed) {
        const int pin = FindPin(module, f.label);
        if (pin >= 0) {
            plan[static_cast<size_t>(pin)].fixed = true;
            plan[static_cast<size_t>(pin)].fixed_value = f.value;
        }
    }
}

void StaticOnly(const sehost::ModuleInfo& module, std::vector<PinPlan>& plan, const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
        const int pin = FindPin(module, label);
        if (pin >= 0) {
            plan[static_cast<size_t>(pin)].static_only = true;
        }
    }
}

Scenario MakeScenario(const sehost::ModuleInfo& module, const std::vector<PinPlan>& plan, const ScenarioShape& shape,
                      uint64_t seed) {
    // All draws below come from this one generator in a fixed order. Reordering or adding draws
    // changes every scenario made from an existing seed.
    Random random(seed);
    Scenario scenario;
    // At least one frame, so Below(frames) below never gets zero.
    scenario.frames = std::max<uint64_t>(shape.frames, 1);
    std::vector<int> driven;
    std::vector<int> midi_inputs;
    // Tracks, per pin, whether its current audio signal streams. It starts from the initial
    // signals and is later walked in time order.
    std::vector<bool> streaming(module.pins.size(), false);
    for (const sehost::PinInfo& pin : module.pins) {
        const PinPlan& p = plan[static_cast<size_t>(pin.index)];
        if (p.driven) {
            driven.push_back(pin.index);
            if (pin.datatype == DT_FSAMPLE) {
                const Signal signal = PickSignal(p, random);
                streaming[static_cast<size_t>(pin.index)] = signal.streaming();
                scenario.initial_audio.emplace_back(pin.index, signal);
            } else {
                scenario.initial_values.emplace_back(pin.index, PickValue(pin, p, random));
            }
        }
        // MIDI inputs are found by the same audio-side test as driven pins, but they receive only
        // MIDI actions.
        if (pin.datatype == DT_MIDI && !pin.is_output() && pin.audio_index >= 0) {
            midi_inputs.push_back(pin.index);
        }
    }

    // A stamp: anywhere, or on the first or last sample of a block, and now and then the previous one again.
    uint64_t previous = 0;
    // previous starts at 0, and events and MIDI messages share it, so a repeat may land on a time
    // drawn for the other kind.
    auto stamp = [&]() -> uint64_t {
        if (random.Chance(0.25)) {
            return previous;
        }
        uint64_t at = random.Below(scenario.frames);
        if (shape.edge_block > 0 && random.Chance(0.8)) {
            const uint64_t block = static_cast<uint64_t>(shape.edge_block);
            // k ranges over every block start up to frames / block. With 4096 frames and blocks of
            // 64, k = 64 with the last-sample choice gives 4159, and the clamp brings it to 4095.
            const uint64_t k = random.Below(scenario.frames / block + 1);
            at = k * block + (random.Chance(0.5) ? 0 : block - 1);
            at = std::min(at, scenario.frames - 1);
        }
        previous = at;
        return at;
    };

    std::vector<Action> actions;
    // With no driven pin, no event is made at all.
    for (int e = 0; e < shape.events && !driven.empty(); ++e) {
        Action a;
        a.at = stamp();
        a.pin = driven[random.Below(driven.size())];
        const sehost::PinInfo& pin = module.pins[static_cast<size_t>(a.pin)];
        const PinPlan& p = plan[static_cast<size_t>(a.pin)];
        if (random.Chance(0.2)) {
            // The same value announced again; the state it carries is the truth about the input.
            a.kind = Action::Kind::Announce;
            // A placeholder. The state is filled in after sorting, once the time order is known.
            a.value = 0.0;
        } else if (pin.datatype == DT_FSAMPLE) {
            a.kind = Action::Kind::Audio;
            a.signal = PickSignal(p, random);
        } else {
            a.kind = Action::Kind::Value;
            a.value = PickValue(pin, p, random);
        }
        actions.push_back(a);
    }
    for (int pin : midi_inputs) {
        for (int m = 0; m < shape.midi_messages; ++m) {
            Action a;
            a.kind = Action::Kind::Midi;
            a.at = stamp();
            a.pin = pin;
            // When garbage MIDI is on, 70% of messages are garbage and the rest are valid.
            a.message = shape.garbage_midi && random.Chance(0.7) ? GarbageMidi(random) : ValidMidi(random);
            actions.push_back(a);
        }
    }
    // A stable sort keeps the order of generation among actions at the same sample, so events
    // there come before MIDI.
    std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
    // Announcements carry the state of the input at their time.
    for (Action& a : actions) {
        if (a.kind == Action::Kind::Audio) {
            streaming[static_cast<size_t>(a.pin)] = a.signal.streaming();
        } else if (a.kind == Action::Kind::Announce) {
            a.value = streaming[static_cast<size_t>(a.pin)] ? ST_STREAMING : ST_ONE_OFF;
        }
    }
    scenario.actions = std::move(actions);
    return scenario;
}

void Apply(ProbeHost& host, int instance, const Scenario& scenario) {
    for (const auto& [pin, value] : scenario.initial_values) {
        // Initial values and signals are stamped at sample 0.
        host.SetValue(instance, pin, value, 0);
    }
    for (const auto& [pin, signal] : scenario.initial_audio) {
        host.SetAudio(instance, pin, signal, 0);
    }
}

void Play(ProbeHost& host, const Scenario& scenario) {
    // Every instance gets its initial state before Open, as Apply requires.
    for (int i = 0; i < host.instances(); ++i) {
        Apply(host, i, scenario);
    }
    host.Open();
    for (int i = 0; i < host.instances(); ++i) {
        // Each instance receives the same actions in the same order, so the instances' outputs can
        // be compared.
        for (const Action& a : scenario.actions) {
            switch (a.kind) {
                case Action::Kind::Value:
                    host.SetValue(i, a.pin, a.value, a.at);
                    break;
                case Action::Kind::Audio:
                    host.SetAudio(i, a.pin, a.signal, a.at);
                    break;
                case Action::Kind::Announce:
                    // The state was stored as a double in value, so it is converted back through
                    // int.
                    host.Announce(i, a.pin, static_cast<state_type>(static_cast<int>(a.value)), a.at);
                    break;
                case Action::Kind::Midi:
                    host.SendMidi(i, a.pin, a.message, a.at);
                    break;
            }
        }
    }
    // A single Run covers every frame. How the run is split into blocks is left to the host.
    host.Run(scenario.frames);
}

}  // namespace sevalidate
