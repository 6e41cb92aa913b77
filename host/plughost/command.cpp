#include "command.h"

#include <string>

namespace plughost {

CLI::Validator whole_number(uint64_t least, uint64_t most) {
    const std::string range = std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [least, most, range](std::string& text) -> std::string {
            const std::string refused = text + " is not a whole number from " + range;
            if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
                return refused;
            uint64_t value = 0;
            for (const char digit : text) {
                const uint64_t next = value * 10 + static_cast<uint64_t>(digit - '0');
                if (value > std::numeric_limits<uint64_t>::max() / 10 || next < value * 10) return refused;
                value = next;
            }
            if (value < least || value > most) return refused;
            // Read back as written: the conversion that follows would take a leading 0 for octal.
            text = std::to_string(value);
            return {};
        },
        "", "whole number");
}

std::vector<CommandEntry>& command_table() {
    // A function-local table, so that registrations from static initialisers in any unit find it built.
    static std::vector<CommandEntry> table;
    return table;
}

bool add_command(const CommandEntry& entry) {
    command_table().push_back(entry);
    return true;
}

}  // namespace plughost
