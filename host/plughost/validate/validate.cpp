#include "validate.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "checks.h"
#include "input_signal.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#if !defined(_WIN32)

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Runs the check in a child process: a crash, a sanitizer report or a hang ends only the child. The
// child's stderr is kept, for framework check reports and for the report of a crash.
CheckResult RunIsolated(const CheckDef& check, const CheckContext& ctx, unsigned timeout_seconds, std::string& stderr_text) {
    int result_pipe[2];
    if (pipe(result_pipe) != 0) {
        return RunGuarded(check, ctx);
    }
    std::FILE* errors = std::tmpfile();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(result_pipe[0]);
        close(result_pipe[1]);
        if (errors) std::fclose(errors);
        return RunGuarded(check, ctx);
    }
    if (child == 0) {
        close(result_pipe[0]);
        if (errors != nullptr) {
            dup2(fileno(errors), 2);
        }
        alarm(timeout_seconds);
        const CheckResult result = RunGuarded(check, ctx);
        std::fflush(stderr);
        const std::string message = std::to_string(static_cast<int>(result.verdict)) + "\n" + result.detail;
        size_t written = 0;
        while (written < message.size()) {
            const ssize_t n = write(result_pipe[1], message.data() + written, message.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<size_t>(n);
        }
        close(result_pipe[1]);
        _exit(0);
    }
    close(result_pipe[1]);
    const std::string message = ReadAll(result_pipe[0]);
    close(result_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (errors != nullptr) {
        std::fflush(errors);
        std::rewind(errors);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, errors)) > 0) {
            stderr_text.append(buffer, n);
        }
        std::fclose(errors);
    }
    const bool exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const size_t newline = message.find('\n');
    if (!exited_cleanly || newline == std::string::npos) {
        CheckResult crashed;
        crashed.verdict = Verdict::Crashed;
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            crashed.detail = signal == SIGALRM ? "no answer within " + std::to_string(timeout_seconds) + " s\n"
                                               : std::string("signal ") + std::to_string(signal) + " (" +
                                                     strsignal(signal) + ")\n";
        } else {
            crashed.detail = "the check's process ended with status " + std::to_string(WEXITSTATUS(status)) + "\n";
        }
        if (!stderr_text.empty()) {
            crashed.detail += "last lines on stderr:\n" + Tail(stderr_text, 12);
            if (crashed.detail.back() != '\n') crashed.detail += '\n';
        }
        return crashed;
    }
    CheckResult result;
    result.verdict = static_cast<Verdict>(std::atoi(message.substr(0, newline).c_str()));
    result.detail = message.substr(newline + 1);
    return result;
}

#endif

uint64_t HashName(const std::string& name) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    return hash;
}

std::string Quote(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return "\"" + (end == std::string::npos ? std::string() : text.substr(0, end + 1)) + "\"";
}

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
#if !defined(_WIN32)
    if (options.isolate) {
        CheckDef load{"load", "the plug-in loads and its modules and pins can be enumerated", 1, true,
                      [](const CheckContext&) { return CheckResult::Pass(); }};
        std::FILE* errors = std::tmpfile();
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            if (errors != nullptr) {
                dup2(fileno(errors), 2);
            }
            alarm(options.timeout_seconds);
            int status = 0;
            try {
                sehost::PluginLibrary::Load(path);
            } catch (const std::exception&) {
                status = 3;  // not a plug-in: the parent's own load reports why
            }
            _exit(status);
        }
        int status = 0;
        if (child > 0) {
            waitpid(child, &status, 0);
        }
        std::string stderr_text;
        if (errors != nullptr) {
            std::rewind(errors);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, errors)) > 0) {
                stderr_text.append(buffer, n);
            }
            std::fclose(errors);
        }
        if (child > 0 && !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))) {
            CheckResult crashed;
            crashed.verdict = Verdict::Crashed;
            crashed.detail = WIFSIGNALED(status) ? std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                                       strsignal(WTERMSIG(status)) + ") while loading\n"
                                                 : "the loading process ended with status " +
                                                       std::to_string(WEXITSTATUS(status)) + "\n";
            if (!stderr_text.empty()) {
                crashed.detail += "last lines on stderr:\n" + Tail(stderr_text, 12);
                if (crashed.detail.back() != '\n') crashed.detail += '\n';
            }
            out << "plughost validate " << options.plugin_path << ": seed " << options.seed << ", strictness "
                << options.strictness << '\n';
            out << "plug-in\n";
            PrintResult(out, load, crashed, options);
            out << "0 passed, 1 failed, 0 skipped (1 crashed)\n";
            out.flush();
            return 1;
        }
    }
#endif
    return RunValidate(sehost::PluginLibrary::Load(path), options, out);
}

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
#if !defined(_WIN32)
            result = options.isolate ? RunIsolated(check, ctx, options.timeout_seconds, stderr_text) : RunGuarded(check, ctx);
#else
            result = RunGuarded(check, ctx);
#endif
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
            case Verdict::Passed: ++passed; break;
            case Verdict::Skipped:
            case Verdict::Warning: ++skipped; break;
            case Verdict::Failed: ++failed; break;
            case Verdict::Crashed: ++crashed; break;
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
