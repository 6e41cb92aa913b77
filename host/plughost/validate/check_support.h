// Helpers shared by the checks: collecting findings, and running scenarios under host configurations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scenario.h"
#include "sevalidate/checks.h"
#include "sevalidate/contracts.h"
#include "sevalidate/probe_host.h"

namespace sevalidate {

// What a check found; a check fails when it found anything. Keeps the first few lines. A finding is
// `where` it was met (round, seed, host configuration) and `what` was found; the first finding's `what`
// is the check's cause, by which checks that fail for one reason are grouped.
class Findings {
public:
    void Add(const std::string& what) { Add("", what); }
    void Add(const std::string& where, const std::string& what);
    // Adds `what` met at `where`, when `what` is not empty; answers whether it was.
    bool AddIf(const std::string& where, const std::string& what);
    // The host's contract faults, and (with allocations) the allocations it saw.
    void AddFaults(const ProbeHost& host, const std::string& where = "");
    void AddAllocations(const ProbeHost& host, const std::string& where = "");
    bool empty() const { return m_count == 0; }
    CheckResult Result() const;
    CheckResult Fail(const std::string& what) {
        Add(what);
        return Result();
    }

private:
    std::vector<std::string> m_lines;
    std::string m_cause;
    size_t m_count = 0;
};

// One scenario on fresh instances under one host configuration; the host is returned for reading.
std::unique_ptr<ProbeHost> RunScenario(const CheckContext& ctx, const HostConfig& config, const Scenario& scenario,
                                       int instances = 1);

// A short text naming a host configuration, for findings.
std::string Describe(const HostConfig& config);

// A random host configuration: a sample rate from the sweep and a block size, runs cut at random when
// `split` is true.
HostConfig RandomConfig(Random& random, bool split);

extern const float kSampleRates[];
extern const size_t kSampleRateCount;
extern const int32_t kBlockSizes[];
extern const size_t kBlockSizeCount;

// Checks of the description group (checks_descriptions.cpp) and of the running group (checks_running.cpp).
CheckResult CheckModuleDescriptions(const CheckContext& ctx);
CheckResult CheckPinTables(const CheckContext& ctx);
CheckResult CheckPinDirections(const CheckContext& ctx);
CheckResult CheckRecords(const CheckContext& ctx);
CheckResult CheckOpenClose(const CheckContext& ctx);
CheckResult CheckManyInstances(const CheckContext& ctx);
CheckResult CheckSampleRates(const CheckContext& ctx);
CheckResult CheckHostileValues(const CheckContext& ctx);
CheckResult CheckMidiGarbage(const CheckContext& ctx);
CheckResult CheckGuiOpcodes(const CheckContext& ctx);
CheckResult CheckEventEdges(const CheckContext& ctx);
CheckResult CheckStaticOutputs(const CheckContext& ctx);
CheckResult CheckSleep(const CheckContext& ctx);
CheckResult CheckDeterminism(const CheckContext& ctx);
CheckResult CheckNoAllocation(const CheckContext& ctx);
CheckResult CheckDenormals(const CheckContext& ctx);
CheckResult CheckTiming(const CheckContext& ctx);  // checks_timing.cpp

}  // namespace sevalidate
