// Errors that plughost reports to its user.
#pragma once

#include <stdexcept>
#include <string>

namespace plughost {

// Exit status for every kind of bad input: a file that cannot be used, a patch that is wrong, a
// command line that does not parse.
constexpr int kExitBadInput = 2;

// Bad input, located: the file and, when the fault lies inside it, the place ("modules.glide.plugin",
// "3:14" for line and column). main() prints it as "plughost: <file>:<place>: <what>".
class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, const std::string& place, const std::string& what)
        : std::runtime_error(file + (place.empty() ? "" : ":" + place) + ": " + what) {}
};

}  // namespace plughost
