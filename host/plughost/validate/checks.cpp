/*
 * Holds the shared machinery of the validator's checks: verdict names, scaling of round counts by
 * strictness, the Findings collector that turns what a check met into a CheckResult, a text form
 * of a result, helpers that run a scenario or describe and draw a host configuration, and the
 * table of checks. A check adds findings as it goes and ends with Result(). A result crosses from
 * the process that ran the check as EncodeResult's text and is read back by DecodeResult, so the
 * two must keep the same layout.
 */
#include "sevalidate/checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "check_support.h"

namespace sevalidate {

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return "passed";
        case Verdict::Failed:
            return "failed";
        case Verdict::Skipped:
            return "skipped";
        case Verdict::Warning:
            return "warning";
        case Verdict::Crashed:
            return "crashed";
    }
    // Reached only for a value that is none of the five named verdicts, such as one cast from an
    // out-of-range integer.
    return "?";
}

// Strictness 5 keeps base as it is; base 10 gives 20 at strictness 10 and 2 at strictness 1.
// Integer division can reach 0 (base 3 at strictness 1), which the max lifts to 1.
int CheckContext::Scaled(int base) const { return std::max(1, base * strictness / 5); }

namespace {
// Only this many lines reach the detail; later findings are only counted.
constexpr size_t kShownFindings = 6;
}

// The cause is the first finding's text without its where, so failures for one reason group
// together whatever round or configuration met them; every finding is counted even once the shown
// lines are full.
void Findings::Add(const std::string& where, const std::string& what) {
    if (m_count == 0) {
        m_cause = what;
    }
    ++m_count;
    if (m_lines.size() < kShownFindings) {
        m_lines.push_back(where + what);
    }
}

bool Findings::AddIf(const std::string& where, const std::string& what) {
    if (what.empty()) {
        return false;
    }
    Add(where, what);
    return true;
}

void Findings::AddFaults(const ProbeHost& host, const std::string& where) {
    for (const std::string& fault : host.faults()) {
        Add(where, "host contract: " + fault);
    }
    // faults() holds only part of what the host counted; the remainder is summed into one extra
    // finding, which itself counts as a single finding.
    if (host.fault_count() > host.faults().size()) {
        Add(where, "... and " + std::to_string(host.fault_count() - host.faults().size()) + " further contract faults");
    }
}

void Findings::AddAllocations(const ProbeHost& host, const std::string& where) {
    for (const std::string& allocation : host.allocations()) {
        Add(where, allocation);
    }
}

// Nine findings, for example, give six detail lines followed by "(3 more findings)".
CheckResult Findings::Result() const {
    if (m_count == 0) {
        return CheckResult::Pass();
    }
    CheckResult result;
    result.verdict = Verdict::Failed;
    result.cause = m_cause;
    for (const std::string& line : m_lines) {
        result.detail += line + "\n";
    }
    if (m_count > m_lines.size()) {
        result.detail += "(" + std::to_string(m_count - m_lines.size()) + " more findings)\n";
    }
    return result;
}

// Layout: the verdict as its integer, a newline, the cause with its newlines turned into spaces so
// it stays on one line, a newline, then the detail unchanged, which may span many lines.
std::string EncodeResult(const CheckResult& result) {
    std::string cause = result.cause;
    std::replace(cause.begin(), cause.end(), '\n', ' ');
    return std::to_string(static_cast<int>(result.verdict)) + "\n" + cause + "\n" + result.detail;
}

// Needs two newlines and a verdict in range; anything else, an empty text included, becomes a
// Failed result with a fixed detail, so a short or garbled answer is never read as a pass. atoi
// gives 0 for a first line that is not a number.
CheckResult DecodeResult(const std::string& text) {
    CheckResult result;
    const size_t first = text.find('\n');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
    const int verdict = std::atoi(text.substr(0, first).c_str());
    if (second == std::string::npos || verdict < 0 || verdict > static_cast<int>(Verdict::Crashed)) {
        result.verdict = Verdict::Failed;
        result.detail = "the check's process answered an unreadable result\n";
        return result;
    }
    result.verdict = static_cast<Verdict>(verdict);
    // The cause lies between the two newlines and the detail is everything after the second,
    // newlines and all.
    result.cause = text.substr(first + 1, second - first - 1);
    result.detail = text.substr(second + 1);
    return result;
}

std::unique_ptr<ProbeHost> RunScenario(const CheckContext& ctx, const HostConfig& config, const Scenario& scenario,
                                       int instances) {
    // All instances are added to the one host before the scenario plays, so they run side by side
    // under the same configuration.
    auto host = std::make_unique<ProbeHost>(ctx.library, ctx.module_index, config);
    for (int i = 0; i < instances; ++i) {
        host->AddInstance();
    }
    Play(*host, scenario);
    return host;
}

std::string Describe(const HostConfig& config) {
    char text[240];
    // %.9g keeps a fractional sample rate such as 44100.5 exact in the text while printing 48000
    // without decimals.
    std::snprintf(text, sizeof text, "%.9g Hz, block size %d, clock from %u, inputs announced in order %llu",
                  static_cast<double>(config.sample_rate), config.block_size, config.start_clock,
                  static_cast<unsigned long long>(config.announce_seed));
    std::string described = text;
    if (config.split_seed != 0) {
        described += ", runs cut at random (" + std::to_string(config.split_seed) + ")";
    }
    if (!config.honour_sleep) {
        described += ", sleep ignored";
    }
    return described;
}

// split_seed 0 means runs are not cut, so a drawn seed has its low bit set to stay nonzero;
// start_clock is drawn below 2^31.
HostConfig RandomConfig(Random& random, bool split) {
    HostConfig config;
    config.sample_rate = kSampleRates[random.Below(kSampleRateCount)];
    config.block_size = kBlockSizes[random.Below(kBlockSizeCount)];
    config.split_seed = split && random.Chance(0.5) ? (random.Next() | 1) : 0;
    config.start_clock = static_cast<uint32_t>(random.Below(1u << 31));
    config.announce_seed = random.Next();
    return config;
}

const std::vector<CheckDef>& Checks() {
    // Built once on first use and never changed, so the pointers FindCheck hands out stay valid
    // for the rest of the program.
    static const std::vector<CheckDef> checks = {
        {"module-descriptions", "getModuleProperties describes every module (name, unique id, about text) and no more",
         1, true, CheckModuleDescriptions},
        {"pin-tables", "pin tables without gaps; labels present; lists, ranges and defaults parse and agree", 1, false,
         CheckPinTables},
        {"pin-directions", "inputs are never written by the module; outputs described like inputs are written", 1,
         false, CheckPinDirections},
        {"records", "makeModule records, refused kinds and indexes, process info, unknown opcodes answered 0", 1, false,
         CheckRecords},
        {"open-close", "objects created, opened, run and closed many times, and many at once", 2, false,
         CheckOpenClose},
        {"many-instances", "instances side by side match a lone instance; instances at different sample rates", 3,
         false, CheckManyInstances},
        {"sample-rates", "every sample rate from 8 kHz to 384 kHz (fractional too) with block sizes from 1 to 8192", 2,
         false, CheckSampleRates},
        {"hostile-values", "NaN, infinities, denormals, huge and negative values, list indexes out of range", 3, false,
         CheckHostileValues},
        {"midi-garbage", "MIDI with every status byte, running garbage and notes above 127", 2, false,
         CheckMidiGarbage},
        {"gui-opcodes", "GUI opcodes with random pins and values; GUI pin values within the module's rules", 2, false,
         CheckGuiOpcodes},
        {"event-edges", "events on the first and last samples of blocks, several on one sample, runs cut anywhere", 2,
         false, CheckEventEdges},
        {"static-outputs", "an output reported static keeps its value until its next status report", 2, false,
         CheckStaticOutputs},
        {"sleep", "the module sleeps while static, and gives the same outputs woken as when never let sleep", 2, false,
         CheckSleep},
        {"determinism", "the same inputs give the same outputs, across block sizes where the module promises it", 1,
         false, CheckDeterminism},
        {"no-allocation", "no heap allocation inside a processing call or an event delivery", 1, false,
         CheckNoAllocation},
        {"denormals", "no denormal on the outputs that the module keeps free of them", 2, false, CheckDenormals},
        {"timing", "no processing call or event delivery takes longer than real time allows (see --help)", 2, false,
         CheckTiming},
    };
    return checks;
}

// Exact, case-sensitive match on the name; an unknown name gives nullptr.
const CheckDef* FindCheck(const std::string& name) {
    for (const CheckDef& check : Checks()) {
        if (name == check.name) {
            return &check;
        }
    }
    return nullptr;
}

}  // namespace sevalidate
