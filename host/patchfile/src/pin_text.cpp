/*
 * Turns pin metadata (direction, datatype and flag bits) into readable words for messages, and
 * sorts pins into value, audio and MIDI kinds. Values without a known name fall back to their
 * number, so every input yields some text.
 */
#include "sepatch/pin_text.h"

#include <cstdio>

#include "sehost/datatype_names.h"
#include "sehost/pin_values.h"

namespace sepatch {

std::string direction_name(int32_t direction) {
    if (direction == DR_IN) return "in";
    if (direction == DR_OUT) return "out";
    // An unknown direction is shown as its plain number.
    return std::to_string(direction);
}

std::string datatype_name(int32_t datatype) {
    const sehost::DatatypeNames* names = sehost::FindDatatypeNames(datatype);
    return names != nullptr ? names->word : "type " + std::to_string(datatype);
}

std::vector<std::string> flag_names(int32_t flags) {
    static const struct {
        int32_t bit;
        const char* name;
    } kNamed[] = {
        {IO_AUTO_REPEAT, "auto-repeat"}, {IO_PRIVATE, "private"},         {IO_UI_COMMUNICATION, "ui"},
        {IO_UI_SHARED, "ui-shared"},     {IO_PATCH_STORE, "patch-store"},
    };
    std::vector<std::string> names;
    // Named bits are taken out of rest as they are matched, so only unnamed bits reach the hex
    // loop.
    uint32_t rest = static_cast<uint32_t>(flags);
    for (const auto& named : kNamed) {
        if (rest & static_cast<uint32_t>(named.bit)) {
            names.push_back(named.name);
            rest &= ~static_cast<uint32_t>(named.bit);
        }
    }
    // Each leftover bit is shown on its own in hex; for example, a stray bit 5 prints "0x20".
    for (int bit = 0; bit < 32; ++bit) {
        if (rest & (1u << bit)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", 1u << bit);
            names.push_back(hex);
        }
    }
    return names;
}

// GUI pins are excluded from all three kinds, whatever their datatype.
bool is_value_pin(const sehost::PinInfo& pin) { return !pin.is_gui() && sehost::IsValueType(pin.datatype); }

bool is_audio_pin(const sehost::PinInfo& pin) { return !pin.is_gui() && pin.datatype == DT_FSAMPLE; }

bool is_midi_pin(const sehost::PinInfo& pin) { return !pin.is_gui() && pin.datatype == DT_MIDI; }

}  // namespace sepatch
