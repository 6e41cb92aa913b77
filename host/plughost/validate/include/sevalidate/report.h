// A validation run's report: every check's outcome on every module as it comes (printed as text at
// once), failures grouped by their root cause, the summary line and the exit status; the same run as one
// JSON document or as JUnit XML for CI.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "sevalidate/checks.h"

namespace sevalidate {

struct CheckOutcome {
    std::string check;        // the registry's name, or "load"
    std::string description;  // the registry's one line
    int module_index = -1;    // -1: a check of the whole plug-in
    CheckResult result;
    std::string reproduce;  // the command line that replays a failure; empty for other verdicts
};

// Failures of several checks that share one root cause (CheckResult::cause, compared by CauseKey).
struct CauseGroup {
    std::string cause;            // as the first check that met it put it
    std::vector<size_t> members;  // indexes into Report::outcomes(), in the order they ran
};

struct ReportSummary {
    int passed = 0;
    int failed = 0;  // crashed included
    int crashed = 0;
    int warnings = 0;
    int skipped = 0;
};

class Report {
public:
    // `text` receives the human-readable report as the run goes (nothing when null).
    explicit Report(std::ostream* text = nullptr) : m_text(text) {}

    void Begin(const std::string& plugin_path, uint64_t seed, int strictness, bool warnings_as_errors);
    // A line of the heading, such as the contract in use.
    void Note(const std::string& line);
    // A module's checks follow; `heading` names it ("module 0: "Glide" (id "glide")").
    void BeginModule(int index, const std::string& name, const std::string& heading);
    void Add(CheckOutcome outcome);
    // Prints the cause groups of more than one check, and the summary line.
    void End();

    const std::vector<CheckOutcome>& outcomes() const { return m_outcomes; }
    std::vector<CauseGroup> Causes() const;
    ReportSummary Summary() const;
    std::string SummaryLine() const;
    // 0 when every check that ran passed (and, with warnings as errors, none warned), else 1.
    int ExitStatus() const;

    // The whole run as one JSON document: "plugin", "seed", "strictness", "warnings_as_errors", "notes",
    // "modules" [{index, name}], "checks" [{check, module (null: the plug-in), outcome, messages [lines],
    // cause (index into "causes", null unless failed), reproduce}], "causes" [{cause, checks [{check,
    // module}]}], "summary" {passed, failed, crashed, warnings, skipped, causes, exit_status}.
    // And as JUnit XML: one test suite per module (and one for the plug-in's own checks), one test case
    // per check; a failure is <failure>, a crash <error>, a skip <skipped>, a warning <system-out> (a
    // <failure type="warning"> with warnings as errors).
    std::string ToJson() const;
    std::string ToJUnit() const;

private:
    void Print(const CheckOutcome& outcome, size_t index);
    std::string ModuleName(int index) const;

    std::ostream* m_text;
    std::string m_plugin;
    uint64_t m_seed = 0;
    int m_strictness = 0;
    bool m_warnings_as_errors = false;
    std::vector<std::string> m_notes;
    std::vector<std::pair<int, std::string>> m_modules;  // index, name
    std::vector<CheckOutcome> m_outcomes;
};

// The key by which findings are told to share a root cause: the finding's first line without its
// context (from "; " on) and with every number, hexadecimal included, taken out, so that the same fault
// met at another sample, instance or seed keys alike. Empty for an empty cause.
std::string CauseKey(const std::string& cause);

// The line on a check's stderr that reports the first write into a buffer's guard zone ("validate:
// instance 0: pin 1 'Out': a write past the end ..."), or an empty text.
std::string GuardZoneLine(const std::string& stderr_text);
// The cause of a check's process that ended badly (`ending` as the child's ending describes it): the
// guard-zone write where one was seen (a crash in a later free or close comes from it), else the ending.
std::string CrashCause(const std::string& ending, const std::string& stderr_text);
// The line that tells a timeout (a call that never returned) from a call that was merely slow.
std::string TimeoutNote();

}  // namespace sevalidate
