/*
 * Reads the text a pin declares: its default as a number, or as an enum entry's index, and for a
 * DT_FSAMPLE pin a voltage range written as two comma-separated numbers; it also names datatypes.
 */
#include "sehost/pin_values.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sehost/datatype_names.h"

namespace sehost {

const char* DatatypeName(int32_t datatype) {
    const DatatypeNames* names = FindDatatypeNames(datatype);
    return names != nullptr ? names->constant : "unknown data type";
}

std::optional<double> ParseDefault(const PinInfo& pin) {
    if (!pin.default_value || pin.default_value->empty()) {
        return std::nullopt;
    }
    const std::string& text = *pin.default_value;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // strtod takes the longest numeric prefix, so "2.5 V" gives 2.5; only text with no leading
    // number falls through.
    if (end != text.c_str()) {
        return number;
    }
    // An enum default written as an entry's text gives that entry's position, so the third entry
    // gives 2.0; unmatched text gives nothing.
    if (pin.datatype == DT_ENUM) {
        const std::vector<std::string> entries = pin.list_entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == text) {
                return static_cast<double>(i);
            }
        }
    }
    return std::nullopt;
}

std::optional<VoltRange> DeclaredVoltRange(const PinInfo& pin) {
    if (pin.datatype != DT_FSAMPLE || !pin.datatype_extra) {
        return std::nullopt;
    }
    const char* text = pin.datatype_extra->c_str();
    char* end = nullptr;
    const double first = std::strtod(text, &end);
    if (end == text || *end != ',') {
        return std::nullopt;
    }
    const char* second_text = end + 1;
    const double second = std::strtod(second_text, &end);
    if (end == second_text) {
        return std::nullopt;
    }
    // The two numbers may come in either order: "10,-10" and "-10,10" both give {-10, 10}.
    return VoltRange{std::min(first, second), std::max(first, second)};
}

}  // namespace sehost
