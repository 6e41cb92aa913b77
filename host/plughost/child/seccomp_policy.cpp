#include "seccomp_policy.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "plughost_child/sandbox.h"

#if defined(__linux__) && defined(PLUGHOST_HAVE_SECCOMP)
#  include <sched.h>
#  include <seccomp.h>
#  include <sys/ioctl.h>
#  include <sys/prctl.h>
#  include <sys/socket.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

namespace plughost {

#if defined(__linux__) && defined(PLUGHOST_HAVE_SECCOMP)

namespace {

// Allowed whatever their arguments: files (Landlock decides which), memory, time, threads' own
// synchronisation, waiting, and what the C and C++ libraries ask about the process. Names missing on an
// architecture (open, stat on arm64) are skipped.
const char* const kAllowed[] = {
    // files and descriptors
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2", "open",
    "openat", "openat2", "close", "close_range", "lseek", "fstat", "stat", "lstat", "newfstatat", "statx", "statfs",
    "fstatfs", "access", "faccessat", "faccessat2", "readlink", "readlinkat", "getcwd", "chdir", "fchdir", "getdents",
    "getdents64", "mkdir", "mkdirat", "unlink", "unlinkat", "rename", "renameat", "renameat2", "rmdir", "link",
    "linkat", "symlink", "symlinkat", "ftruncate", "truncate", "fallocate", "fsync", "fdatasync", "sync_file_range",
    "umask", "fcntl", "dup", "dup2", "dup3", "pipe", "pipe2", "flock", "fadvise64", "copy_file_range", "sendfile",
    "utimensat", "fchmod", "fchmodat", "chmod", "fchown", "fchownat", "memfd_create", "eventfd", "eventfd2",
    "inotify_init1", "inotify_add_watch", "inotify_rm_watch",
    // memory
    "mmap", "munmap", "mprotect", "mremap", "madvise", "brk", "msync", "mincore", "mlock", "mlock2", "munlock",
    "membarrier", "get_mempolicy", "set_mempolicy", "mbind",
    // signals (kill, tgkill and rt_sigaction have rules of their own below)
    "rt_sigprocmask", "rt_sigreturn", "rt_sigpending", "rt_sigsuspend", "rt_sigtimedwait", "sigaltstack", "pause",
    "alarm", "setitimer", "getitimer", "timer_create", "timer_settime", "timer_gettime", "timer_delete",
    "timer_getoverrun", "signalfd", "signalfd4",
    // threads and the process's own state
    "futex", "futex_waitv", "set_robust_list", "get_robust_list", "set_tid_address", "rseq", "gettid", "getpid",
    "getppid", "exit", "exit_group", "arch_prctl", "sched_yield", "sched_getaffinity", "sched_setaffinity",
    "sched_getparam", "sched_getscheduler", "sched_get_priority_max", "sched_get_priority_min", "getcpu", "uname",
    "getuid", "geteuid", "getgid", "getegid", "getgroups", "getresuid", "getresgid", "getrusage", "sysinfo", "times",
    "getrlimit", "getpgrp", "getpgid", "getsid", "capget", "getrandom", "restart_syscall",
    // time and waiting
    "clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time", "poll", "ppoll", "select",
    "pselect6", "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait", "epoll_pwait2",
    "timerfd_create", "timerfd_settime", "timerfd_gettime",
    // local sockets (socket itself only for AF_UNIX, below)
    "socketpair", "connect", "bind", "listen", "accept", "accept4", "sendto", "sendmsg", "recvfrom", "recvmsg",
    "shutdown", "getsockopt", "setsockopt", "getsockname", "getpeername"};

// A JACK client raises its process thread to real-time priority, locks its memory, and shares the
// server's System V semaphores and shared memory (the registry of its segments).
const char* const kAllowedForJack[] = {
    "sched_setscheduler", "sched_setparam", "mlockall", "munlockall", "setpriority", "getpriority", "semget", "semop",
    "semtimedop",         "semctl",         "shmget",   "shmat",      "shmdt",       "shmctl"};

// prctl options that read state or name threads; every other one could undo the sandbox.
const int kAllowedPrctl[] = {PR_SET_NAME,       PR_GET_NAME,         PR_GET_DUMPABLE,  PR_CAPBSET_READ,
                             PR_GET_SECCOMP,    PR_GET_NO_NEW_PRIVS, PR_GET_PDEATHSIG, PR_SET_TIMERSLACK,
                             PR_GET_TIMERSLACK, PR_GET_THP_DISABLE,  0x53564d41 /* PR_SET_VMA */};

// Namespace flags a thread's clone may not carry.
constexpr scmp_datum_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                         CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;

volatile int* g_refused_slot = nullptr;

void OnRefusedCall(int, siginfo_t* info, void*) {
    if (g_refused_slot != nullptr) *g_refused_slot = info->si_code == 1 /* SYS_SECCOMP */ ? info->si_syscall + 1 : 1;
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
}

int Resolve(const char* name) { return seccomp_syscall_resolve_name(name); }

}  // namespace

bool seccomp_policy_available() {
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_TRAP);
    if (context == nullptr) return false;
    seccomp_release(context);
    return true;
}

std::string load_seccomp_policy(bool jack, volatile int* refused_slot) {
    g_refused_slot = refused_slot;
    struct sigaction action {};
    action.sa_sigaction = OnRefusedCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);

    scmp_filter_ctx context = seccomp_init(SCMP_ACT_TRAP);
    if (context == nullptr) return "seccomp: cannot make a filter";
    // Calls of another architecture (int 0x80 and x32 on x86-64) end the process outright.
    seccomp_attr_set(context, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    int failed = 0;
    const auto allow = [&](const char* name) {
        const int call = Resolve(name);
        if (call != __NR_SCMP_ERROR && call >= 0) failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0);
    };
    for (const char* name : kAllowed) allow(name);
    if (jack)
        for (const char* name : kAllowedForJack) allow(name);

    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    // Signals: to this process only (its own threads by tgkill); the SIGSYS handler stays this one's.
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(rt_sigaction), 1, SCMP_A0(SCMP_CMP_NE, SIGSYS));
    failed |=
        seccomp_rule_add(context, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(rt_sigaction), 1, SCMP_A0(SCMP_CMP_EQ, SIGSYS));
    // clone for threads only, without namespaces; clone3 hides its flags from the filter: ENOSYS sends
    // the C library back to clone.
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | kNamespaceFlags, CLONE_THREAD));
    failed |= seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // No typing into the terminal; other ioctls reach only what the process may open.
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_NE, TIOCSTI));
    // Sockets: local ones only; others fail as a machine without a network would answer.
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
    failed |=
        seccomp_rule_add(context, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
    // Limits of this process only (pid 0), and only lowered or read (the hard limits cannot rise).
    failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0));
    allow("setrlimit");
    for (const int option : kAllowedPrctl)
        failed |= seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                                   SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(option)));
    std::string failure;
    if (failed != 0) {
        failure = "seccomp: a rule was refused";
    } else {
        const int loaded = seccomp_load(context);
        if (loaded != 0) failure = std::string("seccomp: ") + std::strerror(-loaded);
    }
    seccomp_release(context);
    return failure;
}

std::string system_call_name(int number) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
    if (name == nullptr) return "system call " + std::to_string(number);
    std::string text = name;
    std::free(name);
    return text;
}

bool starts_a_process(int number) {
    for (const char* name : {"fork", "vfork", "clone", "clone3", "execve", "execveat"})
        if (number == Resolve(name)) return true;
    return false;
}

std::string system_call_rule(int number) {
    const std::string name = system_call_name(number);
    const auto is = [&name](std::initializer_list<const char*> names) {
        for (const char* one : names)
            if (name == one) return true;
        return false;
    };
    if (is({"ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_open", "pidfd_getfd"}))
        return "plug-ins may not reach into other processes";
    if (is({"kill", "tgkill", "tkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo", "pidfd_send_signal"}))
        return "plug-ins may signal their own process only";
    if (is({"setpgid", "setsid", "prctl", "personality", "seccomp", "setuid", "setgid", "setreuid", "setregid",
            "setresuid", "setresgid", "capset"}))
        return "plug-ins may not change how their process is confined";
    if (is({"unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "open_tree", "move_mount", "fsopen"}))
        return "plug-ins may not change namespaces or mounts";
    if (is({"io_uring_setup", "io_uring_enter", "io_uring_register", "bpf", "perf_event_open", "keyctl", "add_key",
            "request_key", "userfaultfd"}))
        return "plug-ins may not use this kernel interface";
    if (is({"ioctl"})) return "plug-ins may not type into the terminal";
    return "plug-ins may make only the system calls a sandboxed plug-in needs";
}

#else  // no libseccomp

bool seccomp_policy_available() { return false; }
std::string load_seccomp_policy(bool, volatile int*) { return ""; }
std::string system_call_name(int number) { return "system call " + std::to_string(number); }
bool starts_a_process(int) { return false; }
std::string system_call_rule(int) { return "plug-ins may not make this system call"; }

#endif

}  // namespace plughost
