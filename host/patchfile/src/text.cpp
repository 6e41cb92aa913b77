/*
 * Text helpers for error messages: quoting with escapes, neutralising control bytes, showing
 * labels whose spaces matter, printing numbers in their shortest exact form, and joining lists.
 */
#include "sepatch/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sepatch {

std::string in_quotes(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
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
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control characters would act on a terminal instead of showing.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string without_controls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Newline and tab are kept, and any other control byte becomes "\xNN".
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string show_text(const std::string& text) {
    if (text.empty()) return "\"\"";
    size_t end = text.find_last_not_of(' ');
    // A label of only spaces is described by its count, for example "3 spaces".
    if (end == std::string::npos) return std::to_string(text.size()) + (text.size() == 1 ? " space" : " spaces");
    const size_t trailing = text.size() - end - 1;
    const std::string core = text.substr(0, end + 1);
    const bool plain = std::none_of(core.begin(), core.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    // Text is returned bare only when it has no control characters and no leading or trailing
    // spaces. "  gain  " becomes "\"  gain\" + 2 spaces".
    if (plain && trailing == 0 && core[0] != ' ') return core;
    std::string shown = in_quotes(core);
    if (trailing > 0) shown += " + " + std::to_string(trailing) + (trailing == 1 ? " space" : " spaces");
    return shown;
}

std::string format_number(double value) {
    char buffer[40];
    // Raises the precision from 6 until the text parses back to the same double, so 0.1 prints
    // "0.1"; at 17 digits every finite double round-trips.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

std::string format_float(float value) {
    char buffer[40];
    // Nine significant digits are enough for any float to round-trip.
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value) break;
    }
    return buffer;
}

// An empty list joins to an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace sepatch
