#include "sehost/pin_values.h"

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
