// Running plug-in code where it cannot take plughost with it: the work is done in a sandboxed child
// process (supervisor.h, sandbox.h), and the parent reports how the child ended. A crash, an endless
// loop, a plug-in that calls exit() or a broken contract end the child only; the parent says which call
// into the plug-in was under way (the host core writes each call's name into a page shared with the
// parent) and answers a distinct exit status per kind of ending.
//
// Nothing the child does outlives the run: it runs in a PID namespace of its own, ended whole with the
// run, and a system-call filter ends it at its first attempt to start a process, reported as "started a
// process", or at any other call outside its list, reported by name ("the plug-in tried ptrace"). The
// child's stdin is /dev/null and what it prints on stdout and stderr (a plug-in's prints included) comes
// to the parent through a pipe, kept up to a bound, so plughost's own output stays its own and no
// leftover holds plughost's stdout open. It never holds the terminal: its progress bar comes over a pipe.
//
// The time limit counts the time spent inside calls into plug-ins (the host core keeps that clock on
// the shared page), not the host's own reading and writing; the run as a whole is bounded too.
//
// Where processes cannot be forked (Windows), the work runs in the calling process.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "plughost_child/sandbox.h"

namespace plughost {

// plughost's exit statuses beyond 0 (done), 1 (validation failed, or an internal error) and 2 (bad input,
// a plug-in that breaks the binary contract included).
constexpr int kExitCrashed = 3;     // the plug-in crashed: a signal ended the process running it
constexpr int kExitTimedOut = 4;    // the plug-in did not return within the time allowed
constexpr int kExitEndedEarly = 5;  // the plug-in ended the process (exit) before the work was done
constexpr int kExitStopped = 6;     // stopped or limited from outside: a stop signal, a resource limit

// The exit statuses, as --help prints them.
const char* exit_status_help();

struct ChildOptions {
    unsigned timeout_seconds = 0;  // 0: wait as long as it takes
    // What the child prints (stdout and stderr, the plug-ins' prints included) always comes back in
    // ChildEnding::stderr_text. true: the caller shows it as it sees fit; false: run_in_child shows it on
    // plughost's stderr, each line labelled with `output_label`.
    bool capture_stderr = false;
    std::string output_label;  // the plug-in or patch the prints came from
    SandboxPolicy sandbox;     // what the child may read and write beyond the system's libraries
    // The run as a whole may take timeout_seconds plus the larger of this and timeout_seconds: time for
    // the host's own work, which does not count against a plug-in's calls.
    unsigned host_allowance_seconds = 10;
};

struct ChildEnding {
    enum class Kind {
        Finished,    // the work returned; `answer` is what it answered
        Threw,       // the work threw; `message` is the exception's text
        Breach,      // the plug-in broke the binary contract; `message` says how
        Crashed,     // ended by `signal`
        TimedOut,    // killed after ChildOptions::timeout_seconds
        EndedEarly,  // the process exited with `exit_status` before the work returned
        Forked,      // the plug-in tried to start a process (fork, clone, exec)
        Refused,     // the plug-in made a system call the sandbox refuses (`message` names it, `rule` why)
        Stopped,     // a signal stopped the process (`signal`); it was ended rather than waited for
        Limited,     // a resource limit ended it (`signal`: SIGXCPU for ulimit -t, SIGXFSZ for ulimit -f)
    };
    Kind kind = Kind::Finished;
    bool bad_input = false;  // Threw: an InputError or a sehost::HostError (plughost's exit status 2)
    std::string answer;
    std::string message;
    int signal = 0;
    int exit_status = 0;
    unsigned timeout_seconds = 0;
    std::string rule;             // Refused: what plug-ins may not do
    bool overall = false;         // TimedOut: the run as a whole took too long, not one call into the plug-in
    double plugin_seconds = 0.0;  // time spent inside plug-in calls
    std::string call;             // the call into the plug-in under way when the child ended ("" when none)
    std::string stderr_text;      // what the child printed: the first and the last part when it printed much

    bool failed() const { return kind != Kind::Finished && kind != Kind::Threw; }
    // For a failed ending: "crashed (signal 11) in open", "did not return within 4 s in processing",
    // "exited (status 0) in open before finishing", "contract breach: <what>", "started a process
    // (fork) in open", "was stopped (signal 19) in processing", "the plug-in tried ptrace in open;
    // plug-ins may not reach into other processes".
    std::string describe() const;
    // The exit status plughost ends with for a failed ending.
    int exit_status_code() const;
};

// How a sandboxed process that did not finish ended, in the steps every supervisor of plug-in code
// shares. Each fills `ending` and answers true when it applies, else leaves it and answers false.
// A system call the filter refused (a process start is told as such); a SIGSYS is the filter's too
// when the plug-in had blocked the signal.
bool ended_by_refused_call(int refused_call, int worker_status, ChildEnding& ending);
// A signal: a resource limit (ulimit -t, ulimit -f; at the hard CPU limit the kernel sends SIGKILL),
// else a crash.
bool ended_by_signal(int worker_status, double worker_cpu_seconds, ChildEnding& ending);

// Runs `work` in a child process and answers how it ended. What `work` answers comes back in
// ChildEnding::answer.
ChildEnding run_in_child(const std::function<std::string()>& work, const ChildOptions& options);

// A subcommand's work in a child: `work` writes what it prints on `out` and answers the exit status.
// Finished: prints the output on stdout and answers the status. An exception thrown by `work` is thrown
// again here (a sehost::HostError for bad input, so that main() reports it as such). Any other ending:
// one line "plughost: <subject>: <what happened>" on stderr, and the status for that ending.
int run_command_in_child(const std::string& subject, const std::function<int(std::ostream& out)>& work,
                         const ChildOptions& options);

// The descriptor of plughost's own stderr: in a child, a copy kept for the progress bar when stderr
// is a terminal (-1 otherwise), since the child's stderr goes to the parent.
int terminal_stderr_fd();

// What a subcommand does when its child did not finish: an exception thrown by the work is thrown again
// here (a sehost::HostError for bad input, so that main() reports it as such); any other ending prints
// one line "plughost: <subject>: <what happened>" on stderr and answers the status for that ending.
int report_ending(const std::string& subject, const ChildEnding& ending);

// Makes a contract breach the plug-in commits end with one line and exit status 2 (inside a child: a
// Breach ending) instead of an abort. plughost installs it once at start.
void install_contract_breach_handler();

}  // namespace plughost
