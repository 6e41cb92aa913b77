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
#include "sehost/host.h"
#include "sepatch/text.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <linux/audit.h>
#  include <linux/filter.h>
#  include <linux/seccomp.h>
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
    return "Exit status: 0 done; 1 validation failed (or an internal error); 2 bad input, or a plug-in that "
           "breaks the binary contract; 3 the plug-in crashed or started a process; 4 the plug-in did not return "
           "within the time allowed; 5 the plug-in ended the process before its work was done; 6 the run was "
           "stopped or limited from outside (a stop signal, a resource limit).";
}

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

constexpr size_t kCallLabelSize = 256;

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

// The child's process group while one runs (0 otherwise), for the handlers below.
volatile std::sig_atomic_t g_child_group = 0;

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
    if (g_child_group > 0) kill(-g_child_group, SIGSTOP);
    kill(getpid(), SIGSTOP);
    if (g_child_group > 0) kill(-g_child_group, SIGCONT);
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

// What the parent and the child share: the name of the call under way, which the host core writes,
// and the system call with which a plug-in tried to start a process.
struct SharedState {
    char label[kCallLabelSize];
    volatile std::sig_atomic_t start_call;  // 0: none; otherwise the system call's number + 1
};

class SharedPage {
public:
    SharedPage() {
        void* page = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_state = page == MAP_FAILED ? nullptr : static_cast<SharedState*>(page);
    }
    ~SharedPage() {
        if (m_state != nullptr) munmap(m_state, sizeof(SharedState));
    }
    SharedState* state() { return m_state; }
    std::string label() const {
        if (m_state == nullptr) return std::string();
        return std::string(m_state->label, strnlen(m_state->label, kCallLabelSize));
    }
    int start_call() const { return m_state == nullptr ? 0 : m_state->start_call; }

private:
    SharedState* m_state = nullptr;
};

SharedState* g_shared = nullptr;  // in a child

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

// ---- the child's side

#  if defined(__x86_64__)
#    define PLUGHOST_AUDIT_ARCH AUDIT_ARCH_X86_64
#  elif defined(__i386__)
#    define PLUGHOST_AUDIT_ARCH AUDIT_ARCH_I386
#  elif defined(__aarch64__)
#    define PLUGHOST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#  endif

constexpr int kSeccompSignalCode = 1;  // si_code of a SIGSYS that a seccomp filter raised

void OnStartCall(int, siginfo_t* info, void*) {
    if (g_shared != nullptr) g_shared->start_call = info->si_code == kSeccompSignalCode ? info->si_syscall + 1 : 1;
    kill(getpid(), SIGKILL);
}

// Makes every attempt of this process to start another (fork, vfork, a clone that is not a thread,
// exec) end it with SIGKILL, the system call noted in the shared page. Answers false where the
// kernel or the architecture offers no filter; the process group still bounds what lives on.
bool ForbidNewProcesses() {
#  if defined(PLUGHOST_AUDIT_ARCH)
    struct sigaction action {};
    action.sa_sigaction = OnStartCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);

    std::vector<sock_filter> filter;
    const auto trap = [&] { filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP)); };
    const auto trap_call = [&](uint32_t call) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        trap();
    };
    // System calls of another architecture (int 0x80 on x86-64) would get past the numbers below.
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PLUGHOST_AUDIT_ARCH, 1, 0));
    trap();
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#    if defined(__x86_64__)
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));  // the x32 calls
    trap();
#    endif
#    if defined(__NR_fork)
    trap_call(__NR_fork);
#    endif
#    if defined(__NR_vfork)
    trap_call(__NR_vfork);
#    endif
    trap_call(__NR_execve);
    trap_call(__NR_execveat);
    // clone3 keeps its flags in memory, out of a filter's sight: it is refused as unknown, and the C
    // library falls back on clone for threads.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
    // clone: a thread (CLONE_THREAD in the flags, the first argument's low word) is allowed.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 4));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    trap();
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    sock_fprog program{};
    program.len = static_cast<unsigned short>(filter.size());
    program.filter = filter.data();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#  else
    return false;
#  endif
}

[[noreturn]] void RunChild(const std::function<std::string()>& work, pid_t parent, int report_fd, int output_fd,
                           SharedState* shared) {
    // Ends with plughost, however plughost ends (kill -9 included).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    setpgid(0, 0);
    // The progress bar keeps the terminal; everything else the child prints goes to the parent.
    g_terminal_fd = isatty(STDERR_FILENO) ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    close(output_fd);
    // A background process group touching the terminal would be stopped; a file grown past ulimit -f
    // fails its write (EFBIG) and is reported as a file that cannot be written.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) std::signal(signal, SIG_DFL);

    g_shared = shared;
    if (shared != nullptr) sehost::set_call_label_buffer(shared->label, kCallLabelSize);
    ForbidNewProcesses();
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
    if (shared != nullptr) sehost::set_call_label_buffer(nullptr, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    WriteAll(report_fd, message);
    close(report_fd);
    _exit(0);
}

const char* StartCallName(int call) {
#  if defined(__NR_fork)
    if (call == __NR_fork) return "fork";
#  endif
#  if defined(__NR_vfork)
    if (call == __NR_vfork) return "vfork";
#  endif
    if (call == __NR_execve || call == __NR_execveat) return "exec";
    if (call == __NR_clone) return "clone";
    return "fork";
}

// Whether the process is stopped now (a stop report may come after plughost continued it).
bool StillStopped(pid_t process) {
    const std::string path = "/proc/" + std::to_string(process) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return true;
    char text[512];
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = '\0';
    // The state follows the command name, which ends with the last ')'.
    const char* end = std::strrchr(text, ')');
    return end == nullptr || end[1] == '\0' || end[2] == 'T' || end[2] == 't';
}

// Whether the child's processor time, as wait4 answered it, reached the limit it inherited (ulimit -t).
bool ReachedCpuLimit(const rusage& usage) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // The times wait4 answers are sampled at the scheduler's tick and fall short of what the kernel
    // compares with the limit; a SIGKILL this close to it is the limit's.
    const double allowed = static_cast<double>(limit.rlim_cur);
    return used >= 0.9 * allowed - 0.1;
}

// Kills whatever is left of the child's process group and reaps what of it is plughost's to reap (with
// plughost a subreaper, the orphans of the group). Answers whether anything was left.
bool EndGroup(pid_t group) {
    const bool left = kill(-group, 0) == 0;
    kill(-group, SIGKILL);
    int status;
    while (waitpid(-group, &status, WNOHANG) > 0) {
    }
    return left;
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

int terminal_stderr_fd() { return g_terminal_fd; }

ChildEnding run_in_child(const std::function<std::string()>& work, const ChildOptions& options) {
    ChildEnding ending;
    ending.timeout_seconds = options.timeout_seconds;
    int report[2], output[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // Orphans of the child's group come to plughost to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    SharedPage shared;
    std::optional<SignalGuard> signals(std::in_place);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    // A stop from the terminal waits until the child is known, so that it stops the child too.
    sigset_t stop_blocked, unblocked;
    sigemptyset(&stop_blocked);
    sigaddset(&stop_blocked, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop_blocked, &unblocked);
    const pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        for (int fd : {report[0], report[1], output[0], output[1]}) close(fd);
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(report[0]);
        close(output[0]);
        std::signal(SIGTSTP, SIG_DFL);
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        RunChild(work, parent, report[1], output[1], shared.state());
    }
    setpgid(child, child);
    g_child_group = child;
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    close(report[1]);
    close(output[1]);
    for (int fd : {report[0], output[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Read the report and the output as they come (either may be larger than a pipe holds) until the
    // child has ended; the watchdog kills it at the deadline.
    double deadline = options.timeout_seconds > 0 ? Seconds() + options.timeout_seconds : 0.0;
    std::string message;
    OutputKeeper printed;
    const auto take_report = [&](const char* data, size_t size) { message.append(data, size); };
    const auto take_output = [&](const char* data, size_t size) { printed.add(data, size); };
    int status = 0;
    bool reaped = false, timed_out = false, stopped = false;
    int stop_signal = 0;
    rusage usage{};
    int suspensions = g_suspensions;
    double last = Seconds();
    for (;;) {
        Drain(report[0], take_report);
        Drain(output[0], take_output);
        if (reaped) break;
        const pid_t done = wait4(child, &status, WNOHANG | WUNTRACED, &usage);
        if (done == child && WIFSTOPPED(status)) {
            // A stop plughost made itself (Ctrl-Z) is waited out; a stop of the child alone ends the run.
            if (g_suspensions == suspensions && (g_suspensions & 1) == 0 && StillStopped(child)) {
                stopped = true;
                stop_signal = WSTOPSIG(status);
                kill(-child, SIGKILL);
                while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
            }
            continue;
        }
        if (done == child) {
            reaped = true;  // one more read takes what is left in the pipes
            continue;
        }
        const double now = Seconds();
        if (g_suspensions != suspensions) {
            // plughost was stopped: the time it stood still is not the plug-in's.
            if (deadline > 0.0) deadline += now - last;
            suspensions = g_suspensions;
        }
        last = now;
        if (g_interrupted != 0 || (deadline > 0.0 && now >= deadline)) {
            timed_out = g_interrupted == 0;
            kill(-child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            continue;
        }
        pollfd waiting[2] = {{report[0], POLLIN, 0}, {output[0], POLLIN, 0}};
        poll(waiting, 2, 20);
    }
    g_child_group = 0;
    const bool leftovers = EndGroup(child);
    Drain(report[0], take_report);
    Drain(output[0], take_output);
    close(report[0]);
    close(output[0]);
    ending.call = shared.label();
    ending.stderr_text = printed.text();

    // A SIGSYS is the filter's too, when the plug-in had blocked the signal (as posix_spawn does).
    const int start_call = shared.start_call();
    const bool filtered = WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
    if (start_call != 0 || leftovers || filtered) {
        ending.kind = ChildEnding::Kind::Forked;
        ending.message = start_call != 0 ? StartCallName(start_call - 1) : "fork";
    } else if (timed_out) {
        ending.kind = ChildEnding::Kind::TimedOut;
    } else if (stopped) {
        ending.kind = ChildEnding::Kind::Stopped;
        ending.signal = stop_signal;
    } else if (!message.empty() && message[0] == kTagBreach) {
        ending.kind = ChildEnding::Kind::Breach;
        ending.message = message.substr(1);
    } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGXFSZ)) {
        ending.kind = ChildEnding::Kind::Limited;
        ending.signal = WTERMSIG(status);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && ReachedCpuLimit(usage)) {
        // At the hard limit of ulimit -t the kernel sends SIGKILL, not SIGXCPU.
        ending.kind = ChildEnding::Kind::Limited;
        ending.signal = SIGXCPU;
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
