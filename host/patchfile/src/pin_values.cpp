/*
 * Reads a pin's default value and maps between list-pin entry text and indexes, for checking and
 * describing values in a patch.
 */
#include "sepatch/pin_values.h"

#include <algorithm>
#include <vector>

#include "sehost/pin_values.h"
#include "sehost/units.h"
#include "sepatch/text.h"

namespace sepatch {

double default_value(const sehost::PinInfo& pin) {
    // A missing or unparseable default becomes 0, and audio pins convert the value from volts to
    // sample units.
    const double value = sehost::ParseDefault(pin).value_or(0.0);
    return pin.datatype == DT_FSAMPLE ? sehost::VoltsToSample(value) : value;
}

std::optional<double> list_index(const sehost::PinInfo& pin, const std::string& text) {
    const std::vector<std::string> entries = pin.list_entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text) return static_cast<double>(i);
    return std::nullopt;
}

bool list_index_allowed(const sehost::PinInfo& pin, int64_t index) {
    const std::vector<std::string> entries = pin.list_entries();
    const bool all_blank = std::all_of(entries.begin(), entries.end(), [](const std::string& entry) {
        return entry.find_first_not_of(' ') == std::string::npos;
    });
    // A list with only blank entries, or with no entries at all, accepts any index in the 16-bit
    // signed range instead of an entry position.
    if (all_blank) return index >= -32768 && index <= 32767;
    return index >= 0 && index < static_cast<int64_t>(entries.size());
}

std::string list_entries_text(const sehost::PinInfo& pin) {
    const std::vector<std::string> entries = pin.list_entries();
    std::vector<std::string> shown;
    for (size_t i = 0; i < entries.size(); ++i) shown.push_back(std::to_string(i) + " = " + show_text(entries[i]));
    // "none" stands in for an empty entry list.
    return shown.empty() ? "none" : join(shown, ", ");
}

}  // namespace sepatch
