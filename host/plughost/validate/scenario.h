// Scenarios: what the validator does to one module instance over a stretch of samples, generated from a
// seed so that a failure replays exactly. A scenario is independent of the host's block size and call
// splitting, so the same scenario can be run under several host configurations and the outputs compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "sevalidate/contracts.h"
#include "sevalidate/input_signal.h"
#include "sevalidate/probe_host.h"

namespace sevalidate {

// How the scenario may drive one pin.
struct PinPlan {
    bool driven = false;  // an audio-side input the scenario sets
    Policy policy = Policy::Sane;
    double lo = 0.0;  // sane domain: sample units (audio), list index or number (value pins)
    double hi = 0.0;
    bool fixed = false;  // held at fixed_value throughout
    double fixed_value = 0.0;
    bool static_only = false;  // audio input: constant values only, never a stream
    bool normal_only = false;  // no denormal values
};

enum class Mode {
    Sane,      // every input within its domain
    Contract,  // the policies under which the module promises finite outputs
    Hostile,   // every input hostile
};

std::vector<PinPlan> PlanPins(const sehost::ModuleInfo& module, const ModuleContract& contract, Mode mode);
// Holds pins at values (labels the module does not have are ignored).
void FixPins(const sehost::ModuleInfo& module, std::vector<PinPlan>& plan, const std::vector<FixedPin>& fixed);
void StaticOnly(const sehost::ModuleInfo& module, std::vector<PinPlan>& plan, const std::vector<std::string>& labels);

struct Action {
    enum class Kind { Value, Audio, Announce, Midi } kind = Kind::Value;
    uint64_t at = 0;
    int pin = -1;
    double value = 0.0;
    Signal signal;
    uint32_t message = 0;
};

struct Scenario {
    std::vector<std::pair<int, double>> initial_values;
    std::vector<std::pair<int, Signal>> initial_audio;
    std::vector<Action> actions;  // by time
    uint64_t frames = 0;
};

struct ScenarioShape {
    uint64_t frames = 4096;
    int events = 40;            // status changes and value changes
    int midi_messages = 0;      // per MIDI input
    bool garbage_midi = false;  // any 32-bit word, every status byte, notes above 127
    int edge_block = 0;         // nonzero: stamp events on the first and last samples of blocks of this size
};

Scenario MakeScenario(const sehost::ModuleInfo& module, const std::vector<PinPlan>& plan, const ScenarioShape& shape,
                      uint64_t seed);

// Sets the initial values of one instance (the host must not be open yet).
void Apply(ProbeHost& host, int instance, const Scenario& scenario);
// Schedules every action for every instance of the opened host; the host's runs deliver them.
void Schedule(ProbeHost& host, const Scenario& scenario);
// Apply to every instance of the host, then run the whole scenario.
void Play(ProbeHost& host, const Scenario& scenario);

// The sane domain of an input from its description: the range text of an audio input (volts, four
// numbers) in sample units, the list of a DT_ENUM, 0 and 1 for DT_BOOL.
void DeclaredDomain(const sehost::PinInfo& pin, double& lo, double& hi);

}  // namespace sevalidate
