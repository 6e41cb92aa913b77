// The report for CI: one JSON document, or JUnit XML.
#include <cstdio>

#include "sepatch/json_node.h"
#include "sevalidate/report.h"

namespace sevalidate {

namespace {

using sepatch::Json;

// Turns a finished report into text for CI. ToJson builds one indented JSON document holding the
// run's settings, its modules, each check outcome with its messages and cause group, the cause
// groups and a summary. ToJUnit writes JUnit XML with one testsuite per run of consecutive
// outcomes from the same module. Both walk m_outcomes in stored order. The JSON links an outcome
// to a cause by its index in m_outcomes, as Causes() reports it. Lines splits a detail text at
// '\n' without a trailing empty entry, so "a\n\nb\n" gives "a", "", "b" and an empty text gives
// none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// Bytes that XML 1.0 cannot carry (control characters other than tab and line ends, and what is no
// UTF-8) become '?'; the five special characters become references.
std::string Xml(const std::string& text) {
    std::string out;
    // i moves by one byte for ASCII and invalid bytes, and by the whole sequence length for a
    // valid UTF-8 character.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    // Tab, LF and CR pass unchanged, and so do DEL and every printable byte; only
                    // the other bytes below 0x20 become '?'.
                    out += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: C2..DF give 2, E0..F4 give 3 or 4, and bytes
        // 80..C1 (stray continuations and overlong two-byte leads) give 0. F5..FF fall into the 3
        // branch but fail the c < 0xF5 test on the next line.
        const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // A sequence cut off by the end of the text is invalid. For example, a lone C3 as the last
        // byte becomes a single '?'.
        bool valid = length != 0 && i + length <= text.size() && c < 0xF5;
        for (size_t k = 1; valid && k < length; ++k) {
            // Each following byte must be a continuation byte of the form 10xxxxxx. For "é" = C3
            // A9 this holds, and both bytes are copied.
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += '?';
            // Only the lead byte is replaced. Any continuation bytes after it are each met again
            // as lead bytes of length 0 and become '?' one by one.
            ++i;
        }
    }
    return out;
}

struct Counts {
    // Per-suite tallies written as the testsuite attributes. tests counts every case, including
    // passed ones and warnings that do not count as failures.
    int tests = 0, failures = 0, errors = 0, skipped = 0;
};

}  // namespace

std::string Report::ToJson() const {
    // The groups are computed once. The lambda finds the group that lists an outcome's index,
    // takes the first such group, and gives null for an outcome in none.
    const std::vector<CauseGroup> causes = Causes();
    auto cause_of = [&](size_t outcome) -> Json {
        for (size_t g = 0; g < causes.size(); ++g) {
            for (const size_t member : causes[g].members) {
                if (member == outcome) return static_cast<int>(g);
            }
        }
        return nullptr;
    };
    sepatch::Json doc;
    doc["plugin"] = m_plugin;
    doc["seed"] = m_seed;
    doc["strictness"] = m_strictness;
    doc["warnings_as_errors"] = m_warnings_as_errors;
    doc["notes"] = m_notes;
    doc["modules"] = Json::array();
    for (const auto& [index, name] : m_modules) {
        doc["modules"].push_back({{"index", index}, {"name", name}});
    }
    doc["checks"] = Json::array();
    for (size_t i = 0; i < m_outcomes.size(); ++i) {
        const CheckOutcome& o = m_outcomes[i];
        Json check;
        check["check"] = o.check;
        // A negative module index marks a check of the plug-in as a whole, which is written as
        // null.
        check["module"] = o.module_index >= 0 ? Json(o.module_index) : Json(nullptr);
        check["outcome"] = VerdictName(o.result.verdict);
        // One array entry per line of the detail text, split by Lines.
        check["messages"] = Lines(o.result.detail);
        check["cause"] = cause_of(i);
        check["reproduce"] = o.reproduce.empty() ? Json(nullptr) : Json(o.reproduce);
        doc["checks"].push_back(std::move(check));
    }
    doc["causes"] = Json::array();
    for (const CauseGroup& group : causes) {
        Json members = Json::array();
        for (const size_t member : group.members) {
            const CheckOutcome& o = m_outcomes[member];
            members.push_back(
                {{"check", o.check}, {"module", o.module_index >= 0 ? Json(o.module_index) : Json(nullptr)}});
        }
        doc["causes"].push_back({{"cause", group.cause}, {"checks", std::move(members)}});
    }
    const ReportSummary s = Summary();
    // causes.size() counts the groups and is written with the per-verdict totals from Summary().
    doc["summary"] = {{"passed", s.passed},         {"failed", s.failed},   {"crashed", s.crashed},
                      {"warnings", s.warnings},     {"skipped", s.skipped}, {"causes", causes.size()},
                      {"exit_status", ExitStatus()}};
    // A plug-in's texts need not be UTF-8: what is not is replaced, not refused.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string Report::ToJUnit() const {
    // One suite for the plug-in's own checks (when any ran) and one per module, in the order they ran.
    std::vector<int> suites;
    for (const CheckOutcome& o : m_outcomes) {
        // A new suite starts whenever the module index changes from the previous outcome, so the
        // suites follow the order in which the outcomes were stored.
        if (suites.empty() || suites.back() != o.module_index) suites.push_back(o.module_index);
    }
    Counts all;
    std::string body;
    for (const int suite : suites) {
        Counts counts;
        std::string cases;
        for (const CheckOutcome& o : m_outcomes) {
            if (o.module_index != suite) continue;
            ++counts.tests;
            // The attribute message is the first line of the detail. When the detail has no '\n',
            // find gives npos and substr keeps the whole text.
            const std::string message = Xml(o.result.detail.substr(0, o.result.detail.find('\n')));
            // The element body carries the full detail, with the reproduce text appended when
            // there is one.
            const std::string detail = Xml(o.result.detail + (o.reproduce.empty() ? "" : "reproduce: " + o.reproduce));
            cases += "    <testcase classname=\"" + Xml(m_plugin) +
                     (suite >= 0 ? ".module" + std::to_string(suite) : "") + "\" name=\"" + Xml(o.check) + "\"";
            switch (o.result.verdict) {
                case Verdict::Passed:
                    cases += "/>\n";
                    // A passed case is self-closing, so continue skips the closing tag appended
                    // after the switch.
                    continue;
                case Verdict::Skipped:
                    ++counts.skipped;
                    cases += ">\n      <skipped message=\"" + message + "\"/>\n";
                    break;
                case Verdict::Failed:
                    ++counts.failures;
                    cases += ">\n      <failure message=\"" + message + "\" type=\"failed\">" + detail + "</failure>\n";
                    break;
                case Verdict::Crashed:
                    ++counts.errors;
                    cases += ">\n      <error message=\"" + message + "\" type=\"crashed\">" + detail + "</error>\n";
                    break;
                case Verdict::Warning:
                    // JUnit knows no warnings: a failure where they count as one, else a passed case that
                    // says so.
                    if (m_warnings_as_errors) {
                        ++counts.failures;
                        cases +=
                            ">\n      <failure message=\"" + message + "\" type=\"warning\">" + detail + "</failure>\n";
                    } else {
                        // Here neither the suite count nor the total count changes, so the case
                        // counts as passed.
                        cases += ">\n      <system-out>warning: " + detail + "</system-out>\n";
                    }
                    break;
            }
            cases += "    </testcase>\n";
        }
        // The plug-in suite is the one with index -1. Module suites are named, for example,
        // "module 2 <name>".
        const std::string name = suite < 0 ? "plug-in" : "module " + std::to_string(suite) + " " + ModuleName(suite);
        body += "  <testsuite name=\"" + Xml(name) + "\" tests=\"" + std::to_string(counts.tests) + "\" failures=\"" +
                std::to_string(counts.failures) + "\" errors=\"" + std::to_string(counts.errors) + "\" skipped=\"" +
                std::to_string(counts.skipped) + "\">\n";
        // Every suite repeats the run's seed and strictness, so each suite alone carries what is
        // needed to replay it.
        body += "    <properties>\n      <property name=\"seed\" value=\"" + std::to_string(m_seed) +
                "\"/>\n      <property name=\"strictness\" value=\"" + std::to_string(m_strictness) + "\"/>\n" +
                "    </properties>\n";
        body += cases + "  </testsuite>\n";
        // The testsuites totals are sums over the suites, so they match the per-suite attributes.
        all.tests += counts.tests;
        all.failures += counts.failures;
        all.errors += counts.errors;
        all.skipped += counts.skipped;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"plughost validate " + Xml(m_plugin) +
           "\" tests=\"" + std::to_string(all.tests) + "\" failures=\"" + std::to_string(all.failures) +
           "\" errors=\"" + std::to_string(all.errors) + "\" skipped=\"" + std::to_string(all.skipped) + "\">\n" +
           body + "</testsuites>\n";
}

}  // namespace sevalidate
