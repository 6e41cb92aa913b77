// The panel that plughost play draws in the terminal: every module's GUI pins and list pins with their
// values, the seven-segment decoders as digits drawn with characters, the notes sounding on each MIDI
// stream, the callback's load and the xrun count, and the line being typed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "live_engine.h"
#include "sehost/host.h"

namespace plughost {

struct PanelPin {
    std::string label;  // as the patch file names it within its module
    const sehost::PinInfo* info = nullptr;
};

struct PanelModule {
    std::string name;          // the patch's instance name
    std::string module;        // the module's own name, as shown by show_text
    std::vector<size_t> pins;  // indexes into LiveLayout::shown / PanelFrame::values
};

struct PanelLayout {
    std::string title;           // first line: patch, client, rate and period
    std::vector<PanelPin> pins;  // parallel to LiveLayout::shown
    std::vector<PanelModule> modules;
    std::vector<std::array<size_t, 9>> digits;  // per decoder, left to right: its pins A to I
    std::vector<std::string> streams;           // MIDI streams, parallel to PanelFrame::notes
};

// A pin's value as the panel and the patch files write it: a list entry's text, true/false, a number.
std::string panel_value_text(const sehost::PinInfo& pin, double value);

// A digit three lines high: segments A to G, H as a tail (",") and I as the point (".").
std::array<std::string, 3> draw_digit(const std::array<bool, 9>& lit);

struct PanelStatus {
    double seconds = 0.0;  // the patch's clock in seconds
    float load_percent = 0.0f;
    uint64_t xruns = 0;
    std::string message;  // the answer to the last command
    std::string typing;   // the line being typed
};

// The whole screen, lines separated by "\n".
std::string draw_panel(const PanelLayout& layout, const PanelFrame& frame, const PanelStatus& status);

}  // namespace plughost
