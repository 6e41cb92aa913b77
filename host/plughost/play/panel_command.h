// The commands typed on the panel of plughost play, read into their parts:
//   set MODULE.LABEL VALUE    e.g.  set unit.increment 1,  set glide."Glide Active" OFF
//   quit
// A label with spaces is written in double quotes; the value is written as in a patch file (a number,
// true/false, a list entry in quotes) or, for a list entry, bare.
#pragma once

#include <string>

namespace plughost {

struct TypedCommand {
    enum class Kind { None, Set, Quit };
    Kind kind = Kind::None;
    std::string module;
    std::string label;
    std::string value;          // the value's text, unquoted
    bool value_quoted = false;  // written in double quotes: a text, never a number
};

// Throws std::invalid_argument with a one-line reason (and the expected form) for a line it cannot read.
TypedCommand read_typed_command(const std::string& line);

}  // namespace plughost
