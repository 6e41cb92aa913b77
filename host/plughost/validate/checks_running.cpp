// Checks that run a module: lifecycle, sample rates and block sizes, hostile values, MIDI and GUI
// traffic, event timing, static reports, sleep, determinism, allocation and denormals.
#include <algorithm>
#include <cstring>

#include "check_support.h"
#include "sealloc/allocation_watch.h"
#include "sevalidate/trace_checks.h"

namespace sevalidate {

using sealloc::AllocationWatch;

namespace {

// Returns true at the first pin that is a float-sample output with a non-negative audio_index;
// pins with a negative audio_index never count. CheckStaticOutputs skips itself when this returns
// false.
bool HasAudioOutput(const sehost::ModuleInfo& module) {
    for (const sehost::PinInfo& pin : module.pins) {
        if (pin.datatype == DT_FSAMPLE && pin.is_output() && pin.audio_index >= 0) {
            return true;
        }
    }
    return false;
}

// Uses the same filter as HasAudioOutput, but for MIDI pins that are not outputs. CheckMidiGarbage
// uses the same three conditions when it picks the pins that receive every status byte, so this
// test and that loop agree on which pins exist.
bool HasMidiInput(const sehost::ModuleInfo& module) {
    for (const sehost::PinInfo& pin : module.pins) {
        if (pin.datatype == DT_MIDI && !pin.is_output() && pin.audio_index >= 0) {
            return true;
        }
    }
    return false;
}

// The plan for scenarios whose outputs are read sample by sample: sane values, with the contract's
// sample-wise pins held.
std::vector<PinPlan> SanePlan(const CheckContext& ctx) {
    // FixPins runs after PlanPins, so the contract's sample_wise_fixed pins replace what the sane
    // planning chose for them. Reversing the order would let the planner overwrite the fixed
    // values.
    const ModuleContract& contract = ContractFor(ctx.module());
    std::vector<PinPlan> plan = PlanPins(ctx.module(), contract, Mode::Sane);
    FixPins(ctx.module(), plan, contract.sample_wise_fixed);
    return plan;
}

// Sets only frames, events and MIDI message count. Other ScenarioShape fields, such as
// garbage_midi and edge_block, keep their defaults unless the caller sets them after this call.
ScenarioShape Shape(uint64_t frames, int events, int midi) {
    ScenarioShape shape;
    shape.frames = frames;
    shape.events = events;
    shape.midi_messages = midi;
    return shape;
}

// The invariants every running check holds a module to: no contract fault, finite outputs for the
// inputs the scenario was planned with, outputs static while reported so, well-formed MIDI.
void CommonFindings(Findings& findings, const CheckContext& ctx, const ProbeHost& host, const std::string& where,
                    bool finite, bool static_rule, bool midi_data_valid) {
    // Host faults are added once per host; the trace checks then run for every instance. The
    // finite and static_rule flags let a caller drop those two checks, for example the
    // hostile-input runs drop the finite check. The MIDI and GUI checks always run, and
    // midi_data_valid is passed on as it is, false where garbage MIDI was fed.
    findings.AddFaults(host, where);
    for (int i = 0; i < host.instances(); ++i) {
        const Trace& trace = host.trace(i);
        if (finite) {
            findings.AddIf(where, FirstNonFinite(ctx.module(), trace));
        }
        if (static_rule) {
            findings.AddIf(where, StaticViolation(ctx.module(), trace));
        }
        findings.AddIf(where, MidiViolation(ctx.module(), trace, midi_data_valid));
        findings.AddIf(where, GuiViolation(ctx.module(), trace, ContractFor(ctx.module()).gui_rules));
    }
}

// A module that never asks to sleep is called every block for as long as the patch runs, even while
// nothing it puts out can change: a warning, and from kSleepExpected on a failure.
constexpr int kSleepExpected = 8;

// Strictness decides the verdict: at 8 or above the result is Failed with no suffix, and at 7 it
// is a Warning that says from which strictness it would fail. The per-run sample figure divides by
// max(rounds, 1), so zero rounds cannot divide by zero; 8 rounds totalling 320000 samples report
// 40000. The quoted 689 calls is 44100 / 64.
CheckResult NeverSlept(const CheckContext& ctx, int rounds, uint64_t samples, uint64_t calls) {
    CheckResult result;
    result.verdict = ctx.strictness >= kSleepExpected ? Verdict::Failed : Verdict::Warning;
    result.detail =
        "the module never asked to sleep in " + std::to_string(rounds) + " runs of " +
        std::to_string(samples / static_cast<uint64_t>(std::max(rounds, 1))) +
        " samples with long stretches of static inputs: the host made all " + std::to_string(calls) +
        " processing calls, where a module that sleeps once its outputs hold still costs nothing "
        "until an input changes or an event is due (at 44.1 kHz and 64 samples a block, 689 calls a "
        "second per instance for nothing). Ask with CallHost(HC_SLEEP) once every output has been "
        "static for a whole block, or let se_sdk2::OutputStatus do it" +
        std::string(ctx.strictness >= kSleepExpected ? ""
                                                     : "; a failure from strictness " + std::to_string(kSleepExpected));
    return result;
}

// Builds the prefix for each finding. It carries the round, the scenario seed and the described
// config, so a reported failure names the exact run that produced it.
std::string Round(int round, uint64_t seed, const HostConfig& config) {
    return "round " + std::to_string(round) + " (scenario seed " + std::to_string(seed) + ", " + Describe(config) +
           "): ";
}

}  // namespace

// Cycles stop at the first finding or at the first instance the host fails to add. k % 4 chooses
// among three paths: closed unopened (0), opened only (1), or opened and run (2 and 3). Every path
// ends in Close.
CheckResult CheckOpenClose(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const int cycles = ctx.Scaled(40);
    for (int k = 0; k < cycles && findings.empty(); ++k) {
        HostConfig config = RandomConfig(random, false);
        // The GUI is on only for k = 3, 7, 11 and so on. These cycles all take the default branch,
        // so every GUI instance is both opened and run.
        config.with_gui = (k % 4) == 3;
        ProbeHost host(ctx.library, ctx.module_index, config);
        const int inst = host.AddInstance();
        if (inst < 0) {
            findings.AddFaults(host);
            break;
        }
        switch (k % 4) {
            case 0:  // closed without ever being opened
                break;
            case 1:
                host.Open();
                break;
            default:
                host.Open();
                // The run length is 1 plus a draw below three blocks, so it is never zero. With a
                // 64-sample block it spans 1 to 192 samples and can end partway through a block.
                host.Run(1 + random.Below(3 * static_cast<uint64_t>(config.block_size)));
                break;
        }
        host.Close(inst);
        // The prefix carries the cycle number and config, so a fault names the cycle that caused
        // it.
        findings.AddFaults(host, "cycle " + std::to_string(k) + " (" + Describe(config) + "): ");
    }
    // Many objects at once, closed one by one in a shuffled order while the others keep running.
    HostConfig config = RandomConfig(random, true);
    config.with_gui = true;
    ProbeHost host(ctx.library, ctx.module_index, config);
    // At least two instances, so at least one other instance is still running when the first one
    // is closed.
    const int count = std::max(2, ctx.Scaled(12));
    for (int i = 0; i < count; ++i) {
        host.AddInstance();
    }
    std::vector<int> order;
    // The order comes from host.instances() rather than count, so it lists only the instances the
    // host actually holds; AddInstance's results are not checked above.
    for (int i = 0; i < host.instances(); ++i) {
        order.push_back(i);
    }
    // Swaps each slot, from the back, with a slot drawn below it, in the manner of a Fisher–Yates
    // shuffle. The shuffle is driven by the seeded Random, so the close order repeats for the same
    // seed.
    for (size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[random.Below(i)]);
    }
    host.Open();
    for (int inst : order) {
        // Before each close the remaining instances run 1 to 2 blocks of samples, so closing one
        // instance happens between blocks that the others are processing.
        host.Run(1 + random.Below(static_cast<uint64_t>(config.block_size) * 2));
        host.Close(inst);
    }
    findings.AddFaults(host, std::to_string(count) + " objects (" + Describe(config) + "): ");
    return findings.Result();
}

// For each round the same scenario runs once with a single instance and once with count instances.
// Each of the many instances is compared with trace 0 of the lone run, and any difference is
// reported. Only the crowded host's faults are collected.
CheckResult CheckManyInstances(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const int count = std::max(2, ctx.Scaled(8));
    const std::vector<PinPlan> plan = SanePlan(ctx);
    // At most two rounds, and the loop stops after the first round that produces a finding.
    for (int round = 0; round < 2 && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, false);
        const uint64_t seed = random.Next();
        const Scenario scenario = MakeScenario(ctx.module(), plan, Shape(4096, 40, 60), seed);
        auto solo = RunScenario(ctx, config, scenario, 1);
        auto many = RunScenario(ctx, config, scenario, count);
        const std::string where = Round(round, seed, config);
        findings.AddFaults(*many, where);
        for (int i = 0; i < many->instances(); ++i) {
            findings.AddIf(
                where + "instance " + std::to_string(i) + " of " + std::to_string(count) + " against a lone instance: ",
                TraceDifference(ctx.module(), solo->trace(0), many->trace(i), true, "a lone instance",
                                "instance " + std::to_string(i)));
        }
    }
    // Instances at different sample rates, each opened in turn, run side by side.
    std::vector<std::unique_ptr<ProbeHost>> hosts;
    // The second phase uses count separate hosts, each with its own randomly drawn config, all fed
    // one scenario. Apply comes before Open for each host.
    const uint64_t seed = random.Next();
    const Scenario scenario = MakeScenario(ctx.module(), plan, Shape(4096, 30, 40), seed);
    for (int i = 0; i < count; ++i) {
        HostConfig config = RandomConfig(random, true);
        // The block is fixed at 256 so that the 256-sample Run calls below line up with every
        // host's blocks whatever sample rate was drawn.
        config.block_size = 256;
        hosts.push_back(std::make_unique<ProbeHost>(ctx.library, ctx.module_index, config));
        hosts.back()->AddInstance();
        Apply(*hosts.back(), 0, scenario);
        hosts.back()->Open();
    }
    // The hosts are interleaved one block at a time. With 4096 frames this makes 16 passes, each
    // running every host once before any host moves on.
    for (uint64_t done = 0; done < scenario.frames; done += 256) {
        for (auto& host : hosts) {
            host->Run(256);
        }
    }
    for (auto& host : hosts) {
        // Each host is judged on its own, with its config in the prefix. Finite outputs and valid
        // MIDI are required, but the static rule is not.
        CommonFindings(
            findings, ctx, *host,
            "mixed sample rates (scenario seed " + std::to_string(seed) + ", " + Describe(host->config()) + "): ", true,
            false, true);
    }
    return findings.Result();
}

// Covers rates from 8 kHz to 384 kHz, plus several non-integer rates.
const float kSampleRates[] = {8000.0f,   11025.0f, 16000.0f,  22050.0f,  32000.0f,  44100.0f,
                              48000.0f,  88200.0f, 96000.0f,  176400.0f, 192000.0f, 352800.0f,
                              384000.0f, 44100.5f, 47999.75f, 8000.25f,  96000.125f};
const size_t kSampleRateCount = sizeof kSampleRates / sizeof kSampleRates[0];
// Includes 1, odd and prime-like sizes, and sizes one below powers of two, next to the powers of
// two themselves.
const int32_t kBlockSizes[] = {1,   2,   3,    7,    16,   31,   64,   100,  127, 128,
                               500, 512, 1000, 1024, 2048, 4095, 4096, 8191, 8192};
const size_t kBlockSizeCount = sizeof kBlockSizes / sizeof kBlockSizes[0];

// Every rate is tried with sizes_per_rate configs, where sizes_per_rate = min(19, max(2,
// Scaled(5))). If Scaled(5) gives 5, each of the 17 rates runs 5 times, 85 runs in all, stopping
// at the first finding.
CheckResult CheckSampleRates(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const std::vector<PinPlan> plan = SanePlan(ctx);
    const size_t sizes_per_rate = std::min(kBlockSizeCount, static_cast<size_t>(std::max(2, ctx.Scaled(5))));
    for (size_t r = 0; r < kSampleRateCount && findings.empty(); ++r) {
        for (size_t s = 0; s < sizes_per_rate && findings.empty(); ++s) {
            HostConfig config;
            config.sample_rate = kSampleRates[r];
            // The smallest and the largest block at every rate, the others drawn.
            config.block_size = s == 0 ? 1 : s == 1 ? 8192 : kBlockSizes[random.Below(kBlockSizeCount)];
            // Half the runs use 0, and the other half use a drawn seed with its low bit set.
            // OR-ing with 1 keeps a drawn seed from ever being 0.
            config.split_seed = random.Chance(0.5) ? random.Next() | 1 : 0;
            config.start_clock = static_cast<uint32_t>(random.Below(1u << 31));
            config.announce_seed = random.Next();
            const uint64_t seed = random.Next();
            // The run is at least three blocks and at least 3000 frames long. Block 8192 gives
            // 24576 frames, and block 1 gives 3000.
            const uint64_t frames = std::max<uint64_t>(3 * static_cast<uint64_t>(config.block_size), 3000);
            const Scenario scenario = MakeScenario(ctx.module(), plan, Shape(frames, 30, 40), seed);
            auto host = RunScenario(ctx, config, scenario);
            // This is the only place all three optional rules apply to every sample-rate run,
            // including the static rule.
            CommonFindings(findings, ctx, *host,
                           "scenario seed " + std::to_string(seed) + ", " + Describe(config) + ": ", true, true, true);
        }
    }
    return findings.Result();
}

// Each round uses one config and one seed for two runs. The Contract-mode plan must keep outputs
// finite. The Hostile-mode plan with garbage MIDI only has to avoid host faults and keep the MIDI
// and GUI rules, with MIDI data validity not required.
CheckResult CheckHostileValues(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const ModuleContract& contract = ContractFor(ctx.module());
    const std::vector<PinPlan> promised = PlanPins(ctx.module(), contract, Mode::Contract);
    const std::vector<PinPlan> hostile = PlanPins(ctx.module(), contract, Mode::Hostile);
    const int rounds = ctx.Scaled(8);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        // The inputs the module's promise covers: the outputs must stay finite.
        auto host = RunScenario(ctx, config, MakeScenario(ctx.module(), promised, Shape(8192, 200, 100), seed));
        CommonFindings(findings, ctx, *host, Round(round, seed, config) + "inputs within the promise: ", true, false,
                       true);
        // Anything at all: the module must survive it and keep the host contract.
        ScenarioShape shape = Shape(8192, 300, 200);
        shape.garbage_midi = true;
        auto wild = RunScenario(ctx, config, MakeScenario(ctx.module(), hostile, shape, seed));
        // Finite and MIDI-validity are both off here, so only faults and structural MIDI and GUI
        // rules can fail a hostile run.
        CommonFindings(findings, ctx, *wild, Round(round, seed, config) + "hostile inputs: ", false, false, false);
    }
    return findings.Result();
}

// Two runs per round share a config and a seed: first well-formed MIDI, then the same shape with
// garbage_midi on, plus one message for every status byte on every MIDI input.
CheckResult CheckMidiGarbage(const CheckContext& ctx) {
    if (!HasMidiInput(ctx.module())) {
        return CheckResult::Skip("the module has no MIDI input");
    }
    Findings findings;
    Random random(ctx.seed);
    const std::vector<PinPlan> plan = PlanPins(ctx.module(), ContractFor(ctx.module()), Mode::Contract);
    const int rounds = ctx.Scaled(6);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        // Well-formed MIDI: what goes out is well-formed too.
        auto valid = RunScenario(ctx, config, MakeScenario(ctx.module(), plan, Shape(8192, 20, 400), seed));
        CommonFindings(findings, ctx, *valid, Round(round, seed, config) + "valid MIDI: ", true, false, true);
        // Every status byte, running garbage and notes above 127.
        ScenarioShape shape = Shape(8192, 20, 400);
        shape.garbage_midi = true;
        Scenario scenario = MakeScenario(ctx.module(), plan, shape, seed);
        for (const sehost::PinInfo& pin : ctx.module().pins) {
            if (pin.datatype != DT_MIDI || pin.is_output() || pin.audio_index < 0) {
                continue;
            }
            // Each status value from 0 to 255 is placed at (status × 31) mod frames, with data
            // bytes drawn below 256, outside the 7-bit range. With 8192 frames, status 255 lands
            // at 7905, so no position wraps and no two statuses share a frame.
            for (uint32_t status = 0; status < 256; ++status) {
                Action a;
                a.kind = Action::Kind::Midi;
                a.at = (status * 31) % scenario.frames;
                a.pin = pin.index;
                a.message = se_midi_pack(status, static_cast<uint32_t>(random.Below(256)),
                                         static_cast<uint32_t>(random.Below(256)));
                scenario.actions.push_back(a);
            }
        }
        // The appended actions broke the time order, and this sort restores it. Because the sort
        // is stable, at a shared frame the scenario's own actions stay ahead of the injected ones.
        std::stable_sort(scenario.actions.begin(), scenario.actions.end(),
                         [](const Action& a, const Action& b) { return a.at < b.at; });
        auto garbage = RunScenario(ctx, config, scenario);
        // Finite outputs are still required under garbage MIDI; only the validity of the MIDI data
        // coming out is waived.
        CommonFindings(findings, ctx, *garbage, Round(round, seed, config) + "MIDI garbage: ", true, false, false);
    }
    return findings.Result();
}

// Each of the 400 operations draws a kind from 0 to 11: 0–5 set a GUI value, 6–7 send a mouse
// opcode, 8 sends a known opcode, 9 idles, 10 sends an unknown opcode, and 11 runs audio. When the
// module has no GUI pins, kinds 0–5 fall through to the mouse branch.
CheckResult CheckGuiOpcodes(const CheckContext& ctx) {
    if (!ctx.module().has_gui) {
        return CheckResult::Skip("the module has no GUI side");
    }
    Findings findings;
    Random random(ctx.seed);
    std::vector<int> gui_pins;
    for (const sehost::PinInfo& pin : ctx.module().pins) {
        if (pin.is_gui()) {
            gui_pins.push_back(pin.index);
        }
    }
    const int rounds = ctx.Scaled(4);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        config.with_gui = true;
        ProbeHost host(ctx.library, ctx.module_index, config);
        const int inst = host.AddInstance();
        if (inst < 0) {
            findings.AddFaults(host);
            break;
        }
        host.Open();
        // The buffer is zeroed once per round and passed with every dispatch except GD_IDLE, so
        // whatever the module writes into it persists across operations.
        unsigned char window[256] = {};  // an SEWndInfo as the host owns it; the module may only carry it
        const std::string where = "round " + std::to_string(round) + " (" + Describe(config) + "): ";
        const int operations = 400;
        for (int op = 0; op < operations; ++op) {
            const uint64_t kind = random.Below(12);
            if (kind < 6 && !gui_pins.empty()) {
                const int pin = gui_pins[random.Below(gui_pins.size())];
                int32_t int_value = 0;
                float float_value = 0.0f;
                // Half the values are moderate; the other half come from the extremes table and
                // HostileFloat.
                if (random.Chance(0.5)) {
                    int_value = static_cast<int32_t>(random.Between(-20, 60));
                    float_value = static_cast<float>(random.Uniform(-20.0, 20.0));
                } else {
                    // The fifth entry is a fresh random draw, so Below(5) can pick any of the five
                    // entries.
                    const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 1 << 20, static_cast<int32_t>(random.Next())};
                    int_value = extremes[random.Below(5)];
                    float_value = HostileFloat(random, false);
                }
                host.SetGuiValue(inst, pin, int_value, float_value);
            } else if (kind < 8) {
                // Random bits are copied into a float through memcpy, so the flags can be any bit
                // pattern, including NaN and infinity.
                uint32_t bits = static_cast<uint32_t>(random.Next());
                float flags;
                std::memcpy(&flags, &bits, sizeof flags);
                // Sends one of the three opcodes starting at GD_LBUTTON_DOWN, with random
                // coordinates.
                host.GuiDispatch(inst, GD_LBUTTON_DOWN + static_cast<int32_t>(random.Below(3)),
                                 static_cast<int32_t>(random.Next()), static_cast<int32_t>(random.Next()), window,
                                 flags);
            } else if (kind == 8) {
                const int32_t opcodes[] = {GD_PAINT,          GD_WINDOW_OPEN, GD_WINDOW_CLOSE,
                                           GD_NEW_CONNECTION, GD_DISCONNECT,  GD_MODULE_MSG};
                host.GuiDispatch(inst, opcodes[random.Below(6)], static_cast<int32_t>(random.Next()),
                                 static_cast<int32_t>(random.Next()), window, 0.0f);
            } else if (kind == 9) {
                // GD_IDLE is the only dispatch sent with a null window, and any answer other than
                // 0 or 1 is reported.
                const intptr_t answer = host.GuiDispatch(inst, GD_IDLE, 0, 0, nullptr, 0.0f);
                if (answer != 0 && answer != 1) {
                    findings.Add(where, "GD_IDLE answered " + std::to_string(answer));
                }
            } else if (kind == 10) {
                // The opcode is drawn from 13–112 or from −1 to −100, and any nonzero answer to it
                // is reported.
                const int32_t opcode = random.Chance(0.5) ? 13 + static_cast<int32_t>(random.Below(100))
                                                          : -1 - static_cast<int32_t>(random.Below(100));
                const intptr_t answer = host.GuiDispatch(inst, opcode, static_cast<int32_t>(random.Next()),
                                                         static_cast<int32_t>(random.Next()), window, 1.0f);
                if (answer != 0) {
                    findings.Add(
                        where, "unknown GUI opcode " + std::to_string(opcode) + " answered " + std::to_string(answer));
                }
            } else {
                // Runs 1 to 512 samples between GUI operations.
                host.Run(1 + random.Below(512));
            }
        }
        // The common rules are applied once per round, after all 400 operations.
        CommonFindings(findings, ctx, host, where, true, false, true);
    }
    return findings.Result();
}

// rounds = max(1, Scaled(5) / 5), so a Scaled(5) of 12 gives 2 rounds. Each round tries five block
// sizes, running the scenario whole and cut at random. The two are compared only when the contract
// declares a block-size invariance, and only its first entry is used.
CheckResult CheckEventEdges(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const ModuleContract& contract = ContractFor(ctx.module());
    const int rounds = std::max(1, ctx.Scaled(5) / 5);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        for (const int32_t block : {1, 2, 3, 64, 1024}) {
            HostConfig config = RandomConfig(random, false);
            config.block_size = block;
            const uint64_t seed = random.Next();
            // At least eight blocks and 600 frames: block 1 gives 600, and block 1024 gives 8192.
            ScenarioShape shape = Shape(std::max<uint64_t>(8 * static_cast<uint64_t>(block), 600), 80, 60);
            shape.edge_block = block;
            // The plan is rebuilt on every iteration because FixPins and StaticOnly change it in
            // place.
            std::vector<PinPlan> plan = SanePlan(ctx);
            const bool comparable = !contract.block_size_invariant.empty();
            if (comparable) {
                FixPins(ctx.module(), plan, contract.block_size_invariant.front().fixed);
                StaticOnly(ctx.module(), plan, contract.block_size_invariant.front().static_inputs);
            }
            const Scenario scenario = MakeScenario(ctx.module(), plan, shape, seed);
            auto whole = RunScenario(ctx, config, scenario);
            // The cut config is a copy that differs only in its odd split_seed, so any divergence
            // comes from the cuts.
            HostConfig cut = config;
            cut.split_seed = random.Next() | 1;
            auto split = RunScenario(ctx, cut, scenario);
            const std::string where = Round(round, seed, config);
            CommonFindings(findings, ctx, *whole, where, true, true, true);
            CommonFindings(findings, ctx, *split, where + "runs cut at random: ", true, true, true);
            if (comparable) {
                findings.AddIf(where + "runs cut at random against runs cut at events only (" +
                                   contract.block_size_invariant.front().name + "): ",
                               TraceDifference(ctx.module(), whole->trace(0), split->trace(0), true,
                                               "runs cut at events only", "runs cut at random"));
            }
        }
    }
    return findings.Result();
}

// Each round checks only faults and the static rule, on trace 0 of a sane scenario.
CheckResult CheckStaticOutputs(const CheckContext& ctx) {
    if (!HasAudioOutput(ctx.module())) {
        return CheckResult::Skip("the module has no audio output");
    }
    Findings findings;
    Random random(ctx.seed);
    const std::vector<PinPlan> plan = SanePlan(ctx);
    const int rounds = ctx.Scaled(10);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        auto host = RunScenario(ctx, config, MakeScenario(ctx.module(), plan, Shape(6000, 40, 40), seed));
        const std::string where = Round(round, seed, config);
        findings.AddFaults(*host, where);
        findings.AddIf(where, StaticViolation(ctx.module(), host->trace(0)));
    }
    return findings.Result();
}

// The same scenario runs with sleep honoured and with it ignored, and the traces must match. Sleep
// requests, frames and process calls are summed over all rounds from the honoured run only.
CheckResult CheckSleep(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const std::vector<PinPlan> plan = SanePlan(ctx);
    const int rounds = ctx.Scaled(8);
    uint64_t sleeps = 0;
    uint64_t samples = 0;
    uint64_t calls = 0;
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        // Long quiet stretches between events, so that the module settles, sleeps and is woken again.
        const Scenario scenario = MakeScenario(ctx.module(), plan, Shape(40000, 12, 12), seed);
        config.honour_sleep = true;
        auto honoured = RunScenario(ctx, config, scenario);
        config.honour_sleep = false;
        auto ignored = RunScenario(ctx, config, scenario);
        sleeps += honoured->trace(0).sleep_requests;
        samples += scenario.frames;
        calls += honoured->trace(0).process_calls;
        const std::string where = Round(round, seed, config);
        findings.AddFaults(*honoured, where + "sleep honoured: ");
        findings.AddFaults(*ignored, where + "sleep ignored: ");
        findings.AddIf(
            where + "with sleep honoured against sleep ignored: ",
            TraceDifference(ctx.module(), honoured->trace(0), ignored->trace(0), true, "woken", "never let sleep"));
    }
    // NeverSlept is returned only when no round found a fault and not one sleep was requested
    // across all rounds. Any finding takes precedence.
    if (findings.empty() && sleeps == 0) {
        return NeverSlept(ctx, rounds, samples, calls);
    }
    return findings.Result();
}

// The first part runs each scenario twice under one config and compares the runs. The second part,
// for every declared invariance, compares a 1024-sample reference against five other block sizes,
// each with a random cut seed.
CheckResult CheckDeterminism(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const ModuleContract& contract = ContractFor(ctx.module());
    const std::vector<PinPlan> promised = PlanPins(ctx.module(), contract, Mode::Contract);
    const int rounds = ctx.Scaled(4);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        const Scenario scenario = MakeScenario(ctx.module(), promised, Shape(6000, 60, 60), seed);
        auto first = RunScenario(ctx, config, scenario);
        auto second = RunScenario(ctx, config, scenario);
        const std::string where = Round(round, seed, config);
        findings.AddFaults(*first, where);
        findings.AddIf(
            where + "a second run of the same scenario: ",
            TraceDifference(ctx.module(), first->trace(0), second->trace(0), true, "first run", "second run"));
    }
    // Where the module promises it, the outputs do not depend on the block size or on the cuts.
    for (const Invariance& variant : contract.block_size_invariant) {
        // At least one round per variant, stopping after the first finding.
        for (int round = 0; round < std::max(1, ctx.Scaled(3)) && findings.empty(); ++round) {
            std::vector<PinPlan> plan = PlanPins(ctx.module(), contract, Mode::Sane);
            FixPins(ctx.module(), plan, variant.fixed);
            StaticOnly(ctx.module(), plan, variant.static_inputs);
            const uint64_t seed = random.Next();
            const Scenario scenario = MakeScenario(ctx.module(), plan, Shape(10000, 50, 60), seed);
            HostConfig config = RandomConfig(random, false);
            config.block_size = 1024;
            // Only the reference run's faults are collected; the other block sizes are judged
            // solely by their trace difference.
            auto reference = RunScenario(ctx, config, scenario);
            findings.AddFaults(*reference);
            for (const int32_t block : {1, 7, 64, 1000, 8192}) {
                HostConfig other = config;
                other.block_size = block;
                other.split_seed = random.Next() | 1;
                auto host = RunScenario(ctx, other, scenario);
                findings.AddIf("\"" + variant.name + "\", scenario seed " + std::to_string(seed) + ", " +
                                   Describe(other) + " against block size 1024: ",
                               TraceDifference(ctx.module(), reference->trace(0), host->trace(0), true,
                                               "block size 1024", "block size " + std::to_string(block)));
            }
        }
    }
    return findings.Result();
}

// Each round runs both Sane and Hostile plans under one config and one seed. Only allocations are
// reported, not faults or trace rules.
CheckResult CheckNoAllocation(const CheckContext& ctx) {
    if (!AllocationWatch::Available()) {
        return CheckResult::Skip("this build cannot watch the allocator");
    }
    Findings findings;
    Random random(ctx.seed);
    const ModuleContract& contract = ContractFor(ctx.module());
    const int rounds = ctx.Scaled(4);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        const std::string where = Round(round, seed, config);
        for (const Mode mode : {Mode::Sane, Mode::Hostile}) {
            ScenarioShape shape = Shape(8192, 150, 150);
            shape.garbage_midi = mode == Mode::Hostile;
            // edge_block follows the round's block size.
            shape.edge_block = config.block_size;
            auto host = RunScenario(ctx, config,
                                    MakeScenario(ctx.module(), PlanPins(ctx.module(), contract, mode), shape, seed));
            findings.AddAllocations(*host, where + (mode == Mode::Sane ? "sane inputs: " : "hostile inputs: "));
        }
    }
    return findings.Result();
}

// Skipped unless the contract lists denormal-free outputs, and only those outputs are checked by
// FirstDenormal.
CheckResult CheckDenormals(const CheckContext& ctx) {
    const ModuleContract& contract = ContractFor(ctx.module());
    if (contract.denormal_free_outputs.empty()) {
        return CheckResult::Skip("the module promises no denormal-free output");
    }
    Findings findings;
    Random random(ctx.seed);
    std::vector<PinPlan> plan = PlanPins(ctx.module(), contract, Mode::Sane);
    FixPins(ctx.module(), plan, contract.denormal_fixed);
    // normal_only is set on every entry after FixPins, so it also covers the fixed pins.
    for (PinPlan& p : plan) {
        p.normal_only = true;
    }
    const int rounds = ctx.Scaled(8);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config = RandomConfig(random, true);
        const uint64_t seed = random.Next();
        // The MIDI count is 0, so no MIDI messages are requested in these 20000-frame scenarios.
        auto host = RunScenario(ctx, config, MakeScenario(ctx.module(), plan, Shape(20000, 30, 0), seed));
        const std::string where = Round(round, seed, config);
        findings.AddFaults(*host, where);
        findings.AddIf(where, FirstDenormal(ctx.module(), host->trace(0), contract.denormal_free_outputs));
    }
    return findings.Result();
}

}  // namespace sevalidate
