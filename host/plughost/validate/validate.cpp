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
#include "plughost_child/sandbox.h"
#include "sepatch/text.h"
#include "sevalidate/checks.h"
#include "sevalidate/input_signal.h"
#include "sevalidate/report.h"

namespace sevalidate {

namespace {

struct ModuleHeading;
int RunChecks(const std::vector<ModuleHeading>& modules,
              const std::function<std::shared_ptr<sehost::PluginLibrary>()>& library_here,
              const std::string& plugin_file, const ValidateOptions& options, std::ostream& out);

void CheckNames(const ValidateOptions& options) {
    for (const std::string& name : options.only) {
        if (FindCheck(name) == nullptr) {
            throw std::invalid_argument("no check named '" + name + "' (plughost validate --list names them)");
        }
    }
}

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

unsigned TimeoutSeconds(const ValidateOptions& options) {
    return options.timeout_seconds > 0 ? options.timeout_seconds : DefaultCheckTimeout(options.strictness);
}

// What a check's process may read: the plug-in's folder (`plugin_file` as found) and the contract file.
plughost::SandboxPolicy Sandbox(const ValidateOptions& options, const std::string& plugin_file) {
    plughost::SandboxPolicy policy;
    policy.readable = plughost::plugin_read_paths(plugin_file, {});
    if (options.contract) policy.readable.push_back(options.contract->path);
    return policy;
}

// Runs `work` in a sandboxed child process: a crash, a sanitizer report, a hang or an exit ends only the
// child. The child's stderr is kept, for framework check reports and for the report of a crash.
plughost::ChildEnding RunInChild(const std::function<std::string()>& work, const ValidateOptions& validate_options,
                                 const std::string& plugin_file) {
    plughost::ChildOptions options;
    options.timeout_seconds = TimeoutSeconds(validate_options);
    options.capture_stderr = true;
    options.sandbox = Sandbox(validate_options, plugin_file);
    return plughost::run_in_child(work, options);
}

// A child that did not finish, as a check's result.
CheckResult EndingResult(const plughost::ChildEnding& ending, const std::string& stderr_text) {
    CheckResult crashed;
    crashed.verdict = ending.kind == plughost::ChildEnding::Kind::Breach ? Verdict::Failed : Verdict::Crashed;
    crashed.detail = sepatch::without_controls(ending.describe()) + "\n";
    crashed.cause = CrashCause(sepatch::without_controls(ending.describe()), stderr_text);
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

// Runs the check in a child process (RunInChild).
CheckResult RunIsolated(const std::function<CheckResult()>& run, const ValidateOptions& validate_options,
                        const std::string& plugin_file, std::string& stderr_text) {
    const plughost::ChildEnding ending =
        RunInChild([&]() { return EncodeResult(run()); }, validate_options, plugin_file);
    stderr_text = ending.stderr_text;
    // The child's claim: a verdict the report knows, else the check is taken as failed.
    if (ending.kind == plughost::ChildEnding::Kind::Finished) return DecodeResult(ending.answer);
    return EndingResult(ending, stderr_text);
}

// What the report heads each module's checks with; the validator learns it from a sandboxed process,
// never by loading the plug-in itself.
struct ModuleHeading {
    int index = 0;
    std::string name, id;
};

// A text in an answer: its length, a colon, its bytes.
std::string Field(const std::string& text) { return std::to_string(text.size()) + ":" + text; }
bool ReadField(const std::string& answer, size_t& at, std::string& text) {
    constexpr size_t kLongest = 1u << 20;
    const size_t colon = answer.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 8) return false;
    const std::string digits = answer.substr(at, colon - at);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const size_t size = std::stoul(digits);
    if (size > kLongest || size > answer.size() - colon - 1) return false;
    text = answer.substr(colon + 1, size);
    at = colon + 1 + size;
    return true;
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
    if (!options.isolate) return RunValidate(sehost::PluginLibrary::Load(path), options, out);
    CheckNames(options);
    // The plug-in is loaded only in sandboxed children: one that answers the module headings (or why the
    // file is not a plug-in, or where the contract does not fit), then one per check. A plug-in that
    // crashes, hangs or exits while it is enumerated fails "load" instead of ending the validator.
    const std::shared_ptr<const ContractFile> contract = options.contract;
    const plughost::ChildEnding loaded = RunInChild(
        [&path, contract]() -> std::string {
            std::shared_ptr<sehost::PluginLibrary> library;
            try {
                library = sehost::PluginLibrary::Load(path);
                UseContract(contract.get(), library->modules());
            } catch (const sehost::HostError& e) {
                return "H" + Field(e.what());
            } catch (const ContractMismatch& e) {
                return "M" + Field(e.place()) + Field(e.what());
            }
            std::string answer = "L";
            // The report shows the start of a long name or id (a check says how long it is).
            constexpr size_t kHeadingBytes = 4096;
            for (const sehost::ModuleInfo& module : library->modules())
                answer += Field(std::to_string(module.index)) + Field(module.name.substr(0, kHeadingBytes)) +
                          Field(module.id.substr(0, kHeadingBytes));
            return answer;
        },
        options, path);
    if (loaded.kind != plughost::ChildEnding::Kind::Finished) {
        if (loaded.kind == plughost::ChildEnding::Kind::Threw) throw std::runtime_error(loaded.message);
        const CheckDef load{"load", "the plug-in loads and its modules and pins can be enumerated", 1, true, nullptr};
        const CheckResult result = EndingResult(loaded, loaded.stderr_text);
        Report own(&out);
        Report& report = options.report != nullptr ? *options.report : own;
        report.Begin(options.plugin_path, options.seed, options.strictness, options.warnings_as_errors);
        report.Add(Outcome(load, -1, result, options));
        report.End();
        return 1;
    }
    const std::string& answer = loaded.answer;
    size_t at = 1;
    std::string first, second;
    if (answer.rfind("H", 0) == 0 && ReadField(answer, at, first)) throw sehost::HostError(first);
    if (answer.rfind("M", 0) == 0 && ReadField(answer, at, first) && ReadField(answer, at, second))
        throw ContractMismatch(first, second);
    if (answer.rfind("L", 0) != 0) throw std::runtime_error("the plug-in's loading process answered nothing usable");
    std::vector<ModuleHeading> modules;
    while (at < answer.size()) {
        ModuleHeading module;
        std::string index;
        if (!ReadField(answer, at, index) || !ReadField(answer, at, module.name) || !ReadField(answer, at, module.id) ||
            index.empty() || index.size() > 6 || index.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("the plug-in's loading process answered a damaged module list");
        module.index = std::stoi(index);
        modules.push_back(std::move(module));
    }
    return RunChecks(
        modules,
        [&path, contract]() {
            std::shared_ptr<sehost::PluginLibrary> library = sehost::PluginLibrary::Load(path);
            UseContract(contract.get(), library->modules());
            return library;
        },
        path, options, out);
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
    CheckNames(options);
    UseContract(options.contract.get(), library->modules());
    std::vector<ModuleHeading> modules;
    for (const sehost::ModuleInfo& module : library->modules())
        modules.push_back({module.index, module.name, module.id});
    return RunChecks(
        modules, [library]() { return library; }, options.plugin_path, options, out);
}

namespace {

int RunChecks(const std::vector<ModuleHeading>& modules,
              const std::function<std::shared_ptr<sehost::PluginLibrary>()>& library_here,
              const std::string& plugin_file, const ValidateOptions& options, std::ostream& out) {
    auto selected = [&](const CheckDef& check) {
        if (options.only.empty()) {
            return true;
        }
        for (const std::string& name : options.only) {
            if (name == check.name) return true;
        }
        return false;
    };
    Report own(&out);
    Report& report = options.report != nullptr ? *options.report : own;
    report.Begin(options.plugin_path, options.seed, options.strictness, options.warnings_as_errors);
    report.Note(ContractReportLine(options.contract.get(), options.contract_looked_for));

    auto run_one = [&](const CheckDef& check, int module_index) {
        CheckResult result;
        if (check.strictness > options.strictness) {
            result = CheckResult::Skip("runs from strictness " + std::to_string(check.strictness));
        } else {
            // In the check's own process where isolated: the plug-in is loaded there.
            const auto run = [&]() {
                CheckContext ctx;
                ctx.library = library_here();
                ctx.module_index = module_index;
                ctx.seed = CheckSeed(options.seed, check.name, module_index);
                ctx.strictness = options.strictness;
                return RunGuarded(check, ctx);
            };
            std::string stderr_text;
            result = options.isolate ? RunIsolated(run, options, plugin_file, stderr_text) : run();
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
    for (const ModuleHeading& module : modules) {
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

}  // namespace

}  // namespace sevalidate
