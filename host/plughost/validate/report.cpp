/*
 * Collects the outcomes of a validation run and, when a text stream is set, writes each one as it
 * arrives. Add stores an outcome and prints it at once, so Print can only compare it with outcomes
 * already stored. Failing outcomes (failed or crashed) are grouped by CauseKey, which keeps the
 * first line of a cause up to any "; " context and turns numbers into '#', so failures that differ
 * only in numbers share a cause. End prints every group of two or more and the summary line, and
 * ExitStatus turns the tallies into 0 or 1.
 */
#include "sevalidate/report.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>

#include "sepatch/text.h"

namespace sevalidate {

namespace {

constexpr const char* kIndent = "           ";

// With no newline, find gives npos and substr keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// What a failed outcome's cause is: its own, or the first line of its detail.
std::string CauseOf(const CheckResult& result) {
    // A non-empty cause wins over the detail, even when the detail is the more specific text.
    return result.cause.empty() ? FirstLine(result.detail) : FirstLine(result.cause);
}

bool Failing(Verdict verdict) { return verdict == Verdict::Failed || verdict == Verdict::Crashed; }

std::string Plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Example: "offset 12 past 0x1F; block 3" keeps "offset 12 past 0x1F", then becomes "offset # past
// #". Only a run that starts with a digit is replaced, so "x12" becomes "x#", and a sign splits a
// number, so "1e-5" becomes "#-#".
std::string CauseKey(const std::string& cause) {
    std::string line = FirstLine(cause);
    const size_t context = line.find("; ");
    if (context != std::string::npos) {
        line.resize(context);
    }
    std::string key;
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isdigit(c) != 0) {
            // A number with what belongs to it: hexadecimal digits, a fraction, an exponent's letter.
            while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '.')) {
                ++i;
            }
            key += '#';
        } else {
            key += line[i++];
        }
    }
    return key;
}

// Answers the whole line holding the first "(guard zone)", without its newline, or an empty string
// when there is none.
std::string GuardZoneLine(const std::string& stderr_text) {
    const size_t guard = stderr_text.find("(guard zone)");
    if (guard == std::string::npos) {
        return {};
    }
    // Searching back from the marker finds the start of its line. When that line is the first one,
    // rfind gives npos and the line starts at 0.
    const size_t start = stderr_text.rfind('\n', guard);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const size_t end = stderr_text.find('\n', guard);
    return stderr_text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Without a guard-zone line, the crash keeps the ending it was given as its cause.
std::string CrashCause(const std::string& ending, const std::string& stderr_text) {
    std::string guard = GuardZoneLine(stderr_text);
    if (guard.empty()) {
        return ending;
    }
    // Keyed like the fault a check that did not crash reports for the same write.
    constexpr const char* kPrefix = "validate: ";
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (guard.rfind(kPrefix, 0) == 0) {
        guard.erase(0, std::char_traits<char>::length(kPrefix));
    }
    return "host contract: " + guard;
}

std::string TimeoutNote() {
    return "a timeout: the call never returned within the time one check may take (--timeout); a call that "
           "returns, only too late for real time, fails the \"timing\" check instead\n";
}

void Report::Begin(const std::string& plugin_path, uint64_t seed, int strictness, bool warnings_as_errors) {
    m_plugin = plugin_path;
    m_seed = seed;
    m_strictness = strictness;
    m_warnings_as_errors = warnings_as_errors;
    if (m_text != nullptr) {
        *m_text << "plughost validate " << plugin_path << ": seed " << seed << ", strictness " << strictness
                << (warnings_as_errors ? ", warnings as errors" : "") << '\n';
    }
}

void Report::Note(const std::string& line) {
    m_notes.push_back(line);
    if (m_text != nullptr) {
        *m_text << line << '\n';
    }
}

void Report::BeginModule(int index, const std::string& name, const std::string& heading) {
    m_modules.emplace_back(index, name);
    if (m_text != nullptr) {
        *m_text << heading << '\n';
    }
}

std::string Report::ModuleName(int index) const {
    for (const auto& [i, name] : m_modules) {
        if (i == index) return name;
    }
    return {};
}

void Report::Add(CheckOutcome outcome) {
    // The "plug-in" heading is printed once, before the very first outcome, and only when that
    // outcome belongs to no module.
    if (m_outcomes.empty() && m_text != nullptr && outcome.module_index < 0) {
        *m_text << "plug-in\n";
    }
    m_outcomes.push_back(std::move(outcome));
    Print(m_outcomes.back(), m_outcomes.size() - 1);
}

void Report::Print(const CheckOutcome& outcome, size_t index) {
    if (m_text == nullptr) {
        return;
    }
    std::ostream& out = *m_text;
    const CheckResult& result = outcome.result;
    // snprintf truncates the heading line to 199 characters, which may drop its newline.
    char head[200];
    std::snprintf(head, sizeof head, "  %-8s %-20s %s\n", VerdictName(result.verdict), outcome.check.c_str(),
                  outcome.description.c_str());
    out << head;
    if (result.verdict == Verdict::Passed) {
        return;
    }
    if (Failing(result.verdict)) {
        // A cause met before is named, not told again.
        const std::string key = CauseKey(CauseOf(result));
        // An empty key never matches, so outcomes without any cause text are always printed in
        // full.
        for (size_t k = 0; k < index && !key.empty(); ++k) {
            const CheckOutcome& earlier = m_outcomes[k];
            if (Failing(earlier.result.verdict) && CauseKey(CauseOf(earlier.result)) == key) {
                out << kIndent << "the same cause as " << earlier.check
                    << (earlier.module_index >= 0 ? " on module " + std::to_string(earlier.module_index) : "")
                    << " above: " << sepatch::without_controls(CauseOf(result)) << '\n';
                // A repeated cause prints only this one line and skips both the detail and the
                // reproduce line.
                return;
            }
        }
    }
    std::istringstream lines(result.detail);
    std::string line;
    // The detail carries the plug-in's own texts and prints: escaped, one line each.
    while (std::getline(lines, line)) {
        out << kIndent << sepatch::without_controls(line) << '\n';
    }
    if (!outcome.reproduce.empty()) {
        out << kIndent << "reproduce: " << outcome.reproduce << '\n';
    }
}

// Groups appear in the order of their first failure. Every outcome with an empty key starts a
// group of its own, since emplace leaves an existing entry unchanged.
std::vector<CauseGroup> Report::Causes() const {
    std::vector<CauseGroup> groups;
    std::map<std::string, size_t> by_key;
    for (size_t i = 0; i < m_outcomes.size(); ++i) {
        const CheckResult& result = m_outcomes[i].result;
        if (!Failing(result.verdict)) {
            continue;
        }
        const std::string key = CauseKey(CauseOf(result));
        const auto found = by_key.find(key);
        if (found == by_key.end() || key.empty()) {
            by_key.emplace(key, groups.size());
            groups.push_back(CauseGroup{CauseOf(result), {i}});
        } else {
            groups[found->second].members.push_back(i);
        }
    }
    return groups;
}

ReportSummary Report::Summary() const {
    ReportSummary summary;
    for (const CheckOutcome& outcome : m_outcomes) {
        switch (outcome.result.verdict) {
            case Verdict::Passed:
                ++summary.passed;
                break;
            case Verdict::Failed:
                ++summary.failed;
                break;
            // A crash counts as a failure as well, so failed already includes crashed.
            case Verdict::Crashed:
                ++summary.failed;
                ++summary.crashed;
                break;
            case Verdict::Warning:
                ++summary.warnings;
                break;
            case Verdict::Skipped:
                ++summary.skipped;
                break;
        }
    }
    return summary;
}

std::string Report::SummaryLine() const {
    const ReportSummary s = Summary();
    std::string line = std::to_string(s.passed) + " passed, " + std::to_string(s.failed) + " failed, " +
                       Plural(s.warnings, "warning", "warnings") + ", " + std::to_string(s.skipped) + " skipped";
    if (s.crashed > 0) {
        line += " (" + std::to_string(s.crashed) + " crashed)";
    }
    const size_t causes = Causes().size();
    // The phrase appears only when some failures share a cause. Example: 3 failures with 2 keys
    // give "; the failures have 2 causes", while 3 failures with 3 keys add nothing.
    if (causes > 0 && causes < static_cast<size_t>(s.failed)) {
        line += "; the failures have " + Plural(static_cast<int>(causes), "cause", "causes");
    }
    if (m_warnings_as_errors && s.warnings > 0) {
        line += "; warnings count as failures";
    }
    return line;
}

int Report::ExitStatus() const {
    const ReportSummary s = Summary();
    // || binds tighter than ?:, so the whole condition chooses between 1 and 0.
    return s.failed > 0 || (m_warnings_as_errors && s.warnings > 0) ? 1 : 0;
}

void Report::End() {
    if (m_text == nullptr) {
        return;
    }
    std::ostream& out = *m_text;
    // Groups with a single member were already printed in full by Print and are left out here.
    for (const CauseGroup& group : Causes()) {
        if (group.members.size() < 2) {
            continue;
        }
        out << "one cause failed " << group.members.size() << " checks: " << sepatch::without_controls(group.cause)
            << '\n'
            << kIndent;
        for (size_t k = 0; k < group.members.size(); ++k) {
            const CheckOutcome& outcome = m_outcomes[group.members[k]];
            out << (k > 0 ? ", " : "") << outcome.check;
            // The module number is shown only when more than one module was begun.
            if (outcome.module_index >= 0 && m_modules.size() > 1) {
                out << " (module " << outcome.module_index << ")";
            }
        }
        out << '\n';
    }
    out << SummaryLine() << '\n';
    out.flush();
}

}  // namespace sevalidate
