// The one way plughost starts a process that runs plug-in code (render, plot, info, validate's checks,
// play's JACK client, lv2's loading child), and watches it.
//
// The parent clones a small init process into new PID, network, IPC and mount namespaces (and a user
// namespace when plughost is not root), and holds it by a pidfd. Init forks the worker, which confines
// itself (sandbox.h) and only then runs the caller's work. Init reaps the worker and writes how it ended
// into a page shared with the parent, then ends; with it the kernel ends every process of the namespace,
// whatever setsid, setpgid or PR_SET_PDEATHSIG the plug-in tried. Init dies with plughost (even by
// SIGKILL), and plughost kills init on a timeout, Ctrl-C, SIGTERM or SIGHUP.
//
// Where the kernel has no namespaces for it, init leads a process group of its own instead, killed
// whole; the system-call filter still keeps the worker from starting processes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "plughost_child/sandbox.h"
#include "sehost/host.h"

namespace plughost {

// What the parent, init and the worker share. The worker's side (label, clock, refused) is written by
// plug-in code's process, so the parent treats it as a claim: bounded, checked, never trusted for more
// than a report. Init's side is written after the worker is dead.
struct SupervisorPage {
    static constexpr size_t kLabelSize = 256;
    static constexpr size_t kExtraSize = 2048;
    char label[kLabelSize];                       // the host core: the call into a plug-in under way
    sehost::CallClock clock;                      // the host core: time inside plug-in calls
    volatile int refused;                         // worker: a refused system call's number + 1
    volatile int stop_signal;                     // init: the signal holding the worker stopped (0 while it runs)
    volatile int worker_ended;                    // init: 1 once the worker is reaped
    volatile int worker_status;                   // init: its wait status
    volatile long worker_cpu_us;                  // init: its processor time, user and system
    char setup_failure[256];                      // worker: what of the sandbox could not be set up
    alignas(16) unsigned char extra[kExtraSize];  // the caller's own (play's progress counters)
};

class SandboxedProcess {
public:
    // Starts the worker. `output_fd` becomes its stdout and stderr (stdin is /dev/null); `pass_fds` are
    // kept open for it, moved to descriptors 10 and up (whatever they were in the parent, 0 to 2
    // included), and `work` gets their new numbers. `work` must not return: it ends the worker with _exit.
    // Throws SandboxError where the sandbox is required and missing.
    SandboxedProcess(const SandboxPolicy& policy, int output_fd, const std::vector<int>& pass_fds,
                     const std::function<void(const std::vector<int>& fds, SupervisorPage& page)>& work);
    ~SandboxedProcess();  // kills what is left
    SandboxedProcess(const SandboxedProcess&) = delete;
    SandboxedProcess& operator=(const SandboxedProcess&) = delete;

    SupervisorPage& page() { return *m_page; }
    // Readable once init has ended (-1 where the kernel has no pidfd: poll with a timeout then).
    int pidfd() const { return m_pidfd; }

    // Looks without waiting; true once init has ended (and is reaped).
    bool ended();
    // Whether the worker is held by a stop signal (not by plughost's own Ctrl-Z), and by which.
    int stopped_by() const;
    // Stops or continues the whole run (plughost suspended from its terminal).
    void suspend(bool stop);
    // Ends the whole run at once and reaps it.
    void kill();

    // How the worker ended, once ended(): its wait status (init's own when init was killed first).
    int worker_status() const;
    bool worker_reaped() const { return m_page->worker_ended != 0; }
    double worker_cpu_seconds() const;
    // The call the worker was refused (its number), or -1.
    int refused_call() const;
    // Seconds spent inside plug-in calls so far (the call under way included).
    double plugin_seconds() const;
    // The call under way, as the host core last named it.
    std::string call_label() const;
    // What of the sandbox the worker could not set up ("" when all of it was).
    std::string setup_failure() const;

private:
    SupervisorPage* m_page = nullptr;
    pid_t m_init = -1;
    int m_pidfd = -1;
    int m_lifeline = -1;
    bool m_reaped = false;
    bool m_namespaced = false;
    int m_init_status = 0;
};

}  // namespace plughost
