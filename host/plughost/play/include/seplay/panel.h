// The panel of plughost play. The child, which has the plug-ins' pin descriptions, turns values into
// text (panel_value_text, notes_text); the parent, which has the terminal, lays the texts out to fit it:
// the title and the status line (time, load, xruns) on top, the modules' pins (and the declared
// seven-segment digits) in columns below, paged when they do not fit, the last answer above the prompt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace plughost {

// A pin's value as the panel and the patch files write it: a list entry's text, true/false, a number.
std::string panel_value_text(const sehost::PinInfo& pin, double value);

// The notes held on a MIDI stream as " C4/100 E4/90" (key and velocity), or " -".
std::string notes_text(const std::array<uint8_t, 128>& velocities);

// A digit three lines high: segments A to G, H as a tail (",") and I as the point (".").
std::array<std::string, 3> draw_digit(const std::array<bool, 9>& lit);

struct PanelLayout {
    struct Module {
        std::string name;    // the patch's instance name
        std::string module;  // the module's own name
        std::vector<std::string> labels;
    };
    std::string title;  // patch, client, rate and period
    std::vector<Module> modules;
    size_t digits = 0;                 // seven-segment digits a patch or a plug-in declares, left to right
    std::vector<std::string> streams;  // MIDI streams
    double period_ms = 0.0;
};

// What one frame from the child says, in the layout's order.
struct PanelView {
    double seconds = 0.0;
    std::vector<std::string> values;  // every module's labels in turn
    std::vector<int> lit;             // per digit, segment A in bit 0 to I in bit 8
    std::vector<std::string> notes;   // per stream
    uint32_t load_permille = 0;       // the peak share of a period the patch's work took since the last frame
    uint64_t xruns = 0;
};

// The screen above the prompt line: exactly `rows - 1` lines, none wider than `columns` characters.
// `page` is kept within the pages there are; `pages` answers how many.
std::vector<std::string> fit_panel(const PanelLayout& layout, const PanelView& view,
                                   const std::vector<std::string>& message, int rows, int columns, int& page,
                                   int& pages);

// Characters (not bytes) in a UTF-8 text, and the text cut to at most `width` of them.
size_t text_width(const std::string& text);
std::string cut_text(const std::string& text, size_t width);

}  // namespace plughost
