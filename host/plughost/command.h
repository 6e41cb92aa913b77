// The table of subcommands. Each subcommand lives in its own unit and adds itself to the table with
// PLUGHOST_COMMAND; main() builds the command line from the table, so a new subcommand needs no edit
// anywhere else (its folder's CMakeLists.txt adds its sources to the plughost target).
#pragma once

#include <memory>
#include <vector>

namespace CLI {
class App;
}

namespace plughost {

class Command {
public:
    virtual ~Command() = default;
    // Declares the subcommand's arguments and options on `app`, binding them to members.
    virtual void configure(CLI::App& app) = 0;
    // Runs after the command line has parsed; answers the exit status. Bad input is thrown as
    // InputError (or sehost::HostError) and becomes exit status 2 in main().
    virtual int run() = 0;
};

struct CommandEntry {
    const char* name;     // the subcommand word, e.g. "render"
    const char* summary;  // one line for --help
    std::unique_ptr<Command> (*make)();
};

// Every registered subcommand, in registration order (main() sorts them by name).
std::vector<CommandEntry>& command_table();
bool add_command(const CommandEntry& entry);

}  // namespace plughost

#define PLUGHOST_COMMAND(word, summary, Type)                                     \
  static const bool plughost_command_registered_##Type = ::plughost::add_command( \
      {word, summary, []() -> std::unique_ptr<::plughost::Command> { return std::make_unique<Type>(); }})
