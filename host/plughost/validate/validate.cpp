#include "sevalidate/validate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "plughost_child/child_process.h"
#include "sepatch/text.h"
#include "sevalidate/checks.h"
#include "sevalidate/input_signal.h"
#include "sevalidate/report.h"

namespace sevalidate {

namespace {

// The framework reports a broken contract check on stderr with this text (se_sdk2/se_check.cpp).
constexpr const char* kFrameworkCheckText = "check failed:";

CheckResult RunGuarded(const CheckDef& check, const CheckContext& ctx) {
    try {
        return check.run(ctx);
    } catch (const std::exception& e) {
        return CheckResult{Verdict::Failed, std::string("the check stopped: ") + e.what() + "\n", {}};
    }
}

// Lines of `text` that report a failed framework check.
std::string FrameworkCheckLines(const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(kFrameworkCheckText) != std::string::npos) {
            lines += "framework contract check: " + line + "\n";
        }
    }
    return lines;
}

// The C library stops a process whose heap it finds corrupted at a later free or allocation, far from
// the write that did it. Where the guard zones caught the write, stderr names the pin; otherwise the
// write went to memory the module allocated itself.
std::string HeapCorruptionHint(const std::string& stderr_text) {
    const bool heap =
        stderr_text.find("double free") != std::string::npos || stderr_text.find("corrupted") != std::string::npos ||
        stderr_text.find("free(): invalid") != std::string::npos || stderr_text.find("malloc(): ") != std::string::npos;
    if (!heap) {
        return "";
    }
    const std::string guard = GuardZoneLine(stderr_text);
    if (!guard.empty()) {
        return "the heap was corrupted before this call; the write that did it: " + guard + "\n";
    }
    return "the heap was corrupted before this call, by a write outside the buffers the host guards (memory "
           "the module allocated itself); a build with -fsanitize=address stops at the write\n";
}

std::string Tail(const std::string& text, size_t lines) {
    size_t pos = text.size();
    for (size_t n = 0; n <= lines && pos > 0; ++n) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) {
            return text;
        }
    }
    return text.substr(pos + 1);
}

// Runs the check in a child process: a crash, a sanitizer report, a hang or an exit ends only the child.
// The child's stderr is kept, for framework check reports and for the report of a crash.
CheckResult RunIsolated(const std::function<CheckResult()>& run, unsigned timeout_seconds, std::string& stderr_text) {
    plughost::ChildOptions options;
    options.timeout_seconds = timeout_seconds;
    options.capture_stderr = true;
    const plughost::ChildEnding ending = plughost::run_in_child([&]() { return EncodeResult(run()); }, options);
    stderr_text = ending.stderr_text;
    if (ending.kind == plughost::ChildEnding::Kind::Finished) {
        return DecodeResult(ending.answer);
    }
    CheckResult crashed;
    crashed.verdict = ending.kind == plughost::ChildEnding::Kind::Breach ? Verdict::Failed : Verdict::Crashed;
    crashed.detail = ending.describe() + "\n";
    crashed.cause = CrashCause(ending.describe(), stderr_text);
    if (ending.kind == plughost::ChildEnding::Kind::TimedOut) {
        crashed.detail += TimeoutNote();
    }
    if (ending.kind == plughost::ChildEnding::Kind::Crashed) {
        crashed.detail += HeapCorruptionHint(stderr_text);
    }
    if (!stderr_text.empty()) {
        crashed.detail += "last lines on stderr:\n" + Tail(stderr_text, 12);
        if (crashed.detail.back() != '\n') crashed.detail += '\n';
    }
    return crashed;
}

unsigned TimeoutSeconds(const ValidateOptions& options) {
    return options.timeout_seconds > 0 ? options.timeout_seconds : DefaultCheckTimeout(options.strictness);
}

uint64_t HashName(const std::string& name) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    return hash;
}

// A module's name or id for the report's heading, trailing spaces dropped; a long one shortened (the
// module-descriptions check says how long it is).
std::string Quote(const std::string& text) {
    constexpr size_t kShownBytes = 60;
    const size_t end = text.find_last_not_of(' ');
    const std::string trimmed = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    // The plug-in's own bytes: control characters are shown, not sent to the terminal.
    return "\"" +
           sepatch::without_controls(trimmed.size() > kShownBytes ? trimmed.substr(0, kShownBytes) + "..." : trimmed) +
           "\"";
}

// While alive, what this process writes to stdout and stderr goes nowhere: the plug-in prints as it
// loads in the parent too, and those prints were already shown (cut and labelled) from the child's load.
class SilencedOutput {
public:
    SilencedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0) return;
        m_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        m_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (m_stdout >= 0) ::dup2(nowhere, STDOUT_FILENO);
        if (m_stderr >= 0) ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
    ~SilencedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (m_stdout >= 0) {
            ::dup2(m_stdout, STDOUT_FILENO);
            ::close(m_stdout);
        }
        if (m_stderr >= 0) {
            ::dup2(m_stderr, STDERR_FILENO);
            ::close(m_stderr);
        }
    }
    SilencedOutput(const SilencedOutput&) = delete;
    SilencedOutput& operator=(const SilencedOutput&) = delete;

private:
    int m_stdout = -1;
    int m_stderr = -1;
};

CheckOutcome Outcome(const CheckDef& check, int module_index, CheckResult result, const ValidateOptions& options) {
    CheckOutcome outcome;
    outcome.check = check.name;
    outcome.description = check.description;
    outcome.module_index = module_index;
    if ((result.verdict == Verdict::Failed || result.verdict == Verdict::Crashed) && FindCheck(check.name) != nullptr) {
        outcome.reproduce = "plughost validate " + options.plugin_path + " --only " + check.name + " --seed " +
                            std::to_string(options.seed) + " --strictness " + std::to_string(options.strictness);
        if (options.contract) outcome.reproduce += " --contract " + options.contract->path;
    }
    outcome.result = std::move(result);
    return outcome;
}

}  // namespace

int ValidateFile(const std::string& path, const ValidateOptions& options, std::ostream& out) {
    if (options.isolate) {
        // The parent loads the plug-in only after a child has loaded it and said so: a plug-in that
        // crashes, hangs or exits while it is enumerated fails "load" instead of ending the validator.
        const CheckDef load{"load", "the plug-in loads and its modules and pins can be enumerated", 1, true, nullptr};
        std::string stderr_text;
        const CheckResult loaded = RunIsolated(
            [&path]() {
                try {
                    sehost::PluginLibrary::Load(path);
                } catch (const sehost::HostError&) {
                    // Not a plug-in: the parent's own load reports why.
                }
                return CheckResult::Pass();
            },
            TimeoutSeconds(options), stderr_text);
        if (loaded.verdict != Verdict::Passed) {
            Report own(&out);
            Report& report = options.report != nullptr ? *options.report : own;
            report.Begin(options.plugin_path, options.seed, options.strictness, options.warnings_as_errors);
            report.Add(Outcome(load, -1, loaded, options));
            report.End();
            return 1;
        }
    }
    std::shared_ptr<sehost::PluginLibrary> library;
    if (options.isolate) {
        const SilencedOutput silenced;
        library = sehost::PluginLibrary::Load(path);
    } else {
        library = sehost::PluginLibrary::Load(path);
    }
    return RunValidate(std::move(library), options, out);
}

unsigned DefaultCheckTimeout(int strictness) { return static_cast<unsigned>(std::max(5, 2 * strictness)); }

uint64_t CheckSeed(uint64_t run_seed, const std::string& check, int module_index) {
    return Mix(run_seed ^ HashName(check) ^ (static_cast<uint64_t>(module_index + 1) * 0x9E3779B97F4A7C15ull));
}

std::string ListChecks() {
    std::string text;
    for (const CheckDef& check : Checks()) {
        char line[200];
        std::snprintf(line, sizeof line, "%-20s strictness %-2d %s\n", check.name, check.strictness, check.description);
        text += line;
    }
    return text;
}

int RunValidate(std::shared_ptr<sehost::PluginLibrary> library, const ValidateOptions& options, std::ostream& out) {
    for (const std::string& name : options.only) {
        if (FindCheck(name) == nullptr) {
            throw std::invalid_argument("no check named '" + name + "' (plughost validate --list names them)");
        }
    }
    auto selected = [&](const CheckDef& check) {
        if (options.only.empty()) {
            return true;
        }
        for (const std::string& name : options.only) {
            if (name == check.name) return true;
        }
        return false;
    };
    UseContract(options.contract.get(), library->modules());
    Report own(&out);
    Report& report = options.report != nullptr ? *options.report : own;
    report.Begin(options.plugin_path, options.seed, options.strictness, options.warnings_as_errors);
    report.Note(ContractReportLine(options.contract.get(), options.contract_looked_for));

    auto run_one = [&](const CheckDef& check, int module_index) {
        CheckResult result;
        if (check.strictness > options.strictness) {
            result = CheckResult::Skip("runs from strictness " + std::to_string(check.strictness));
        } else {
            CheckContext ctx;
            ctx.library = library;
            ctx.module_index = module_index;
            ctx.seed = CheckSeed(options.seed, check.name, module_index);
            ctx.strictness = options.strictness;
            std::string stderr_text;
            result = options.isolate
                         ? RunIsolated([&]() { return RunGuarded(check, ctx); }, TimeoutSeconds(options), stderr_text)
                         : RunGuarded(check, ctx);
            const std::string reported = FrameworkCheckLines(stderr_text);
            if (!reported.empty() && (result.verdict == Verdict::Passed || result.verdict == Verdict::Skipped)) {
                result.verdict = Verdict::Failed;
                result.detail = reported + result.detail;
                result.cause = reported.substr(0, reported.find('\n'));
            }
            if (options.verbose && !stderr_text.empty()) {
                result.detail += "stderr:\n" + stderr_text;
            }
        }
        report.Add(Outcome(check, module_index, std::move(result), options));
    };

    for (const CheckDef& check : Checks()) {
        if (check.per_plugin && selected(check)) {
            run_one(check, -1);
        }
    }
    for (const sehost::ModuleInfo& module : library->modules()) {
        report.BeginModule(
            module.index, module.name,
            "module " + std::to_string(module.index) + ": " + Quote(module.name) + " (id " + Quote(module.id) + ")");
        for (const CheckDef& check : Checks()) {
            if (!check.per_plugin && selected(check)) {
                run_one(check, module.index);
            }
        }
    }
    report.End();
    return report.ExitStatus();
}

}  // namespace sevalidate
