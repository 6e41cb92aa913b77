// run_in_child: how each way a child can end is told apart, and what the parent cleans up after it.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "errors.h"

namespace fs = std::filesystem;
using plughost::ChildEnding;
using plughost::ChildOptions;
using plughost::run_in_child;

namespace {

ChildOptions Options(unsigned timeout_seconds = 0) {
    ChildOptions options;
    options.timeout_seconds = timeout_seconds;
    return options;
}

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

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
             for (;;) pause();
         },
         ChildEnding::Kind::TimedOut, "did not return within 1 s", plughost::kExitTimedOut},
        {"bad input", []() -> std::string { throw plughost::InputError("p.json", "3:4", "no such pin"); },
         ChildEnding::Kind::Threw, "p.json:3:4: no such pin", plughost::kExitBadInput},
        {"internal error", []() -> std::string { throw std::logic_error("broken"); }, ChildEnding::Kind::Threw,
         "broken", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildEnding ending = run_in_child(c.work, Options(1));
        EXPECT_EQ(ending.kind, c.kind);
        EXPECT_EQ(ending.describe(), c.described);
        EXPECT_EQ(ending.exit_status_code(), c.status);
        if (c.kind == ChildEnding::Kind::Finished) {
            EXPECT_EQ(ending.answer, "answer");
        }
    }
}

TEST(ChildProcess, CarriesAnswersLargerThanAPipe) {
    const std::string big(5u << 20, 'a');
    const ChildEnding ending = run_in_child([&] { return big; }, Options());
    ASSERT_EQ(ending.kind, ChildEnding::Kind::Finished);
    EXPECT_EQ(ending.answer.size(), big.size());
}

TEST(ChildProcess, KeepsStderrWhenAsked) {
    ChildOptions options;
    options.capture_stderr = true;
    const ChildEnding ending = run_in_child(
        []() -> std::string {
            std::fputs("last words\n", stderr);
            std::abort();
        },
        options);
    EXPECT_EQ(ending.kind, ChildEnding::Kind::Crashed);
    EXPECT_NE(ending.stderr_text.find("last words"), std::string::npos);
}

// After a failure the parent removes the child's temporaries, at any depth of the output folder, and
// nothing else: not the finished files, not another process's temporaries.
TEST(ChildProcess, RemovesOnlyTheDeadChildsTemporaries) {
    const fs::path folder = fs::temp_directory_path() / ("child-process-test-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    Touch(folder / "a.wav");
    const std::string other = ".b.wav.plughost-" + std::to_string(getpid()) + ".tmp";
    Touch(folder / other);
    ChildOptions options;
    options.temporaries_folder = folder.string();
    const ChildEnding ending = run_in_child(
        [&]() -> std::string {
            const std::string mine = ".plughost-" + std::to_string(getpid()) + ".tmp";
            Touch(folder / (".a.wav" + mine));
            Touch(folder / "sub" / (".c.csv" + mine));
            std::raise(SIGKILL);
            return "";
        },
        options);
    EXPECT_EQ(ending.kind, ChildEnding::Kind::Crashed);
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{other, "a.wav"}));
    fs::remove_all(folder);
}

}  // namespace
