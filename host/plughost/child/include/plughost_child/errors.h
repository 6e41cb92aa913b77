// Errors that plughost reports to its user.
#pragma once

#include <stdexcept>
#include <string>

#include "sepatch/patch_error.h"

namespace plughost {

// Exit status for every kind of bad input: a file that cannot be used, a patch that is wrong, a
// command line that does not parse.
constexpr int kExitBadInput = 2;

// Bad input, located: the file and, when the fault lies inside it, the place ("modules.glide.plugin",
// "3:14" for line and column). main() prints it as "plughost: <file>:<place>: <what>". The patch-file
// library's own error, so that every fault of a patch reaches the user the same way.
using InputError = sepatch::PatchError;

}  // namespace plughost
