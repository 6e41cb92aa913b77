/*
 * Runs work in a forked child and turns how it ended into a ChildEnding. The child sends one
 * tagged message through a pipe. The parent reads it as it comes, polls for the child's end, and
 * kills the child at the deadline or on SIGINT, SIGTERM or SIGHUP. A shared page lets the host
 * core name the call under way, and stderr may be captured in a temporary file. After a failure or
 * interrupt, temporaries named for the child's pid are removed and the held signal is raised;
 * without fork the work runs in place.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "errors.h"
#include "sehost/host.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/mman.h>
#  include <sys/wait.h>
#  include <time.h>
#  include <unistd.h>
#endif

namespace plughost {

const char* exit_status_help() {
    return "Exit status: 0 done; 1 validation failed (or an internal error); 2 bad input, or a plug-in that "
           "breaks the binary contract; 3 the plug-in crashed; 4 the plug-in did not return within the time "
           "allowed; 5 the plug-in ended the process before its work was done.";
}

// `call` is added only for a crash, timeout or early end: Crashed with signal 11 in "process"
// gives "crashed (signal 11) in process".
std::string ChildEnding::describe() const {
    const std::string in_call = call.empty() ? std::string() : " in " + call;
    switch (kind) {
        case Kind::Crashed:
            return "crashed (signal " + std::to_string(signal) + ")" + in_call;
        case Kind::TimedOut:
            return "did not return within " + std::to_string(timeout_seconds) + " s" + in_call;
        case Kind::EndedEarly:
            return "exited (status " + std::to_string(exit_status) + ")" + in_call + " before finishing";
        case Kind::Breach:
            return "contract breach: " + message;
        case Kind::Threw:
            return message;
        case Kind::Finished:
            break;
    }
    return "finished";
}

// A Threw ending gives kExitBadInput only when the child threw InputError or HostError, else 1;
// Finished gives 0.
int ChildEnding::exit_status_code() const {
    switch (kind) {
        case Kind::Crashed:
            return kExitCrashed;
        case Kind::TimedOut:
            return kExitTimedOut;
        case Kind::EndedEarly:
            return kExitEndedEarly;
        case Kind::Breach:
            return kExitBadInput;
        case Kind::Threw:
            return bad_input ? kExitBadInput : 1;
        case Kind::Finished:
            break;
    }
    return 0;
}

namespace {

// What the child sends its parent through the pipe, as the first byte of the only message it writes.
constexpr char kTagFinished = 'F';
constexpr char kTagThrewBadInput = 'I';
constexpr char kTagThrewOther = 'E';
constexpr char kTagBreach = 'B';

// Size of the shared label page, which bounds the call name the host core can write.
constexpr size_t kCallLabelSize = 256;

// Inside a child: where a contract breach is reported (-1 outside).
int g_report_fd = -1;

}  // namespace

}  // namespace plughost

#if !defined(_WIN32)

namespace plughost {
namespace {

// Retries on EINTR and after short writes; stops silently on any other error or a zero-byte write.
void WriteAll(int fd, const std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

// Inside a child, sends a 'B' message and exits with 0, so the parent tells a breach from a crash
// by its tag; outside one, prints it and exits with kExitBadInput.
void ContractBreachHandler(const char* what) {
    std::fflush(stdout);
    if (g_report_fd >= 0) {
        WriteAll(g_report_fd, std::string(1, kTagBreach) + what);
        _exit(0);
    }
    std::fprintf(stderr, "plughost: contract breach: %s\n", what);
    std::fflush(stderr);
    _exit(kExitBadInput);
}

// Signals that end plughost while it waits for a child: the child is killed and its temporaries removed
// first, then the signal takes its ordinary course.
volatile std::sig_atomic_t g_interrupted = 0;
// Only stores the signal number; the waiting loop acts on it.
void NoteInterrupt(int signal) { g_interrupted = signal; }

class InterruptGuard {
public:
    // sa_flags stays 0, so there is no SA_RESTART and a blocking call may fail with EINTR; the
    // previous actions are restored by the destructor.
    InterruptGuard() {
        struct sigaction action {};
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        g_interrupted = 0;
        for (size_t i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &action, &m_saved[i]);
    }
    ~InterruptGuard() {
        for (size_t i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &m_saved[i], nullptr);
    }
    // Raises the signal that arrived, if any, with the handlers plughost had before.
    static void pass_on() {
        if (g_interrupted != 0) {
            const int signal = g_interrupted;
            g_interrupted = 0;
            // Reset to SIG_DFL first, so the raised signal takes the default action rather than
            // reaching NoteInterrupt again.
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
    }

private:
    static constexpr size_t kSignals = 3;
    static constexpr int kSignalList[kSignals] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_saved[kSignals];
};

double Seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Output files lie in the output folder or in folders a patch names below it; this deep is far enough,
// and keeps the search short when the output folder is a large tree such as a home folder.
constexpr int kMaxTemporaryDepth = 8;

// Removes files named "." plus at least one character plus ".plughost-<pid>.tmp", at most
// kMaxTemporaryDepth levels down. Folders it cannot read are skipped, an iteration error ends the
// search, and failed removals are ignored. For child 4321, ".a.plughost-4321.tmp" matches, but
// ".plughost-4321.tmp" does not.
void RemoveTemporaries(const std::string& folder, pid_t child) {
    namespace fs = std::filesystem;
    const std::string suffix = ".plughost-" + std::to_string(child) + ".tmp";
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        if (it.depth() >= kMaxTemporaryDepth) it.disable_recursion_pending();
        const std::string name = it->path().filename().string();
        if (name.size() > suffix.size() + 1 && name[0] == '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// The child wrote through a duplicate sharing the file offset, so the file is rewound before
// reading; null gives an empty string.
std::string ReadFile(std::FILE* file) {
    std::string text;
    if (file == nullptr) return text;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// The page the host core writes call names into, shared between parent and child.
class SharedLabel {
public:
    // Mapped shared before fork, so the child's writes are seen by the parent; if mapping fails,
    // the label stays empty.
    SharedLabel() {
        void* page = mmap(nullptr, kCallLabelSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_page = page == MAP_FAILED ? nullptr : static_cast<char*>(page);
    }
    ~SharedLabel() {
        if (m_page != nullptr) munmap(m_page, kCallLabelSize);
    }
    char* page() { return m_page; }
    std::string text() const {
        if (m_page == nullptr) return std::string();
        return std::string(m_page, strnlen(m_page, kCallLabelSize));
    }

private:
    char* m_page = nullptr;
};

// Runs in the child: stderr goes to the capture file, the label page goes to the host core, and
// breaches are reported on the pipe. The answer or the exception text is sent as one message led
// by a tag. InputError and HostError count as bad input.
[[noreturn]] void RunChild(const std::function<std::string()>& work, int report_fd, std::FILE* errors,
                           char* label_page) {
    if (errors != nullptr) dup2(fileno(errors), 2);
    if (label_page != nullptr) sehost::set_call_label_buffer(label_page, kCallLabelSize);
    g_report_fd = report_fd;
    std::string message;
    try {
        message = kTagFinished + work();
    } catch (const InputError& e) {
        message = kTagThrewBadInput + std::string(e.what());
    } catch (const sehost::HostError& e) {
        message = kTagThrewBadInput + std::string(e.what());
    } catch (const std::exception& e) {
        message = kTagThrewOther + std::string(e.what());
    }
    if (label_page != nullptr) sehost::set_call_label_buffer(nullptr, 0);
    // _exit skips stdio's flush, so buffered output is flushed here first.
    std::fflush(stdout);
    std::fflush(stderr);
    WriteAll(report_fd, message);
    close(report_fd);
    _exit(0);
}

}  // namespace

ChildEnding run_in_child(const std::function<std::string()>& work, const ChildOptions& options) {
    ChildEnding ending;
    ending.timeout_seconds = options.timeout_seconds;
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    // Created before fork so both sides share it; without capture, the child writes to the
    // parent's stderr.
    std::FILE* errors = options.capture_stderr ? std::tmpfile() : nullptr;
    SharedLabel label;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        if (errors != nullptr) std::fclose(errors);
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(report[0]);
        RunChild(work, report[1], errors, label.page());
    }
    close(report[1]);
    // Non-blocking, so each drain takes only what is there and the loop goes back to checking the
    // child.
    fcntl(report[0], F_SETFL, fcntl(report[0], F_GETFL) | O_NONBLOCK);

    // Read the report as it comes (it may be larger than the pipe holds) until the child has ended;
    // the watchdog kills it at the deadline.
    InterruptGuard interrupts;
    const double deadline = options.timeout_seconds > 0 ? Seconds() + options.timeout_seconds : 0.0;
    std::string message;
    int status = 0;
    bool reaped = false, timed_out = false;
    // Each pass drains the pipe. After a reap, one last drain ends the loop. An interrupt or a
    // passed deadline kills and reaps the child. Otherwise poll waits up to 20 ms for more data.
    for (;;) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(report[0], buffer, sizeof buffer);
            if (n <= 0) break;
            message.append(buffer, static_cast<size_t>(n));
        }
        if (reaped) break;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            reaped = true;  // one more read takes what is left in the pipe
            continue;
        }
        if (g_interrupted != 0 || (deadline > 0.0 && Seconds() >= deadline)) {
            // An interrupt is not reported as a timeout; the ending then follows from the message
            // and the SIGKILL status.
            timed_out = g_interrupted == 0;
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            continue;
        }
        pollfd waiting{report[0], POLLIN, 0};
        poll(&waiting, 1, 20);
    }
    close(report[0]);
    ending.call = label.text();
    ending.stderr_text = ReadFile(errors);
    if (errors != nullptr) std::fclose(errors);

    // A timeout comes first, then a breach message (its child exited 0), then a signal. A nonzero
    // exit or no message is an early end, and only a message after exit 0 counts as finished or
    // thrown.
    if (timed_out) {
        ending.kind = ChildEnding::Kind::TimedOut;
    } else if (!message.empty() && message[0] == kTagBreach) {
        ending.kind = ChildEnding::Kind::Breach;
        ending.message = message.substr(1);
    } else if (WIFSIGNALED(status)) {
        ending.kind = ChildEnding::Kind::Crashed;
        ending.signal = WTERMSIG(status);
    } else if (message.empty() || !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        ending.kind = ChildEnding::Kind::EndedEarly;
        ending.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (message[0] == kTagFinished) {
        ending.kind = ChildEnding::Kind::Finished;
        ending.answer = message.substr(1);
    } else {
        ending.kind = ChildEnding::Kind::Threw;
        ending.bad_input = message[0] == kTagThrewBadInput;
        ending.message = message.substr(1);
    }
    // Only a failed or interrupted run with a given folder has its temporaries removed.
    if ((ending.failed() || g_interrupted != 0) && !options.temporaries_folder.empty()) {
        RemoveTemporaries(options.temporaries_folder, child);
    }
    // Raised last, so an interrupt ends plughost only after the child is gone and its temporaries
    // are removed.
    InterruptGuard::pass_on();
    return ending;
}

void install_contract_breach_handler() { sehost::set_contract_breach_handler(ContractBreachHandler); }

}  // namespace plughost

#else  // _WIN32: no fork; the work runs here

namespace plughost {

// Here the work runs in this process, with no timeout or crash isolation, and its exceptions reach
// the caller.
ChildEnding run_in_child(const std::function<std::string()>& work, const ChildOptions& options) {
    ChildEnding ending;
    ending.timeout_seconds = options.timeout_seconds;
    ending.answer = work();
    return ending;
}

void install_contract_breach_handler() {}

}  // namespace plughost

#endif

namespace plughost {

// The child answers "<status>\n<output>". On Finished, the output goes to std::cout and the status
// is parsed back: "0\nok\n" prints "ok\n" and answers 0. Thrown errors are rethrown as HostError
// or runtime_error, and other endings are printed with `subject` and mapped to an exit status.
int run_command_in_child(const std::string& subject, const std::function<int(std::ostream& out)>& work,
                         const ChildOptions& options) {
    const ChildEnding ending = run_in_child(
        [&work]() {
            std::ostringstream out;
            const int status = work(out);
            return std::to_string(status) + "\n" + out.str();
        },
        options);
    switch (ending.kind) {
        case ChildEnding::Kind::Finished: {
            const size_t newline = ending.answer.find('\n');
            std::cout << ending.answer.substr(newline + 1) << std::flush;
            return std::atoi(ending.answer.substr(0, newline).c_str());
        }
        case ChildEnding::Kind::Threw:
            if (ending.bad_input) throw sehost::HostError(ending.message);
            throw std::runtime_error(ending.message);
        default:
            std::fprintf(stderr, "plughost: %s: %s\n", subject.c_str(), ending.describe().c_str());
            return ending.exit_status_code();
    }
}

}  // namespace plughost
