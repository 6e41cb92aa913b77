// The table of subcommands. Each subcommand lives in its own unit and adds itself to the table with
// PLUGHOST_COMMAND; main() builds the command line from the table, so a new subcommand needs no edit
// anywhere else (its folder's CMakeLists.txt adds its sources to the plughost target).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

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

// The one rule for whole-number options: decimal digits only (no sign, no "0x", no fraction or
// exponent), from `least` to `most`; anything else refuses the command line with the option, the text
// and the range. CLI11 alone would read "0x10" and "010" as other numbers, "-1" as the largest 64-bit
// one, and any number beyond 64 bits as the largest one.
CLI::Validator whole_number(uint64_t least, uint64_t most);

// A whole-number option bound to `value`, under that rule; the range defaults to the type's.
// Whole numbers here are counts, seeds, levels and times: none is negative.
template <typename Integer>
CLI::Option* add_whole_number_option(CLI::App& app, const std::string& name, Integer& value, const std::string& help,
                                     uint64_t least = 0,
                                     uint64_t most = static_cast<uint64_t>(std::numeric_limits<Integer>::max())) {
    static_assert(std::is_integral_v<Integer>);
    return app.add_option(name, value, help)->transform(whole_number(least, most));
}
template <typename Integer>
CLI::Option* add_whole_number_option(CLI::App& app, const std::string& name, std::optional<Integer>& value,
                                     const std::string& help, uint64_t least = 0,
                                     uint64_t most = static_cast<uint64_t>(std::numeric_limits<Integer>::max())) {
    static_assert(std::is_integral_v<Integer>);
    return app.add_option(name, value, help)->transform(whole_number(least, most));
}

// Every registered subcommand, in registration order (main() sorts them by name).
std::vector<CommandEntry>& command_table();
bool add_command(const CommandEntry& entry);

}  // namespace plughost

#define PLUGHOST_COMMAND(word, summary, Type)                                     \
  static const bool plughost_command_registered_##Type = ::plughost::add_command( \
      {word, summary, []() -> std::unique_ptr<::plughost::Command> { return std::make_unique<Type>(); }})
