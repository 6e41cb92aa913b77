/*
 * Starts a plug-in's work in a two-level child: an init process, cloned into the namespaces
 * sandbox_support() offers, forks the confined worker and waits for it. If those namespaces are
 * refused, the clone is retried without them, and then without a pidfd. Parent, init and worker
 * share one anonymous SupervisorPage mapped before the clone. The worker's host core writes its
 * call label, call clock and refused call there, while init records stops, the exit status and CPU
 * time, setting worker_ended last behind a fence. The parent side, SandboxedProcess, polls
 * ended(), reads the page through its getters, and kill() or the destructor reaps init and signals
 * its process group.
 */
#include "plughost_child/supervisor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <poll.h>
#  include <sched.h>
#  include <sys/mman.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <sys/syscall.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace plughost {

#if defined(__linux__)

namespace {

// Passed descriptors are duplicated to 10 or above, so the worker's dup2 onto 0 to 2 cannot
// overwrite one of them.
constexpr int kFirstPassedFd = 10;
constexpr int kSetupRefused = 111;  // the worker's exit status when a required mechanism failed
#  if !defined(CLONE_PIDFD)
// With CLONE_PIDFD, the clone below makes the kernel store a pidfd for the child through its third
// argument.
constexpr unsigned long CLONE_PIDFD = 0x00001000;
#  endif
// Raw system call numbers for pidfd_send_signal and close_range, which are called through
// syscall().
constexpr long kPidfdSendSignal = 424;
constexpr long kCloseRange = 436;

// Best-effort write to a proc file; a failed open or write is ignored and init goes on.
void WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

// Closes every descriptor but those in `keep` (sorted).
void CloseAllBut(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    // `from` is the lowest descriptor not yet handled; each gap below a kept descriptor is closed
    // with close_range, or one by one if that call fails. E.g. keep {0,1,2,10,11}: 3 to 9 are
    // closed, then from becomes 12, and 12 upward is closed at the end.
    int from = 0;
    for (const int fd : keep) {
        if (fd > from && syscall(kCloseRange, from, fd - 1, 0) != 0)
            for (int n = from; n < fd; ++n) close(n);
        from = fd + 1;
    }
    // The last range runs to the largest descriptor; the fallback loop stops at 65536.
    if (syscall(kCloseRange, from, ~0u, 0) != 0)
        for (int n = from; n < 65536; ++n) close(n);
}

// Runs in the worker and never returns: stdin from /dev/null, stdout and stderr to the output
// descriptor, only the passed descriptors and 0 to 2 left open, then `work`. It exits with 0 after
// work, or with kSetupRefused when confinement fails and the sandbox is required; a failure text
// is kept in the page either way.
[[noreturn]] void RunWorker(const SandboxPolicy& policy, int output_fd, const std::vector<int>& passed,
                            const std::function<void(const std::vector<int>&, SupervisorPage&)>& work,
                            SupervisorPage& page) {
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(nothing, STDIN_FILENO);
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    std::vector<int> keep = passed;
    keep.insert(keep.end(), {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
    CloseAllBut(keep);  // the terminal and everything else of the parent's
    // Dispositions and the signal mask come from plughost through clone and fork; the worker
    // restarts from defaults, so these signals end it normally.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE, SIGCHLD}) std::signal(signal, SIG_DFL);
    // A file grown past ulimit -f fails its write (EFBIG) and is reported as a file that cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Set before confinement, so the host core records the call under way and its timing in the
    // page the parent reads.
    sehost::set_call_label_buffer(page.label, SupervisorPage::kLabelSize);
    sehost::set_call_clock(&page.clock);
    // An empty answer means confinement succeeded; otherwise the text is copied, cut to the
    // field's size, for setup_failure().
    const std::string failure = confine_this_process(policy, &page.refused);
    if (!failure.empty()) {
        std::snprintf(page.setup_failure, sizeof page.setup_failure, "%s", failure.c_str());
        if (sandbox_required()) _exit(kSetupRefused);
    }
    work(passed, page);
    _exit(0);
}

// Runs as init of the new namespaces, or as a plain child when `namespaces` is 0. It maps the
// caller's ids, ties its life to plughost and moves the worker's descriptors above 9. It then
// forks the worker and only waits, recording what wait4 reports.
[[noreturn]] void RunInit(unsigned long namespaces, uid_t uid, gid_t gid, int lifeline, const SandboxPolicy& policy,
                          int output_fd, const std::vector<int>& pass_fds,
                          const std::function<void(const std::vector<int>&, SupervisorPage&)>& work,
                          SupervisorPage& page) {
    if (namespaces & CLONE_NEWUSER) {
        // setgroups must be denied before an unprivileged process may write gid_map; each map
        // makes one id the same inside and out.
        WriteFile("/proc/self/setgroups", "deny");
        WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    // Ends with plughost, however plughost ends; and plughost may have ended already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd parent{lifeline, POLLIN, 0};
    // A zero-timeout poll: readiness means every write end of the lifeline is closed, so the
    // parent ended before PR_SET_PDEATHSIG was set.
    if (poll(&parent, 1, 0) != 0) _exit(1);
    // Not dumpable: no core file, and other processes of the same user cannot trace it or read its
    // memory.
    prctl(PR_SET_DUMPABLE, 0);
    // Its own process group, so the parent's kill(-init) reaches init and the worker together.
    setpgid(0, 0);
    // The descriptors the worker keeps, out of the way of 0 to 2.
    std::vector<int> passed;
    for (const int fd : pass_fds) passed.push_back(fcntl(fd, F_DUPFD, kFirstPassedFd));
    const int output = fcntl(output_fd, F_DUPFD, kFirstPassedFd);
    std::vector<int> keep = passed;
    keep.push_back(output);
    keep.push_back(lifeline);
    CloseAllBut(keep);
    // Flushed before fork so buffered output is not written twice, once by each process.
    std::fflush(stdout);

    const pid_t worker = fork();
    if (worker == 0) {
        close(lifeline);
        RunWorker(policy, output, passed, work, page);
    }
    // Init keeps none of the worker's descriptors, so a reader sees end-of-file when the worker
    // closes them.
    for (const int fd : passed) close(fd);
    close(output);
    if (worker < 0) _exit(1);
    for (;;) {
        int status = 0;
        rusage usage{};
        // WUNTRACED and WCONTINUED report stops and resumes too; only a real end leaves the loop.
        const pid_t done = wait4(worker, &status, WUNTRACED | WCONTINUED, &usage);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) _exit(1);
        if (WIFSTOPPED(status)) {
            page.stop_signal = WSTOPSIG(status);
        } else if (WIFCONTINUED(status)) {
            page.stop_signal = 0;
        } else {
            page.worker_status = status;
            // User plus system time in microseconds: 1 s 200000 µs user and 0 s 300000 µs system
            // gives 1500000.
            page.worker_cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
                                 usage.ru_stime.tv_usec;
            // The fence orders status and CPU time before the flag, so a parent that sees
            // worker_ended reads complete values.
            __atomic_thread_fence(__ATOMIC_SEQ_CST);
            page.worker_ended = 1;
            // Without a PID namespace, the group goes with init (the filter kept it to the worker anyway).
            if ((namespaces & CLONE_NEWPID) == 0) kill(0, SIGKILL);
            _exit(0);
        }
    }
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

// Each failure path closes the pipe and unmaps the page before throwing; the child never returns
// from RunInit.
SandboxedProcess::SandboxedProcess(const SandboxPolicy& policy, int output_fd, const std::vector<int>& pass_fds,
                                   const std::function<void(const std::vector<int>&, SupervisorPage&)>& work) {
    check_sandbox_support();
    // A JACK client shares the server's System V semaphores and memory: it keeps the IPC namespace.
    const unsigned long namespaces = sandbox_support().namespaces & ~(policy.jack ? CLONE_NEWIPC : 0ul);
    void* mapped = mmap(nullptr, sizeof(SupervisorPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::runtime_error(std::string("cannot map a shared page: ") + std::strerror(errno));
    // The page is value-initialised in a MAP_SHARED mapping, so writes by init and the worker
    // after the clone are seen here.
    m_page = new (mapped) SupervisorPage{};
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) {
        munmap(mapped, sizeof(SupervisorPage));
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // Read before the clone: the id maps written inside the new user namespace must name the outer
    // ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Flushed so the child does not write the parent's buffered output again.
    std::fflush(stdout);
    std::fflush(stderr);
    int pidfd = -1;
    // A raw clone with no stack acts like fork; SIGCHLD as exit signal lets waitpid find the
    // child.
    long pid = syscall(SYS_clone, namespaces | CLONE_PIDFD | SIGCHLD, nullptr, &pidfd, nullptr, nullptr);
    m_namespaced = namespaces != 0;
    if (pid < 0 && namespaces != 0) {
        // No namespaces here (an old kernel, a container that forbids them): named, or refused.
        sandbox_namespaces_refused();
        try {
            // Re-checked with namespaces marked refused: it throws when the sandbox cannot run
            // without them.
            check_sandbox_support();
        } catch (...) {
            close(lifeline[0]);
            close(lifeline[1]);
            munmap(mapped, sizeof(SupervisorPage));
            throw;
        }
        m_namespaced = false;
        pid = syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, &pidfd, nullptr, nullptr);
    }
    if (pid < 0) {
        // No pidfd on this kernel: the parent polls.
        pidfd = -1;
        pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    }
    if (pid < 0) {
        const int error = errno;
        close(lifeline[0]);
        close(lifeline[1]);
        munmap(mapped, sizeof(SupervisorPage));
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(error));
    }
    if (pid == 0) {
        close(lifeline[1]);
        // Init gets 0 when namespaces were refused, so it writes no id maps and kills its group
        // itself at the end.
        RunInit(m_namespaced ? namespaces : 0, uid, gid, lifeline[0], policy, output_fd, pass_fds, work, *m_page);
    }
    close(lifeline[0]);
    m_lifeline = lifeline[1];
    m_init = static_cast<pid_t>(pid);
    m_pidfd = pidfd;
    setpgid(m_init, m_init);  // as init does itself: whichever comes first
}

// Kills, signals the group and reaps init unless already reaped, then releases the pidfd, lifeline
// and page.
SandboxedProcess::~SandboxedProcess() {
    if (!m_reaped) kill();
    if (m_pidfd >= 0) close(m_pidfd);
    if (m_lifeline >= 0) close(m_lifeline);
    munmap(m_page, sizeof(SupervisorPage));
}

// Checks init without blocking; once reaped it answers true without waiting again, and
// m_init_status keeps init's status for worker_status().
bool SandboxedProcess::ended() {
    if (m_reaped) return true;
    int status = 0;
    const pid_t done = waitpid(m_init, &status, WNOHANG);
    if (done != m_init) return false;
    m_init_status = status;
    m_reaped = true;
    ::kill(-m_init, SIGKILL);  // without namespaces: whatever is left of the group
    return true;
}

// Answers init's recorded stop signal only while the worker is still stopped. The first child
// listed for init's main thread is taken as the worker, and its state letter must be T or t. A
// signal outside 1 to 64, a reaped init or an unreadable file answers 0.
int SandboxedProcess::stopped_by() const {
    const int signal = m_page->stop_signal;
    if (signal <= 0 || signal >= 65 || m_reaped) return 0;
    // Init reports stops; the worker's state says whether it is stopped still.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", m_init, m_init);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    int worker = 0;
    const int found = std::fscanf(file, "%d", &worker);
    std::fclose(file);
    if (found != 1) return 0;
    std::snprintf(path, sizeof path, "/proc/%d/stat", worker);
    file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    char text[512];
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = '\0';
    // The state follows the command name, which ends with the last ')'.
    const char* end = std::strrchr(text, ')');
    // E.g. "1234 (a) b) T 1 …": the last ')' comes just before " T", so end[2] is 'T' even with
    // ')' in the name.
    const bool stopped = end != nullptr && end[1] != '\0' && (end[2] == 'T' || end[2] == 't');
    return stopped ? signal : 0;
}

void SandboxedProcess::suspend(bool stop) {
    // Stops or resumes the whole group, init and worker; init then records or clears the stop in
    // the page.
    if (!m_reaped) ::kill(-m_init, stop ? SIGSTOP : SIGCONT);
}

void SandboxedProcess::kill() {
    if (m_reaped) return;
    // SIGKILL goes through the pidfd when there is one, so it cannot reach a process that reused
    // the pid; otherwise, or on failure, it goes through the pid. Then the group is killed and
    // init is waited for, retrying on EINTR.
    if (m_pidfd < 0 || syscall(kPidfdSendSignal, m_pidfd, SIGKILL, nullptr, 0) != 0) ::kill(m_init, SIGKILL);
    ::kill(-m_init, SIGKILL);
    while (waitpid(m_init, &m_init_status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

int SandboxedProcess::worker_status() const {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // The worker's own wait status once init recorded it; otherwise init's status as reaped by
    // ended() or kill().
    return m_page->worker_ended != 0 ? m_page->worker_status : m_init_status;
}

double SandboxedProcess::worker_cpu_seconds() const {
    // CPU time is known only after init recorded the worker's end; before that the answer is 0.
    return m_page->worker_ended != 0 ? static_cast<double>(m_page->worker_cpu_us) * 1e-6 : 0.0;
}

int SandboxedProcess::refused_call() const {
    const int refused = m_page->refused;
    // The page holds the refused call number plus one, with 0 meaning none: 1 to 4096 give 0 to
    // 4095, and anything else gives -1.
    return refused >= 1 && refused <= 4096 ? refused - 1 : -1;
}

double SandboxedProcess::plugin_seconds() const {
    const uint64_t returned = m_page->clock.returned_ns.load(std::memory_order_acquire);
    const uint64_t began = m_page->clock.began_ns.load(std::memory_order_acquire);
    const double now = MonotonicSeconds();
    // Time in returned calls plus, while began_ns is nonzero, the running call's time so far,
    // never negative: 2.5e9 ns returned and a call begun 0.3 s ago give 2.8.
    const double under_way = began != 0 ? std::max(0.0, now - static_cast<double>(began) * 1e-9) : 0.0;
    return static_cast<double>(returned) * 1e-9 + under_way;
}

std::string SandboxedProcess::call_label() const {
    // The label need not end with NUL; strnlen bounds it by kLabelSize.
    return std::string(m_page->label, strnlen(m_page->label, SupervisorPage::kLabelSize));
}

std::string SandboxedProcess::setup_failure() const {
    return std::string(m_page->setup_failure, strnlen(m_page->setup_failure, sizeof m_page->setup_failure));
}

#endif  // __linux__

}  // namespace plughost
