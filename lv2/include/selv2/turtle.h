// Every text the bundle writer puts into Turtle goes through these: module names, about texts, pin
// labels and plug-in metadata come from a plug-in file or a contract file, and none of them may end a
// comment, a string or an IRI early, nor add a statement of its own.
#pragma once

#include <string>

namespace selv2 {

// The bytes as UTF-8: valid UTF-8 is kept, any other byte is taken as Latin-1 (the plug-ins' own
// platform speaks a Windows code page).
std::string AsUtf8(const std::string& text);

// A string literal ("..."): quotes, backslashes and control characters escaped.
std::string Literal(const std::string& text);

// The text for a '#' comment: one line, control characters (line ends among them) shown as \uXXXX.
std::string CommentText(const std::string& text);

// An IRI reference (<...>): characters an IRI may not hold (spaces, <>"{}|^`\ and controls) percent-encoded.
std::string Iri(const std::string& text);

// A decimal literal that Turtle reads as a number (always with a point or an exponent).
std::string Number(double value);

}  // namespace selv2
