#include "sehost/pin_values.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace sehost {

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
        case DT_ENUM:
            return "DT_ENUM";
        case DT_MIDI:
            return "DT_MIDI";
        case DT_BOOL:
            return "DT_BOOL";
        case DT_FSAMPLE:
            return "DT_FSAMPLE";
        case DT_FLOAT:
            return "DT_FLOAT";
        case DT_INT:
            return "DT_INT";
        default:
            return "unknown data type";
    }
}

std::optional<double> ParseDefault(const PinInfo& pin) {
    if (!pin.default_value || pin.default_value->empty()) {
        return std::nullopt;
    }
    const std::string& text = *pin.default_value;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str()) {
        return number;
    }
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

}  // namespace sehost
