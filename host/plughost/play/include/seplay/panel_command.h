// The commands typed on the panel of plughost play, read into their parts:
//   set MODULE.LABEL VALUE    e.g.  set unit.increment 1,  set mixer."Level A" 0.5
//   help [MODULE]             the commands, or the pins a module lets set
//   quit
// A label with spaces is written in double quotes; the value is written as in a patch file (a number,
// true/false, a list entry in quotes) or, for a list entry, bare.
#pragma once

#include <string>

namespace plughost {

struct TypedCommand {
    enum class Kind { None, Set, Help, Quit };
    Kind kind = Kind::None;
    std::string module;  // Set; Help: the module asked about, or empty
    std::string label;
    std::string value;          // the value's text, unquoted
    bool value_quoted = false;  // written in double quotes: a text, never a number
};

// Throws std::invalid_argument with a one-line reason (and the expected form) for a line it cannot read.
TypedCommand read_typed_command(const std::string& line);

// A command written back so that it reads the same when typed again: labels and values that a bare word
// would not carry (spaces, quotes, a dot in the module name) in double quotes, as typed.
std::string command_text(const TypedCommand& command);

// A module name or a label as typed: bare when it can be, else in double quotes. `stops` are the
// characters that end a bare word in its place ("." after a module name).
std::string typed_word(const std::string& word, const char* stops);

// The usual form of `set`, for messages: "set MODULE.LABEL VALUE".
extern const char kSetForm[];

}  // namespace plughost
