// plughost: runs plug-ins of this module format outside a host application.
//
//   plughost COMMAND ...    info, render, plot, validate, play: `plughost --help` lists them with their use
//
// `plughost --sandbox require COMMAND ...` (or PLUGHOST_SANDBOX=require) refuses to run plug-ins where
// the kernel lacks part of the sandbox (child/include/plughost_child/sandbox.h).
//
// The subcommands come from the table in command.h. Every bad input ends the program with one line
// "plughost: <file>:<place>: <what>" on stderr and exit status 2.
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#  include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "plughost_child/sandbox.h"
#include "sehost/host.h"
#include "sepatch/text.h"

namespace {

// Descriptors 0 to 2 closed at start would be taken by the first files and pipes plughost opens, and
// then read as typed input or written over as output: they are held open on /dev/null instead.
void HoldStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int nothing = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nothing >= 0 && nothing != fd) {
            dup2(nothing, fd);
            close(nothing);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    HoldStandardDescriptors();
#if defined(__linux__)
    // No process of this user (a plug-in's included) may read or write this one's memory or trace it.
    prctl(PR_SET_DUMPABLE, 0);
#endif
    CLI::App app{
        "Runs plug-ins (.sem) outside a host application: lists their modules and pins, renders "
        "patch files to audio, MIDI and CSV files, and draws pictures of what they do."};
    app.name("plughost");
    app.require_subcommand(1);
    app.footer(plughost::exit_status_help());
    plughost::install_contract_breach_handler();
    std::string sandbox_mode = "best";
    app.add_option("--sandbox", sandbox_mode,
                   "best (default): confine plug-ins with what the kernel offers and name what is missing; "
                   "require: refuse to run plug-ins where part of the sandbox is missing (also "
                   "PLUGHOST_SANDBOX=require)")
        ->check(CLI::IsMember({"best", "require"}));

    std::vector<plughost::CommandEntry> entries = plughost::command_table();
    std::sort(entries.begin(), entries.end(), [](const plughost::CommandEntry& a, const plughost::CommandEntry& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    struct Registered {
        CLI::App* app;
        std::unique_ptr<plughost::Command> command;
    };
    std::vector<Registered> registered;
    for (const plughost::CommandEntry& entry : entries) {
        CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
        sub->footer(plughost::exit_status_help());
        std::unique_ptr<plughost::Command> command = entry.make();
        command->configure(*sub);
        registered.push_back({sub, std::move(command)});
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::fprintf(stderr, "plughost: %s (see plughost --help)\n", e.what());
        return plughost::kExitBadInput;
    }

    plughost::set_sandbox_mode(sandbox_mode);
    try {
        for (Registered& r : registered) {
            if (r.app->parsed()) return r.command->run();
        }
        return plughost::kExitBadInput;
    } catch (const plughost::SandboxError& e) {
        std::fprintf(stderr, "plughost: %s\n", e.what());
        return 1;
    } catch (const plughost::InputError& e) {
        std::fprintf(stderr, "plughost: %s\n", sepatch::without_controls(e.what()).c_str());
        return plughost::kExitBadInput;
    } catch (const sehost::HostError& e) {
        std::fprintf(stderr, "plughost: %s\n", sepatch::without_controls(e.what()).c_str());
        return plughost::kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plughost: internal error: %s\n", sepatch::without_controls(e.what()).c_str());
        return 1;
    }
}
