// Small text helpers for what the patch library, plughost and the Python module show: names as a reader
// sees them, shortest numbers, quoted texts.
#pragma once

#include <string>
#include <vector>

namespace sepatch {

// A text as a reader can see it: as it stands when it has no surrounding spaces, otherwise quoted
// with trailing spaces counted ("\"pg_77700  456\" + 57 spaces", "18 spaces", "\"\"").
std::string show_text(const std::string& text);

// A number in the shortest form that reads back to the same double ("0.5", "440", "1e-05").
std::string format_number(double value);
// The same for a 32-bit float: the shortest text that reads back to the same float ("0.1", not
// "0.100000001490116").
std::string format_float(float value);

// A text in double quotes with JSON-style escapes, for messages.
std::string in_quotes(const std::string& text);

// A text for a terminal: control characters other than line ends and tabs shown as "\x1b" instead of
// acting on the terminal (a plug-in's names and messages reach it this way).
std::string without_controls(const std::string& text);

std::string join(const std::vector<std::string>& parts, const std::string& separator);

}  // namespace sepatch
