// The timing check: the module run as a real-time host runs it (the block sizes and sample rates of
// audio interfaces, every block called), each processing call and event delivery timed against the time
// its block lasts.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "check_support.h"
#include "sevalidate/timing.h"

namespace sevalidate {

namespace {

// The periods and rates a real-time host runs at; the shortest block at the highest rate gives the
// tightest limit (64 samples at 96 kHz: 0.67 ms).
constexpr int32_t kRealTimeBlocks[] = {64, 128, 256, 512};
constexpr float kRealTimeRates[] = {44100.0f, 48000.0f, 96000.0f};
// Blocks per round: a fault that shows once in a hundred calls shows in every round.
constexpr uint64_t kBlocksPerRound = 400;

std::string Ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

std::string CallName(const SlowCall& slow) {
    if (slow.call == sehost::PluginCall::Processing) {
        return "the processing call at sample " + std::to_string(slow.at) + " (" + std::to_string(slow.frames) +
               " samples)";
    }
    const char* type = slow.event_type == EV_PIN_STATUS    ? "EV_PIN_STATUS"
                       : slow.event_type == EV_MIDI        ? "EV_MIDI"
                       : slow.event_type == EV_RUN_DELAYED ? "EV_RUN_DELAYED"
                                                           : nullptr;
    return std::string("the delivery of an event (") +
           (type != nullptr ? type : "type " + std::to_string(slow.event_type)) + ") at sample " +
           std::to_string(slow.at);
}

std::string Finding(const CheckContext& ctx, const HostConfig& config, const SlowCall& slow) {
    const double block_seconds = config.block_size / static_cast<double>(config.sample_rate);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.9g Hz", static_cast<double>(config.sample_rate));
    char share[16];
    std::snprintf(share, sizeof share, "%.0f%%", 100.0 * slow.seconds / block_seconds);
    return CallName(slow) + " took " + Ms(slow.seconds) + ", " + share + " of the " + Ms(block_seconds) +
           " a block of " + std::to_string(config.block_size) + " samples lasts at " + rate + "; at strictness " +
           std::to_string(ctx.strictness) + " a call may take " +
           std::to_string(static_cast<int>(TimingShare(ctx.strictness) * 100.0 + 0.5)) + "% of it (" +
           Ms(config.call_limit) + ")" +
           (slow.waited ? "; the module waited in it (a sleep, a lock or I/O), which a real-time thread may never do"
                        : "; " + Ms(slow.cpu_seconds) + " of it on the CPU");
}

}  // namespace

double TimingShare(int strictness) { return strictness <= 5 ? 1.0 : 0.5; }

double CallLimitSeconds(int strictness, int block_size, double sample_rate) {
    return TimingShare(strictness) * block_size / sample_rate;
}

std::string TimingLimitsHelp() {
    return "The \"timing\" check runs each module as a real-time host does (blocks of 64 to 512 samples at "
           "44.1 to 96 kHz, every block called) and fails on a processing call or event delivery that takes "
           "longer than a share of its block's duration: all of it up to strictness 5, half of it above "
           "(64 samples at 48 kHz last 1.333 ms), and does so again in two more runs of the same scenario. A "
           "call that never returns is a timeout (--timeout) instead.";
}

namespace {

bool SameCall(const SlowCall& a, const SlowCall& b) {
    return a.call == b.call && a.at == b.at && a.frames == b.frames && a.event_type == b.event_type;
}

// One run of the scenario on a fresh instance, block by block. With `until` 0 it stops at the first slow
// call (a module that stalls need not be waited for), else once the clock has passed `until`.
std::vector<SlowCall> SlowCalls(const CheckContext& ctx, const HostConfig& config, const Scenario& scenario,
                                uint64_t until, Findings& findings, const std::string& where) {
    ProbeHost host(ctx.library, ctx.module_index, config);
    host.AddInstance();
    Apply(host, 0, scenario);
    host.Open();
    Schedule(host, scenario);
    for (uint64_t block = 0; block < kBlocksPerRound; ++block) {
        if (until == 0 ? !host.slow_calls().empty() : host.now() > until) break;
        host.Run(static_cast<uint64_t>(config.block_size));
    }
    findings.AddFaults(host, where);
    return host.slow_calls();
}

}  // namespace

CheckResult CheckTiming(const CheckContext& ctx) {
    Findings findings;
    Random random(ctx.seed);
    const std::vector<PinPlan> plan = PlanPins(ctx.module(), ContractFor(ctx.module()), Mode::Sane);
    const int rounds = ctx.Scaled(3);
    for (int round = 0; round < rounds && findings.empty(); ++round) {
        HostConfig config;
        config.block_size = kRealTimeBlocks[random.Below(std::size(kRealTimeBlocks))];
        config.sample_rate = kRealTimeRates[random.Below(std::size(kRealTimeRates))];
        config.start_clock = static_cast<uint32_t>(random.Below(1u << 31));
        config.honour_sleep = false;
        config.call_limit = CallLimitSeconds(ctx.strictness, config.block_size, config.sample_rate);
        const uint64_t seed = random.Next();
        ScenarioShape shape;
        shape.frames = kBlocksPerRound * static_cast<uint64_t>(config.block_size);
        shape.events = 60;
        shape.midi_messages = 60;
        const Scenario scenario = MakeScenario(ctx.module(), plan, shape, seed);
        const std::string where = "round " + std::to_string(round) + " (scenario seed " + std::to_string(seed) + ", " +
                                  Describe(config) + "): ";
        std::vector<SlowCall> slow = SlowCalls(ctx, config, scenario, 0, findings, where);
        // A busy machine (another process, a hypervisor taking the CPU away) makes single calls late at
        // random; a module's own slowness comes back at the same call of the same scenario. Only calls
        // slow in kConfirmations more runs are findings.
        constexpr int kConfirmations = 2;
        for (int again = 0; again < kConfirmations && !slow.empty(); ++again) {
            uint64_t last = 0;
            for (const SlowCall& call : slow) last = std::max(last, call.at);
            const std::vector<SlowCall> rerun = SlowCalls(ctx, config, scenario, last, findings, where);
            std::vector<SlowCall> kept;
            for (const SlowCall& call : slow) {
                for (const SlowCall& other : rerun) {
                    if (SameCall(call, other)) {
                        kept.push_back(call);
                        break;
                    }
                }
            }
            slow = std::move(kept);
        }
        for (const SlowCall& call : slow) {
            findings.Add(where, Finding(ctx, config, call) + " (slow in " + std::to_string(kConfirmations + 1) +
                                    " runs of the same scenario)");
        }
    }
    return findings.Result();
}

}  // namespace sevalidate
