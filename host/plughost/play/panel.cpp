#include "panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "errors.h"
#include "text.h"

namespace plughost {

using sepatch::format_float;
using sepatch::format_number;
using sepatch::show_text;

namespace {

constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Key 60 is C4.
std::string note_name(int key) { return kNoteNames[key % 12] + std::to_string(key / 12 - 1); }

}  // namespace

std::string panel_value_text(const sehost::PinInfo& pin, double value) {
    if (std::isnan(value)) return "-";
    switch (pin.datatype) {
        case DT_ENUM: {
            const std::vector<std::string> entries = pin.list_entries();
            const long index = std::lround(value);
            if (index >= 0 && index < static_cast<long>(entries.size()))
                return show_text(entries[static_cast<size_t>(index)]);
            return format_number(static_cast<double>(index));
        }
        case DT_BOOL:
            return value != 0.0 ? "true" : "false";
        case DT_FLOAT:
            return format_float(static_cast<float>(value));
        default:
            return format_number(value);
    }
}

std::array<std::string, 3> draw_digit(const std::array<bool, 9>& lit) {
    auto on = [&](int segment, char c) { return lit[static_cast<size_t>(segment)] ? c : ' '; };
    std::array<std::string, 3> lines;
    lines[0] = std::string{' ', on(0, '_'), ' ', ' '};
    lines[1] = std::string{on(5, '|'), on(6, '_'), on(1, '|'), ' '};
    lines[2] = std::string{on(4, '|'), on(3, '_'), on(2, '|'), lit[8] ? '.' : on(7, ',')};
    return lines;
}

std::string draw_panel(const PanelLayout& layout, const PanelFrame& frame, const PanelStatus& status) {
    std::string out = layout.title + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "time %.2f s   callback load %.1f %%   xruns %llu\n", status.seconds,
                  static_cast<double>(status.load_percent), static_cast<unsigned long long>(status.xruns));
    out += line;

    if (!layout.digits.empty()) {
        std::array<std::string, 3> rows;
        for (const std::array<size_t, 9>& digit : layout.digits) {
            std::array<bool, 9> lit{};
            for (size_t s = 0; s < 9; ++s) lit[s] = frame.values[digit[s]] >= 0.5;
            const std::array<std::string, 3> drawn = draw_digit(lit);
            for (size_t r = 0; r < 3; ++r) rows[r] += drawn[r];
        }
        out += "\n";
        for (const std::string& row : rows) out += "  " + row + "\n";
    }

    for (const PanelModule& module : layout.modules) {
        out += "\n" + module.name + " (" + module.module + ")\n";
        size_t width = 0;
        for (size_t index : module.pins) width = std::max(width, show_text(layout.pins[index].label).size());
        for (size_t index : module.pins) {
            const PanelPin& pin = layout.pins[index];
            std::string label = show_text(pin.label);
            label.resize(width, ' ');
            out += "  " + label + "  " + panel_value_text(*pin.info, frame.values[index]) + "\n";
        }
    }

    if (!layout.streams.empty()) out += "\n";
    for (size_t stream = 0; stream < layout.streams.size(); ++stream) {
        std::string held;
        for (int key = 0; key < 128; ++key) {
            const uint8_t velocity = frame.notes[stream][static_cast<size_t>(key)];
            if (velocity != 0) held += " " + note_name(key) + "/" + std::to_string(velocity);
        }
        out += "notes " + layout.streams[stream] + ":" + (held.empty() ? std::string(" -") : held) + "\n";
    }

    out += "\n" + status.message + "\n";
    out += "> " + status.typing;
    return out;
}

}  // namespace plughost
