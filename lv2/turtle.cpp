/*
 * Escapes text for writing Turtle. AsUtf8 first turns any byte string into valid UTF-8. Literal,
 * CommentText and Iri then quote string literals, comment text and IRIs on top of that. Number
 * writes a double so that it always reads as a decimal.
 */
#include "selv2/turtle.h"

#include <cstdio>

namespace selv2 {
namespace {

std::string Uchar(unsigned char c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
    return escape;
}

}  // namespace

std::string AsUtf8(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length. A stray continuation byte, or a byte
        // of 0xF8 or above, gives 0 and counts as invalid.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // A byte that starts no valid sequence is read as Latin-1 and encoded in two bytes: a
            // lone 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

std::string Literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : AsUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += byte < 0x20 || byte == 0x7F ? Uchar(byte) : std::string(1, c);
        }
    }
    return out + "\"";
}

std::string CommentText(const std::string& text) {
    std::string out;
    for (const char c : AsUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? Uchar(byte) : std::string(1, c);
    }
    return out;
}

std::string Iri(const std::string& text) {
    std::string out = "<";
    for (const char c : AsUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes and the listed characters become %XX; the four-byte buffer holds
        // "%XX" and its terminator.
        const bool forbidden = byte <= 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '"' || c == '{' ||
                               c == '}' || c == '|' || c == '^' || c == '`' || c == '\\';
        if (forbidden) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + ">";
}

std::string Number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string number = text;
    // An integral value such as 3 prints as "3" and gets ".0" added; "1e+20" already has an 'e'
    // and is left as it is.
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";
    }
    return number;
}

}  // namespace selv2
