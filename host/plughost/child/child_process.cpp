#include "plughost_child/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"
#include "plughost_child/supervisor.h"
#include "sehost/host.h"
#include "sepatch/text.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <poll.h>
#  include <sched.h>
#  include <sys/mman.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <sys/syscall.h>
#  include <sys/wait.h>
#  include <time.h>
#  include <unistd.h>
#endif

namespace plughost {

using sepatch::without_controls;

const char* exit_status_help() {
    return "Exit status: 0 done; 1 validation failed (or an internal error, or a sandbox that --sandbox require "
           "found missing); 2 bad input, or a plug-in that breaks the binary contract; 3 the plug-in crashed, "
           "started a process or made a system call the sandbox refuses; 4 the plug-in did not return "
           "within the time allowed; 5 the plug-in ended the process before its work was done; 6 the run was "
           "stopped or limited from outside (a stop signal, a resource limit).";
}

std::string ChildEnding::describe() const {
    const std::string in_call = call.empty() ? std::string() : " in " + call;
    switch (kind) {
        case Kind::Crashed:
            return "crashed (signal " + std::to_string(signal) + ")" + in_call;
        case Kind::TimedOut:
            if (overall) {
                char spent[32];
                std::snprintf(spent, sizeof spent, "%.1f", plugin_seconds);
                return "the run did not end within " + std::to_string(timeout_seconds) + " s (" + spent +
                       " s of it inside plug-in calls)" + in_call;
            }
            return "did not return within " + std::to_string(timeout_seconds) + " s" + in_call;
        case Kind::Refused:
            if (message.empty())
                return "the plug-in made a system call outside the sandbox's list" + in_call +
                       "; plug-ins may make only the system calls a sandboxed plug-in needs";
            return "the plug-in tried " + message + in_call + "; " + rule;
        case Kind::EndedEarly:
            return "exited (status " + std::to_string(exit_status) + ")" + in_call + " before finishing";
        case Kind::Breach:
            return "contract breach: " + message;
        case Kind::Forked:
            return "started a process (" + message + ")" + in_call + "; plug-ins may not start processes";
        case Kind::Stopped:
            return "was stopped (signal " + std::to_string(signal) + ")" + in_call +
                   "; a stopped run is ended, not waited for";
        case Kind::Limited:
            return std::string(signal == SIGXCPU ? "reached the CPU time limit (ulimit -t)"
                                                 : "reached the file size limit (ulimit -f)") +
                   in_call;
        case Kind::Threw:
            return message;
        case Kind::Finished:
            break;
    }
    return "finished";
}

int ChildEnding::exit_status_code() const {
    switch (kind) {
        case Kind::Crashed:
        case Kind::Forked:
        case Kind::Refused:
            return kExitCrashed;
        case Kind::Stopped:
        case Kind::Limited:
            return kExitStopped;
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

// Inside a child: where a contract breach is reported (-1 outside).
int g_report_fd = -1;

}  // namespace

}  // namespace plughost

#if !defined(_WIN32)

namespace plughost {
namespace {

int g_terminal_fd = STDERR_FILENO;

void WriteAll(int fd, const std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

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

// The child while one runs, for the handlers below.
SandboxedProcess* volatile g_child = nullptr;

// Far beyond any answer a subcommand sends; a worker that sends more is ended.
constexpr size_t kMaxAnswerBytes = size_t{256} << 20;

// Signals that end plughost while it waits for a child: the child is killed first, then the signal
// takes its ordinary course (the handler plughost had before, which may remove the run's files).
volatile std::sig_atomic_t g_interrupted = 0;
void NoteInterrupt(int signal) { g_interrupted = signal; }

// A stop from the terminal (Ctrl-Z) stops the child with plughost, and a continue continues both; the
// count lets the watcher tell these stops from one that stopped the child alone, and leave the time
// plughost was stopped out of the child's allowance.
volatile std::sig_atomic_t g_suspensions = 0;
void SuspendWithChild(int) {
    const int saved = errno;
    g_suspensions = g_suspensions + 1;
    if (g_child != nullptr) g_child->suspend(true);
    kill(getpid(), SIGSTOP);
    if (g_child != nullptr) g_child->suspend(false);
    g_suspensions = g_suspensions + 1;
    errno = saved;
}

class SignalGuard {
public:
    SignalGuard() {
        struct sigaction action {};
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        g_interrupted = 0;
        for (size_t i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &action, &m_saved[i]);
        struct sigaction suspend {};
        suspend.sa_handler = SuspendWithChild;
        sigemptyset(&suspend.sa_mask);
        suspend.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &suspend, &m_saved_suspend);
    }
    ~SignalGuard() {
        for (size_t i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &m_saved[i], nullptr);
        sigaction(SIGTSTP, &m_saved_suspend, nullptr);
    }

private:
    static constexpr size_t kSignals = 3;
    static constexpr int kSignalList[kSignals] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_saved[kSignals];
    struct sigaction m_saved_suspend;
};

// Raises the signal that interrupted the wait, if any, with the handlers plughost had before.
void PassOnInterrupt() {
    if (g_interrupted != 0) {
        const int signal = g_interrupted;
        g_interrupted = 0;
        std::raise(signal);
        // A handler that returned: the process was not meant to end by it.
    }
}

double Seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a child prints, kept within a bound: the first part and the last (where a crash report ends up).
class OutputKeeper {
public:
    void add(const char* data, size_t size) {
        m_total += size;
        const size_t to_head = std::min(size, kHeadBytes - std::min(kHeadBytes, m_head.size()));
        m_head.append(data, to_head);
        data += to_head;
        size -= to_head;
        if (size == 0) return;
        m_tail.append(data, size);
        if (m_tail.size() > 2 * kTailBytes) m_tail.erase(0, m_tail.size() - kTailBytes);
    }
    std::string text() const {
        std::string tail = m_tail.size() > kTailBytes ? m_tail.substr(m_tail.size() - kTailBytes) : m_tail;
        const uint64_t cut = m_total - m_head.size() - tail.size();
        if (cut == 0) return m_head + tail;
        // The cut falls on line ends, so that no half line is shown.
        std::string head = m_head;
        const size_t head_end = head.rfind('\n');
        if (head_end != std::string::npos) head.resize(head_end + 1);
        const size_t tail_start = tail.find('\n');
        if (tail_start != std::string::npos) tail.erase(0, tail_start + 1);
        if (!head.empty() && head.back() != '\n') head += '\n';
        return head + "... more output cut (" + std::to_string(m_total - head.size() - tail.size()) + " bytes)\n" +
               tail;
    }

private:
    static constexpr size_t kHeadBytes = 16 * 1024;
    static constexpr size_t kTailBytes = 8 * 1024;
    std::string m_head, m_tail;
    uint64_t m_total = 0;
};

// Reads what is there without waiting; answers false once the other end is closed.
bool Drain(int fd, const std::function<void(const char*, size_t)>& take) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            take(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// A pipe whose ends close with it.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        close_write();
        if (read >= 0) close(read);
    }
    void close_write() {
        if (write >= 0) close(write);
        write = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// In the worker, confined: runs the work and sends its one report.
[[noreturn]] void RunWork(const std::function<std::string()>& work, int report_fd, int progress_fd) {
    g_terminal_fd = progress_fd;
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
    std::fflush(stdout);
    std::fflush(stderr);
    WriteAll(report_fd, message);
    close(report_fd);
    _exit(0);
}

// The progress bar's bytes, passed to plughost's stderr (a terminal): printable ASCII, carriage returns
// and the one control sequence the bar uses (erase the line); a worker cannot send the terminal anything
// else.
void RelayProgress(const char* data, size_t size) {
    std::string shown;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n') {
            shown += static_cast<char>(c);
        } else if (c == 0x1B && i + 2 < size && data[i + 1] == '[' && data[i + 2] == 'K') {
            shown += "\033[K";
            i += 2;
        }
    }
    WriteAll(STDERR_FILENO, shown);
}

// Whether the child's processor time, as wait4 answered it, reached the limit it inherited (ulimit -t).
bool ReachedCpuLimit(double used) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    // The times wait4 answers are sampled at the scheduler's tick and fall short of what the kernel
    // compares with the limit; a SIGKILL this close to it is the limit's.
    const double allowed = static_cast<double>(limit.rlim_cur);
    return used >= 0.9 * allowed - 0.1;
}

void ShowOutput(const std::string& label, const std::string& text) {
    if (text.empty()) return;
    std::string shown = "plughost: " + label + ": output of the plug-in:\n";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = without_controls(text.substr(start, end - start));
        shown += "  | " + line + "\n";
        start = end + 1;
    }
    std::fflush(stderr);
    WriteAll(STDERR_FILENO, shown);
}

}  // namespace

bool ended_by_refused_call(int refused_call, int worker_status, ChildEnding& ending) {
    if (refused_call >= 0 && starts_a_process(refused_call)) {
        ending.kind = ChildEnding::Kind::Forked;
        const std::string name = system_call_name(refused_call);
        ending.message = name.rfind("exec", 0) == 0 ? "exec" : name;
        return true;
    }
    if (refused_call < 0 && !(WIFSIGNALED(worker_status) && WTERMSIG(worker_status) == SIGSYS)) return false;
    ending.kind = ChildEnding::Kind::Refused;
    if (refused_call >= 0) {
        ending.message = system_call_name(refused_call);
        ending.rule = system_call_rule(refused_call);
    }
    return true;
}

bool ended_by_signal(int worker_status, double worker_cpu_seconds, ChildEnding& ending) {
    if (!WIFSIGNALED(worker_status)) return false;
    const int signal = WTERMSIG(worker_status);
    if (signal == SIGXCPU || signal == SIGXFSZ) {
        ending.kind = ChildEnding::Kind::Limited;
        ending.signal = signal;
    } else if (signal == SIGKILL && ReachedCpuLimit(worker_cpu_seconds)) {
        ending.kind = ChildEnding::Kind::Limited;
        ending.signal = SIGXCPU;
    } else {
        ending.kind = ChildEnding::Kind::Crashed;
        ending.signal = signal;
    }
    return true;
}

int terminal_stderr_fd() { return g_terminal_fd; }

ChildEnding run_in_child(const std::function<std::string()>& work, const ChildOptions& options) {
    ChildEnding ending;
    ending.timeout_seconds = options.timeout_seconds;
    // Three channels from the worker: its one report, what it prints, and its progress bar (passed on to
    // the terminal filtered, since the worker never holds the terminal itself).
    Pipe report, output, progress;
    const bool relay_progress = isatty(STDERR_FILENO) == 1;
    std::optional<SignalGuard> signals(std::in_place);
    // A stop from the terminal waits until the child is known, so that it stops the child too.
    sigset_t stop_blocked, unblocked;
    sigemptyset(&stop_blocked);
    sigaddset(&stop_blocked, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop_blocked, &unblocked);
    std::optional<SandboxedProcess> child;
    try {
        child.emplace(options.sandbox, output.write, std::vector<int>{report.write, progress.write},
                      [&work, relay_progress](const std::vector<int>& fds, SupervisorPage&) {
                          RunWork(work, fds[0], relay_progress ? fds[1] : -1);
                      });
    } catch (...) {
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        throw;
    }
    g_child = &*child;
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    for (Pipe* pipe : {&report, &output, &progress}) pipe->close_write();
    for (int fd : {report.read, output.read, progress.read}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Read the report and the output as they come (either may be larger than a pipe holds) until the
    // child has ended; the watchdog ends it when the plug-in's calls have taken the time allowed, or when
    // the run as a whole has taken far longer (the host's work is not the plug-in's, but a plug-in must
    // not keep the run alive by claiming it is not in a call).
    const double timeout = options.timeout_seconds;
    const double overall =
        timeout > 0 ? timeout + std::max(timeout, static_cast<double>(options.host_allowance_seconds)) : 0.0;
    const double started = Seconds();
    double excused = 0.0;  // time plughost itself stood stopped (Ctrl-Z)
    std::string message;
    bool oversized = false;
    OutputKeeper printed;
    const auto take_report = [&](const char* data, size_t size) {
        if (message.size() + size > kMaxAnswerBytes) {
            oversized = true;
            return;
        }
        message.append(data, size);
    };
    const auto take_output = [&](const char* data, size_t size) { printed.add(data, size); };
    const auto take_progress = [&](const char* data, size_t size) { RelayProgress(data, size); };
    bool timed_out = false, timed_out_overall = false;
    int stop_signal = 0;
    int suspensions = g_suspensions;
    double last = Seconds();
    for (;;) {
        Drain(report.read, take_report);
        Drain(output.read, take_output);
        Drain(progress.read, take_progress);
        if (child->ended()) break;
        const double now = Seconds();
        if (g_suspensions != suspensions) {
            // plughost was stopped: the time it stood still is not the plug-in's.
            excused += now - last;
            suspensions = g_suspensions;
        }
        last = now;
        if ((g_suspensions & 1) == 0) stop_signal = child->stopped_by();
        const bool plugin_late = timeout > 0 && child->plugin_seconds() - excused >= timeout;
        const bool run_late = overall > 0 && now - started - excused >= overall;
        if (g_interrupted != 0 || plugin_late || run_late || stop_signal != 0 || oversized) {
            timed_out = g_interrupted == 0 && stop_signal == 0 && !oversized && (plugin_late || run_late);
            timed_out_overall = timed_out && !plugin_late;
            child->kill();
            break;
        }
        pollfd waiting[4] = {{report.read, POLLIN, 0},
                             {output.read, POLLIN, 0},
                             {progress.read, POLLIN, 0},
                             {child->pidfd(), POLLIN, 0}};
        poll(waiting, child->pidfd() >= 0 ? 4 : 3, 20);
    }
    g_child = nullptr;
    Drain(report.read, take_report);
    Drain(output.read, take_output);
    ending.call = without_controls(child->call_label());
    ending.stderr_text = printed.text();
    ending.plugin_seconds = child->plugin_seconds();
    const int status = child->worker_status();
    const int refused = child->refused_call();
    const std::string setup_failure = child->setup_failure();
    if (!setup_failure.empty()) {
        if (sandbox_required())
            throw SandboxError("sandbox: " + setup_failure +
                               "; --sandbox require (or PLUGHOST_SANDBOX=require) refuses to run without it");
        static bool said = false;
        if (!said) std::fprintf(stderr, "plughost: sandbox: %s\n", without_controls(setup_failure).c_str());
        said = true;
    }

    if (ended_by_refused_call(refused, status, ending)) {
    } else if (oversized) {
        ending.kind = ChildEnding::Kind::Threw;
        ending.message =
            "the process running the plug-in answered more than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB";
    } else if (timed_out) {
        ending.kind = ChildEnding::Kind::TimedOut;
        ending.overall = timed_out_overall;
        if (timed_out_overall) ending.timeout_seconds = static_cast<unsigned>(overall);
    } else if (stop_signal != 0) {
        ending.kind = ChildEnding::Kind::Stopped;
        ending.signal = stop_signal;
    } else if (!message.empty() && message[0] == kTagBreach) {
        ending.kind = ChildEnding::Kind::Breach;
        ending.message = message.substr(1);
    } else if (ended_by_signal(status, child->worker_cpu_seconds(), ending)) {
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
    child.reset();
    if (!options.capture_stderr) ShowOutput(options.output_label, ending.stderr_text);
    signals.reset();
    PassOnInterrupt();
    return ending;
}

void install_contract_breach_handler() { sehost::set_contract_breach_handler(ContractBreachHandler); }

}  // namespace plughost

#else  // _WIN32: no fork; the work runs here

namespace plughost {

ChildEnding run_in_child(const std::function<std::string()>& work, const ChildOptions& options) {
    ChildEnding ending;
    ending.timeout_seconds = options.timeout_seconds;
    ending.answer = work();
    return ending;
}

int terminal_stderr_fd() { return 2; }

void install_contract_breach_handler() {}

}  // namespace plughost

#endif

namespace plughost {

int run_command_in_child(const std::string& subject, const std::function<int(std::ostream& out)>& work,
                         const ChildOptions& options) {
    ChildOptions labelled = options;
    if (labelled.output_label.empty()) labelled.output_label = subject;
    const ChildEnding ending = run_in_child(
        [&work]() {
            std::ostringstream out;
            const int status = work(out);
            return std::to_string(status) + "\n" + out.str();
        },
        labelled);
    if (ending.kind != ChildEnding::Kind::Finished) return report_ending(subject, ending);
    const size_t newline = ending.answer.find('\n');
    std::cout << without_controls(ending.answer.substr(newline + 1)) << std::flush;
    return std::atoi(ending.answer.substr(0, newline).c_str());
}

int report_ending(const std::string& subject, const ChildEnding& ending) {
    if (ending.kind == ChildEnding::Kind::Threw) {
        if (ending.bad_input) throw sehost::HostError(ending.message);
        throw std::runtime_error(ending.message);
    }
    std::fprintf(stderr, "plughost: %s: %s\n", subject.c_str(), without_controls(ending.describe()).c_str());
    return ending.exit_status_code();
}

}  // namespace plughost
