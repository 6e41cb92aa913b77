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

namespace sevalidate {

namespace {

// The framework reports a broken contract check on stderr with this text (se_sdk2/se_check.cpp).
constexpr const char* kFrameworkCheckText = "check failed:";

CheckResult RunGuarded(const CheckDef& check, const CheckContext& ctx) {
    try {
        return check.run(ctx);
    } catch (const std::exception& e) {
        return CheckResult{Verdict::Failed, std::string("the check stopped: ") + e.what() + "\n"};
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
    const size_t guard = stderr_text.find("(guard zone)");
    if (guard != std::string::npos) {
        const size_t start = stderr_text.rfind('\n', guard);
        const size_t end = stderr_text.find('\n', guard);
        const std::string line = stderr_text.substr(
            start == std::string::npos ? 0 : start + 1,
            end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1));
        return "the heap was corrupted before this call; the write that did it: " + line + "\n";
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
    const plughost::ChildEnding ending = plughost::run_in_child(
        [&]() {
            const CheckResult result = run();
            return std::to_string(static_cast<int>(result.verdict)) + "\n" + result.detail;
        },
        options);
    stderr_text = ending.stderr_text;
    if (ending.kind == plughost::ChildEnding::Kind::Finished) {
        const size_t newline = ending.answer.find('\n');
        CheckResult result;
        result.verdict = static_cast<Verdict>(std::atoi(ending.answer.substr(0, newline).c_str()));
        result.detail = ending.answer.substr(newline + 1);
        return result;
    }
    CheckResult crashed;
    crashed.verdict = ending.kind == plughost::ChildEnding::Kind::Breach ? Verdict::Failed : Verdict::Crashed;
    crashed.detail = ending.describe() + "\n";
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

void PrintResult(std::ostream& out, const CheckDef& check, const CheckResult& result, const ValidateOptions& options) {
    char head[160];
    std::snprintf(head, sizeof head, "  %-8s %-20s %s\n", VerdictName(result.verdict), check.name, check.description);
    out << head;
    if (result.verdict == Verdict::Passed) {
        return;
    }
    std::istringstream lines(result.detail);
    std::string line;
    while (std::getline(lines, line)) {
        out << "           " << line << '\n';
    }
    if ((result.verdict == Verdict::Failed || result.verdict == Verdict::Crashed) && FindCheck(check.name) != nullptr) {
        out << "           reproduce: plughost validate " << options.plugin_path << " --only " << check.name
            << " --seed " << options.seed << " --strictness " << options.strictness;
        if (options.contract) out << " --contract " << options.contract->path;
        out << '\n';
    }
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
            out << "plughost validate " << options.plugin_path << ": seed " << options.seed << ", strictness "
                << options.strictness << '\n';
            out << "plug-in\n";
            PrintResult(out, load, loaded, options);
            out << "0 passed, 1 failed, 0 skipped" << (loaded.verdict == Verdict::Crashed ? " (1 crashed)" : "")
                << '\n';
            out.flush();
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
    out << "plughost validate " << options.plugin_path << ": seed " << options.seed << ", strictness "
        << options.strictness << '\n';
    out << ContractReportLine(options.contract.get(), options.contract_looked_for) << '\n';

    int passed = 0, failed = 0, skipped = 0, crashed = 0;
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
            }
            if (options.verbose && !stderr_text.empty()) {
                result.detail += "stderr:\n" + stderr_text;
            }
        }
        switch (result.verdict) {
            case Verdict::Passed:
                ++passed;
                break;
            case Verdict::Skipped:
            case Verdict::Warning:
                ++skipped;
                break;
            case Verdict::Failed:
                ++failed;
                break;
            case Verdict::Crashed:
                ++crashed;
                break;
        }
        PrintResult(out, check, result, options);
    };

    bool any_plugin_check = false;
    for (const CheckDef& check : Checks()) {
        if (check.per_plugin && selected(check)) {
            if (!any_plugin_check) {
                out << "plug-in\n";
                any_plugin_check = true;
            }
            run_one(check, -1);
        }
    }
    for (const sehost::ModuleInfo& module : library->modules()) {
        out << "module " << module.index << ": " << Quote(module.name) << " (id " << Quote(module.id) << ")\n";
        for (const CheckDef& check : Checks()) {
            if (!check.per_plugin && selected(check)) {
                run_one(check, module.index);
            }
        }
    }
    out << passed << " passed, " << failed + crashed << " failed, " << skipped << " skipped";
    if (crashed > 0) {
        out << " (" << crashed << " crashed)";
    }
    out << '\n';
    out.flush();
    return failed + crashed == 0 ? 0 : 1;
}

}  // namespace sevalidate
