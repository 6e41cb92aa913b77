// plughost: runs plug-ins of this module format outside a host application.
//
//   plughost COMMAND ...    info, render, plot, validate, play: `plughost --help` lists them with their use
//
// The subcommands come from the table in command.h. Every bad input ends the program with one line
// "plughost: <file>:<place>: <what>" on stderr and exit status 2.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "plughost_child/child_process.h"
#include "plughost_child/errors.h"
#include "sehost/host.h"
#include "sepatch/text.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Runs plug-ins (.sem) outside a host application: lists their modules and pins, renders "
        "patch files to audio, MIDI and CSV files, and draws pictures of what they do."};
    app.name("plughost");
    app.require_subcommand(1);
    app.footer(plughost::exit_status_help());
    plughost::install_contract_breach_handler();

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

    try {
        for (Registered& r : registered) {
            if (r.app->parsed()) return r.command->run();
        }
        return plughost::kExitBadInput;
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
