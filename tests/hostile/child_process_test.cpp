// run_in_child: how each way a child can end is told apart, and what the child may not do.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"

namespace fs = std::filesystem;
using plughost::ChildEnding;
using plughost::ChildOptions;
using plughost::run_in_child;

namespace {

// Every run gets a host allowance of 1 s on top of its timeout. In the first test, the loops case
// expects the text to name 2 s, which is a timeout of 1 plus this allowance of 1.
ChildOptions Options(unsigned timeout_seconds = 0) {
    ChildOptions options;
    options.timeout_seconds = timeout_seconds;
    options.host_allowance_seconds = 1;
    return options;
}

// Each case gives work for the child, plus the kind, the describe() text and the exit status it
// must end with. The last case shows that an exception other than InputError ends as Threw with
// exit status 1 and only its what() text.
TEST(ChildProcess, TellsEveryEndingApart) {
    struct Case {
        const char* name;
        std::function<std::string()> work;
        ChildEnding::Kind kind;
        std::string described;
        int status;
    };
    const Case cases[] = {
        {"returns", [] { return std::string("answer"); }, ChildEnding::Kind::Finished, "finished", 0},
        {"crashes",
         []() -> std::string {
             // The return is never reached, because SIGSEGV ends the child. It gives the lambda a
             // path that returns a string.
             std::raise(SIGSEGV);
             return "";
         },
         ChildEnding::Kind::Crashed, "crashed (signal 11)", plughost::kExitCrashed},
        {"aborts", []() -> std::string { std::abort(); }, ChildEnding::Kind::Crashed, "crashed (signal 6)",
         plughost::kExitCrashed},
        {"exits 0", []() -> std::string { std::exit(0); }, ChildEnding::Kind::EndedEarly,
         "exited (status 0) before finishing", plughost::kExitEndedEarly},
        {"exits 7", []() -> std::string { _exit(7); }, ChildEnding::Kind::EndedEarly,
         "exited (status 7) before finishing", plughost::kExitEndedEarly},
        {"loops",
         []() -> std::string {
             // pause() sleeps without spending CPU, so the only thing that ends this child is the
             // timeout.
             for (;;) pause();
         },
         // Not inside a call into a plug-in: the run as a whole is what took too long.
         ChildEnding::Kind::TimedOut, "the run did not end within 2 s (0.0 s of it inside plug-in calls)",
         plughost::kExitTimedOut},
        {"bad input", []() -> std::string { throw plughost::InputError("p.json", "3:4", "no such pin"); },
         ChildEnding::Kind::Threw, "p.json:3:4: no such pin", plughost::kExitBadInput},
        {"internal error", []() -> std::string { throw std::logic_error("broken"); }, ChildEnding::Kind::Threw,
         "broken", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own child with a 1 s timeout, so no case's ending can affect the
        // next.
        const ChildEnding ending = run_in_child(c.work, Options(1));
        EXPECT_EQ(ending.kind, c.kind);
        EXPECT_EQ(ending.describe(), c.described);
        // exit_status_code() maps the ending to the status the host itself would exit with. Both
        // crashes share kExitCrashed, and both early exits share kExitEndedEarly, whatever status
        // the child gave.
        EXPECT_EQ(ending.exit_status_code(), c.status);
        // An answer exists only for a child that finished, so other kinds are not checked for one.
        if (c.kind == ChildEnding::Kind::Finished) {
            EXPECT_EQ(ending.answer, "answer");
        }
    }
}

TEST(ChildProcess, CarriesAnswersLargerThanAPipe) {
    // 5u << 20 is 5,242,880 bytes, far more than a Linux pipe's default 64 KiB buffer. The test
    // passes only if every byte of the answer still arrives.
    const std::string big(5u << 20, 'a');
    const ChildEnding ending = run_in_child([&] { return big; }, Options());
    ASSERT_EQ(ending.kind, ChildEnding::Kind::Finished);
    EXPECT_EQ(ending.answer.size(), big.size());
}

TEST(ChildProcess, KeepsStderrWhenAsked) {
    ChildOptions options;
    // Without this option the child's stderr is not kept in stderr_text.
    options.capture_stderr = true;
    const ChildEnding ending = run_in_child(
        []() -> std::string {
            // stderr is unbuffered, so these words leave the child before abort() ends it. The
            // test shows that captured output survives a crash.
            std::fputs("last words\n", stderr);
            std::abort();
        },
        options);
    EXPECT_EQ(ending.kind, ChildEnding::Kind::Crashed);
    EXPECT_NE(ending.stderr_text.find("last words"), std::string::npos);
}

// A child that tries to start a process is ended before the process exists, and the ending says so;
// threads are still allowed.
TEST(ChildProcess, RefusesNewProcessesButNotThreads) {
    struct Case {
        const char* name;
        std::function<std::string()> work;
        ChildEnding::Kind kind;
        std::string described;
    };
    const Case cases[] = {
        {"fork",
         []() -> std::string {
             // The test expects the fork call itself to end the child, so "parent went on" must
             // never come back as the answer.
             if (fork() == 0) _exit(0);
             return "parent went on";
         },
         ChildEnding::Kind::Forked, "started a process (clone); plug-ins may not start processes"},
        // posix_spawn blocks every signal around its clone: the filter's SIGSYS ends the process before
        // the call can be noted.
        {"system",
         []() -> std::string {
             const int status = std::system("true");
             return "system answered " + std::to_string(status);
         },
         ChildEnding::Kind::Refused, "the plug-in made a system call outside the sandbox's list"},
        {"exec",
         []() -> std::string {
             execl("/bin/true", "true", static_cast<char*>(nullptr));
             return "exec failed";
         },
         ChildEnding::Kind::Forked, "started a process (exec); plug-ins may not start processes"},
        {"thread",
         []() -> std::string {
             std::string answer;
             std::thread([&] { answer = "from a thread"; }).join();
             return answer;
         },
         ChildEnding::Kind::Finished, "finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 20 s timeout leaves plenty of room, so a slow refusal is not mistaken for a timeout.
        const ChildEnding ending = run_in_child(c.work, Options(20));
        EXPECT_EQ(ending.kind, c.kind) << ending.describe() << " / " << ending.answer;
        // rfind(x, 0) == 0 checks for a prefix, so describe() may add more text after the expected
        // part.
        EXPECT_EQ(ending.describe().rfind(c.described, 0), 0u) << ending.describe();
        if (c.kind != ChildEnding::Kind::Finished) {
            // Forked and Refused endings share the crash status code with real crashes.
            EXPECT_EQ(ending.exit_status_code(), plughost::kExitCrashed);
        } else {
            EXPECT_EQ(ending.answer, "from a thread");
        }
    }
}

// What a child prints on stdout or stderr never reaches the parent's own; a flood is cut to a bound that
// keeps its first and its last lines.
TEST(ChildProcess, KeepsTheChildsPrintsWithinABound) {
    ChildOptions options;
    options.capture_stderr = true;
    const ChildEnding ending = run_in_child(
        []() -> std::string {
            // "first line" is flushed before the flood, so it is the first text captured. This
            // shows stdout is captured into stderr_text too.
            std::printf("first line\n");
            std::fflush(stdout);
            // 200000 lines come to several megabytes, far beyond the 32 KiB the test allows to be
            // kept.
            for (int i = 0; i < 200000; ++i) std::fprintf(stderr, "flood line %d\n", i);
            // This stdout line is still in the buffer until the child exits, so it lands after the
            // last flood line.
            std::printf("last line\n");
            return "done";
        },
        options);
    ASSERT_EQ(ending.kind, ChildEnding::Kind::Finished);
    EXPECT_EQ(ending.answer, "done");
    EXPECT_LT(ending.stderr_text.size(), 32u * 1024);
    // The bound keeps the start of the output: the capture must begin with the first line.
    EXPECT_EQ(ending.stderr_text.rfind("first line\n", 0), 0u);
    EXPECT_NE(ending.stderr_text.find("... more output cut ("), std::string::npos);
    // The last flood line and the late stdout line must sit next to each other at the tail. This
    // shows the end of the output survives the cut and keeps the order it was written in.
    EXPECT_NE(ending.stderr_text.find("flood line 199999\nlast line\n"), std::string::npos);
}

// Stops and resource limits are not the plug-in's faults and say so.
TEST(ChildProcess, TellsStopsAndLimitsFromFaults) {
    const ChildEnding stopped = run_in_child(
        []() -> std::string {
            // A stopped child is ended by the host rather than waited for, so "continued" is never
            // the answer.
            std::raise(SIGSTOP);
            return "continued";
        },
        Options(20));
    EXPECT_EQ(stopped.kind, ChildEnding::Kind::Stopped);
    EXPECT_EQ(stopped.describe(), "was stopped (signal 19); a stopped run is ended, not waited for");
    EXPECT_EQ(stopped.exit_status_code(), plughost::kExitStopped);

    const ChildEnding limited = run_in_child(
        []() -> std::string {
            // The signal's action is set back to the default, which ends the process. Otherwise
            // the raise might be handled and the child would go on.
            std::signal(SIGXCPU, SIG_DFL);
            std::raise(SIGXCPU);
            return "";
        },
        Options(20));
    EXPECT_EQ(limited.kind, ChildEnding::Kind::Limited);
    EXPECT_EQ(limited.describe(), "reached the CPU time limit (ulimit -t)");
    // A limit shares the stop's exit status, which sets both apart from the plug-in's faults.
    EXPECT_EQ(limited.exit_status_code(), plughost::kExitStopped);
}

// The sandbox: what a child tries beyond its own process is refused by name, or finds nothing there.
// Skipped where the kernel lacks the mechanism a case needs.
TEST(ChildProcess, ConfinesTheChild) {
    const plughost::SandboxSupport& support = plughost::sandbox_support();
    // Every case here depends on the system-call filter, so the whole test is skipped without it.
    if (!support.seccomp) GTEST_SKIP() << "no seccomp filter on this kernel";
    struct Case {
        const char* name;
        std::function<std::string()> work;
        ChildEnding::Kind kind;
        std::string answer_or_described;
    };
    // The parent's pid is read here, before the run, so that the child's calls aim at this test
    // process and not at the child.
    const pid_t parent = getpid();
    const Case cases[] = {
        {"ptrace",
         [parent]() -> std::string { return std::to_string(ptrace(PTRACE_ATTACH, parent, nullptr, nullptr)); },
         ChildEnding::Kind::Refused, "the plug-in tried ptrace; plug-ins may not reach into other processes"},
        {"kill", [parent]() -> std::string { return std::to_string(kill(parent, SIGTERM)); },
         ChildEnding::Kind::Refused, "the plug-in tried kill; plug-ins may signal their own process only"},
        {"setsid", []() -> std::string { return std::to_string(setsid()); }, ChildEnding::Kind::Refused,
         "the plug-in tried setsid; plug-ins may not change how their process is confined"},
        {"prctl", []() -> std::string { return std::to_string(prctl(PR_SET_DUMPABLE, 1)); }, ChildEnding::Kind::Refused,
         "the plug-in tried prctl; plug-ins may not change how their process is confined"},
        {"unshare", []() -> std::string { return std::to_string(unshare(CLONE_NEWUSER)); }, ChildEnding::Kind::Refused,
         "the plug-in tried unshare; plug-ins may not change namespaces or mounts"},
        // Where a plug-in may ask: its own signals, threads, a socket that fails as offline.
        {"own signal",
         []() -> std::string {
             // Ignoring SIGUSR1 first makes raise() return 0 instead of ending the child, which
             // shows signalling itself is allowed.
             std::signal(SIGUSR1, SIG_IGN);
             return std::to_string(raise(SIGUSR1));
         },
         ChildEnding::Kind::Finished, "0"},
        {"TCP socket",
         []() -> std::string {
             // The socket call is let through but fails, so the child sees the network as absent
             // and finishes normally.
             const int fd = socket(AF_INET, SOCK_STREAM, 0);
             return fd < 0 ? std::string("refused") : std::string("made");
         },
         ChildEnding::Kind::Finished, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildEnding ending = run_in_child(c.work, Options(20));
        EXPECT_EQ(ending.kind, c.kind) << ending.describe() << " / " << ending.answer;
        if (c.kind == ChildEnding::Kind::Finished) {
            EXPECT_EQ(ending.answer, c.answer_or_described);
        } else {
            // Refusals are checked by their full text, because each one names the call that was
            // tried.
            EXPECT_EQ(ending.describe(), c.answer_or_described);
            EXPECT_EQ(ending.exit_status_code(), plughost::kExitCrashed);
        }
    }
}

TEST(ChildProcess, SeesOnlyWhatItIsGiven) {
    const plughost::SandboxSupport& support = plughost::sandbox_support();
    // Adding the pid to the folder name keeps test runs that happen at the same time from sharing
    // files.
    const fs::path top = fs::temp_directory_path() / ("sandbox-test-" + std::to_string(getpid()));
    fs::create_directories(top / "given");
    fs::create_directories(top / "staging");
    // The secret sits beside "given", not in it, so reading it needs access beyond the readable
    // list.
    std::ofstream(top / "secret") << "secret";
    std::ofstream(top / "given" / "input") << "input";
    ChildOptions options = Options(20);
    options.sandbox.readable = {(top / "given").string()};
    options.sandbox.writable = {(top / "staging").string()};
    // These lambdas return words rather than booleans, so a single answer string reports all four
    // attempts.
    const auto readable = [](const fs::path& path) { return std::ifstream(path).good() ? "read" : "refused"; };
    const auto writable = [](const fs::path& path) { return std::ofstream(path).good() ? "written" : "refused"; };
    const ChildEnding ending = run_in_child(
        [&]() -> std::string {
            // Its own PID namespace: it is the second process there, after its init.
            return std::string(readable(top / "given" / "input")) + " " + readable(top / "secret") + " " +
                   writable(top / "staging" / "out") + " " + writable(top / "outside") + " pid " +
                   std::to_string(getpid());
        },
        options);
    // The run must finish even where Landlock is missing. Only then is the access check skipped.
    ASSERT_EQ(ending.kind, ChildEnding::Kind::Finished) << ending.describe();
    // The test folder is removed before skipping, because the test would otherwise leave it
    // behind.
    if (support.landlock_abi == 0) {
        fs::remove_all(top);
        GTEST_SKIP() << "no Landlock on this kernel";
    }
    std::string expected = "read refused written refused pid ";
    // The fixed prefix "read refused written refused pid " is 33 characters long. Without a PID
    // namespace, the pid part is copied from the answer itself from index 33 on, so only the four
    // access words are compared.
    expected += (support.namespaces & CLONE_NEWPID) ? "2" : ending.answer.substr(expected.size());
    EXPECT_EQ(ending.answer, expected);
    // The refused write must not have created the file, even empty.
    EXPECT_FALSE(fs::exists(top / "outside"));
    fs::remove_all(top);
}

}  // namespace
