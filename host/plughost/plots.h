// The pictures plughost draws, as SVG text. They take plain data, already reduced to what they draw;
// pictures.h gathers it while a patch runs.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"

namespace plughost {

// Signals over time: one curve per series, in volts (sample value × 10). A long stretch is drawn as
// its envelope: at most the lowest and the highest sample of each of kSignalsColumns columns.
constexpr int kSignalsColumns = 720;
struct SignalSeries {
    std::string label;
    std::vector<std::pair<uint64_t, float>> points;  // (clock, sample value), clocks ascending
};
std::string signals_svg(const std::string& title, const std::vector<SignalSeries>& series, double sample_rate,
                        uint64_t from_clock, uint64_t to_clock);

// Magnitude (dB) and phase (degrees) of H(z) = (a0 + a1 z^-1 + a2 z^-2) / (1 + b1 z^-1 + b2 z^-2)
// over a logarithmic frequency axis up to the Nyquist frequency.
struct Biquad {
    std::string label;
    double a0, a1, a2, b1, b2;
};
std::string response_svg(const std::string& title, const std::vector<Biquad>& curves, double sample_rate);

// A row of seven-segment digits per moment. Segments in the order A to I; A to G follow the common
// lettering (A top, then clockwise, G middle), H is drawn as a tail at the lower right and I as the
// decimal point.
struct DisplayRow {
    std::string label;
    std::vector<std::array<bool, 9>> digits;
};
std::string display_svg(const std::string& title, const std::vector<DisplayRow>& rows);

// A piano roll per MIDI stream: notes as bars from Note On to Note Off, shaded by velocity, over a time
// axis kNotesWidth pixels wide.
constexpr int kNotesWidth = 740;
struct NoteBar {
    double start, end;  // seconds
    int key, velocity;
};
struct NoteLane {
    std::string label;
    std::vector<NoteBar> notes;
};
std::string notes_svg(const std::string& title, const std::vector<NoteLane>& lanes, double duration_seconds);

}  // namespace plughost
