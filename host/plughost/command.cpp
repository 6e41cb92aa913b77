#include "command.h"

namespace plughost {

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
