/*
 * Draws four kinds of SVG plot and returns each as a string: sampled signals against time, the
 * magnitude and phase response of biquad filters, rows of segmented digits, and note lanes against
 * time. The signal, response and note plots build a Frame that maps data values onto a rectangle
 * of the canvas, draw grid lines and tick labels through the shared helpers, then draw the curves
 * or bars. Signal and response curves are clipped to their frame, then a box and a legend are
 * drawn over them. Series, curves and lanes take their colour from the palette by index, wrapping
 * round when there are more than ten.
 */
#include "plots.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>

#include "sehost/units.h"
#include "sepatch/text.h"
#include "svg.h"

using sepatch::format_number;

namespace plughost {
namespace {

// Used for the angle of z^-1 and for turning the phase from radians into degrees.
constexpr double kPi = 3.14159265358979323846;

const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
// Counted from the array, so the modulo used for colours follows any entry added or removed.
constexpr size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];
const char* const kGrid = "#e4e4e4";
const char* const kAxis = "#888888";

// A plot area on the canvas and the mapping of data values onto it.
struct Frame {
    // The plot rectangle in canvas units, with y growing downwards as SVG's does.
    double left, top, width, height;
    // The data values at the rectangle's edges: x_low at the left, x_high at the right, y_high at
    // the top, y_low at the bottom.
    double x_low, x_high, y_low, y_high;
    // With log_x, x_low, x_high and every value mapped must be above zero for log10 to be finite.
    bool log_x = false;

    // Linear example: left 70, width 100, x_low 0, x_high 2, value 0.5 gives t 0.25 and x 95. Log
    // example: x_low 10, x_high 1000, value 100 gives t 0.5, the middle.
    double x(double value) const {
        const double t = log_x ? (std::log10(value) - std::log10(x_low)) / (std::log10(x_high) - std::log10(x_low))
                               : (value - x_low) / (x_high - x_low);
        return left + t * width;
    }
    // Inverted, so y_high lands on top and y_low on top + height.
    double y(double value) const { return top + (y_high - value) / (y_high - y_low) * height; }
};

// A tick's text with the decimals that the step between ticks needs and no more: the ticks are sums of
// steps, and 0.1 + 0.05 prints as 0.15000000000000002 in full.
std::string tick_label(double tick, const std::vector<double>& ticks) {
    // With fewer than two ticks there is no step to size the decimals from.
    if (ticks.size() < 2) return format_number(tick);
    const double step = std::fabs(ticks[1] - ticks[0]);
    // Step 0.05 gives -log10 1.30, ceil 2 decimals; step 0.1 gives exactly 1, and the 1e-9 keeps
    // rounding error from pushing ceil to 2. A step of 1 or more, zero or NaN gives 0 decimals.
    const int decimals = step >= 1.0 || !(step > 0.0) ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::min(decimals, 15), tick);
    std::string label = text;
    // Any label made only of minus signs, zeros and dots, such as "-0.00", becomes "0".
    if (label.find_first_not_of("-0.") == std::string::npos) label = "0";  // no "-0" or "-0.00"
    return label;
}

// Width of a tick label at font size 11, near enough to keep it inside the canvas.
double label_width(const std::string& label) { return 6.5 * static_cast<double>(label.size()); }

// Labels of the time axis at `y`: each centred under its tick, unless that would cut it off at the
// canvas's right edge (`canvas_width`), where it ends at the edge instead.
void draw_time_labels(Svg& svg, const Frame& frame, const std::vector<double>& ticks, double y, double canvas_width) {
    for (double tick : ticks) {
        const double x = frame.x(tick);
        const std::string text = tick_label(tick, ticks);
        // Example: canvas 800, tick at x 790, label "1.25" is 26 wide, so 790 + 13 = 803 passes
        // 798 and the label is anchored at its end at 798.
        const bool fits = x + label_width(text) / 2 <= canvas_width - 2;
        svg.text(fits ? x : canvas_width - 2, y, text, 11, fits ? "middle" : "end", "#444444");
    }
}

// One grid line and one label per tick; the label sits 6 left of the plot and 4 lower so it looks
// centred on the line, and the axis name is turned -90° at 44 left of the plot.
void draw_y_axis(Svg& svg, const Frame& frame, const std::vector<double>& ticks, const std::string& label) {
    for (double tick : ticks) {
        const double y = frame.y(tick);
        svg.line(frame.left, y, frame.left + frame.width, y, kGrid);
        svg.text(frame.left - 6, y + 4, tick_label(tick, ticks), 11, "end", "#444444");
    }
    svg.text(frame.left - 44, frame.top + frame.height / 2, label, 12, "middle", "#222222", -90);
}

void draw_box(Svg& svg, const Frame& frame) {
    svg.rect(frame.left, frame.top, frame.width, frame.height, "none", kAxis);
}

// Width of a legend of these labels; the legend stands right of the plot, clear of every curve.
double legend_width(const std::vector<std::string>& labels) {
    // Example: the longest label of 10 characters gives 40 + 66 = 106.
    size_t longest = 0;
    for (const std::string& label : labels) longest = std::max(longest, label.size());
    return 40 + 6.6 * static_cast<double>(longest);
}

void draw_legend(Svg& svg, const Frame& frame, const std::vector<std::string>& labels) {
    // The legend starts 14 right of the plot; each row is 18 lower than the last, with an 18-wide
    // swatch 4 above the text's baseline.
    const double x = frame.left + frame.width + 14;
    const double y = frame.top;
    for (size_t i = 0; i < labels.size(); ++i) {
        const double row = y + 12 + 18 * static_cast<double>(i);
        svg.line(x, row - 4, x + 18, row - 4, kPalette[i % kPaletteSize], 2.5);
        svg.text(x + 24, row, labels[i], 11);
    }
}

// Example: 2000 gives "2k", 500 gives "500".
std::string frequency_label(double hz) {
    if (hz >= 1000.0) return format_number(hz / 1000.0) + "k";
    return format_number(hz);
}

}  // namespace

std::string signals_svg(const std::string& title, const std::vector<SignalSeries>& series, double sample_rate,
                        uint64_t from_clock, uint64_t to_clock) {
    constexpr double kPlotWidth = kSignalsColumns, kHeight = 380;
    std::vector<std::string> labels;
    for (const SignalSeries& s : series) labels.push_back(s.label);
    const double kWidth = 70 + kPlotWidth + legend_width(labels);
    // The x and y ranges given here are replaced below.
    Frame frame{70, 40, kPlotWidth, kHeight - 90, 0, 1, -1, 1};
    frame.x_low = static_cast<double>(from_clock) / sample_rate;
    // At least one clock of span, so x_high stays above x_low even when from_clock equals
    // to_clock.
    frame.x_high = static_cast<double>(std::max(to_clock, from_clock + 1)) / sample_rate;

    // The volt range over every series; samples whose volts are not finite are left out.
    double low = INFINITY, high = -INFINITY;
    for (const SignalSeries& s : series) {
        for (const auto& [clock, sample] : s.points) {
            const double volts = sehost::SampleToVolts(sample);
            if (std::isfinite(volts)) {
                low = std::min(low, volts);
                high = std::max(high, volts);
            }
        }
    }
    // No finite sample at all leaves low above high, so -1 to 1 is used; a flat signal is widened
    // by 1 each way.
    if (!(low <= high)) low = -1, high = 1;
    if (high - low < 1e-6) low -= 1, high += 1;
    // Example: volts from 0 to 2 give pad 0.12 and a range of -0.12 to 2.12.
    const double pad = 0.06 * (high - low);
    frame.y_low = low - pad;
    frame.y_high = high + pad;

    Svg svg(kWidth, kHeight);
    svg.text(kWidth / 2, 24, title, 15, "middle", "#222222", 0, true);
    draw_y_axis(svg, frame, nice_ticks(frame.y_low, frame.y_high, 6), "volts");
    const std::vector<double> time_ticks = nice_ticks(frame.x_low, frame.x_high, 8);
    for (double tick : time_ticks) {
        const double x = frame.x(tick);
        svg.line(x, frame.top, x, frame.top + frame.height, kGrid);
    }
    draw_time_labels(svg, frame, time_ticks, frame.top + frame.height + 16, kWidth);
    svg.text(frame.left + frame.width / 2, kHeight - 16, "time (s)", 12, "middle");

    // Points outside the frame's time range or past the pads are cut off here rather than drawn
    // over the axes.
    svg.begin_clip(frame.left, frame.top, frame.width, frame.height);
    for (size_t i = 0; i < series.size(); ++i) {
        std::vector<std::pair<double, double>> points;
        for (const auto& [clock, sample] : series[i].points)
            if (std::isfinite(sample))
                points.emplace_back(frame.x(clock / sample_rate), frame.y(sehost::SampleToVolts(sample)));
        svg.polyline(points, kPalette[i % kPaletteSize], 1.8);
    }
    svg.end_clip();
    draw_box(svg, frame);
    draw_legend(svg, frame, labels);
    return svg.str();
}

std::string response_svg(const std::string& title, const std::vector<Biquad>& curves, double sample_rate) {
    constexpr double kPlotWidth = 720, kHeight = 600;
    std::vector<std::string> labels;
    for (const Biquad& c : curves) labels.push_back(c.label);
    const double kWidth = 70 + kPlotWidth + legend_width(labels);
    // The responses are sampled at kPoints frequencies, spaced evenly on a log scale from f_low.
    constexpr int kPoints = 600;
    const double nyquist = sample_rate / 2.0;
    const double f_low = 10.0;

    // Frequency response at log-spaced points.
    std::vector<std::vector<std::complex<double>>> responses;
    std::vector<double> frequencies;
    // Up to just below the Nyquist frequency: at it, low-pass zeros make the phase undefined.
    const double f_high = 0.999 * nyquist;
    for (int k = 0; k < kPoints; ++k)
        frequencies.push_back(f_low * std::pow(f_high / f_low, k / static_cast<double>(kPoints - 1)));
    double peak_db = -INFINITY;
    for (const Biquad& c : curves) {
        std::vector<std::complex<double>> response;
        for (double f : frequencies) {
            // z^-1 on the unit circle at angle -2πf/fs; a0, a1 and a2 are the numerator, b1 and b2
            // the denominator with a leading 1.
            const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / sample_rate);  // z^-1
            const std::complex<double> h = (c.a0 + c.a1 * z1 + c.a2 * z1 * z1) / (1.0 + c.b1 * z1 + c.b2 * z1 * z1);
            response.push_back(h);
            // A zero magnitude gives -inf dB, which is kept out of the peak.
            const double db = 20.0 * std::log10(std::abs(h));
            if (std::isfinite(db)) peak_db = std::max(peak_db, db);
        }
        responses.push_back(response);
    }
    // The top is the next multiple of 6 at least 1 dB above the peak, and never below 6: peak 3
    // gives 6, peak 11 gives 12, peak 12 gives 18. The magnitude axis always spans 84 dB.
    const double top_db = std::isfinite(peak_db) ? std::max(6.0, 6.0 * std::ceil((peak_db + 1.0) / 6.0)) : 6.0;
    const double bottom_db = top_db - 84.0;

    // Both frames reach the Nyquist frequency, while the points stop at 0.999 of it.
    Frame magnitude{70, 40, kPlotWidth, 300, f_low, nyquist, bottom_db, top_db, true};
    Frame phase{70, 380, kPlotWidth, 160, f_low, nyquist, -180, 180, true};

    Svg svg(kWidth, kHeight);
    svg.text(kWidth / 2, 24, title, 15, "middle", "#222222", 0, true);
    draw_y_axis(svg, magnitude, nice_ticks(bottom_db, top_db, 7), "magnitude (dB)");
    draw_y_axis(svg, phase, {-180, -90, 0, 90, 180}, "phase (°)");
    for (const Frame* frame : {&magnitude, &phase}) {
        // Grid lines at 1, 2 and 5 times each decade from 10 Hz; at 48000 Hz that ends at 20000,
        // as 50000 passes Nyquist. Frequency labels go under the phase frame only.
        for (double decade = 10.0; decade <= nyquist; decade *= 10.0) {
            for (double m : {1.0, 2.0, 5.0}) {
                const double f = decade * m;
                if (f < f_low || f > nyquist) continue;
                const double x = frame->x(f);
                svg.line(x, frame->top, x, frame->top + frame->height, kGrid);
                if (frame == &phase)
                    svg.text(x, phase.top + phase.height + 16, frequency_label(f), 11, "middle", "#444444");
            }
        }
    }
    svg.text(phase.left + phase.width / 2, kHeight - 20, "frequency (Hz)", 12, "middle");

    for (size_t i = 0; i < curves.size(); ++i) {
        std::vector<std::pair<double, double>> magnitude_points, phase_points;
        for (size_t k = 0; k < frequencies.size(); ++k) {
            const double db = 20.0 * std::log10(std::abs(responses[i][k]));
            magnitude_points.emplace_back(
                magnitude.x(frequencies[k]),
                magnitude.y(std::isfinite(db) ? std::max(db, bottom_db - 20) : bottom_db - 20));
            phase_points.emplace_back(phase.x(frequencies[k]), phase.y(std::arg(responses[i][k]) * 180.0 / kPi));
        }
        svg.begin_clip(magnitude.left, magnitude.top, magnitude.width, magnitude.height);
        svg.polyline(magnitude_points, kPalette[i % kPaletteSize], 1.8);
        svg.end_clip();
        // The phase wraps at ±180°: split the line there instead of drawing a vertical jump.
        svg.begin_clip(phase.left, phase.top, phase.width, phase.height);
        std::vector<std::pair<double, double>> piece;
        for (size_t k = 0; k < phase_points.size(); ++k) {
            // A step of more than half the frame's height, that is more than 180°, is taken as a
            // wrap and starts a new piece.
            if (!piece.empty() && std::fabs(phase_points[k].second - piece.back().second) > phase.height / 2) {
                svg.polyline(piece, kPalette[i % kPaletteSize], 1.5);
                piece.clear();
            }
            piece.push_back(phase_points[k]);
        }
        // The last piece, which the loop leaves undrawn.
        svg.polyline(piece, kPalette[i % kPaletteSize], 1.5);
        svg.end_clip();
    }
    draw_box(svg, magnitude);
    draw_box(svg, phase);
    draw_legend(svg, magnitude, labels);
    return svg.str();
}

std::string display_svg(const std::string& title, const std::vector<DisplayRow>& rows) {
    // A digit is 40 by 72 in a 64-wide cell, each row 110 high; segments are 8 thick and stop 2
    // short at each end.
    constexpr double kDigitWidth = 40, kDigitHeight = 72, kCell = 64, kRowHeight = 110, kThickness = 8, kGap = 2;
    size_t digits = 0, label_chars = 0;
    for (const DisplayRow& row : rows) {
        digits = std::max(digits, row.digits.size());
        label_chars = std::max(label_chars, row.label.size());
    }
    // The label column is sized from the longest label, at about 7.5 per character.
    const double label_width = 20 + 7.5 * static_cast<double>(label_chars);
    const double width = label_width + kCell * static_cast<double>(digits) + 30;
    const double height = 50 + kRowHeight * static_cast<double>(rows.size());
    Svg svg(width, height, "#151515");
    svg.text(width / 2, 26, title, 15, "middle", "#dddddd", 0, true);

    // A segment as a hexagon centred on (cx, cy), pointed at both ends along x; vertical is the
    // same turned along y.
    auto horizontal = [&](double cx, double cy, double length) {
        const double h = kThickness / 2;
        return std::vector<std::pair<double, double>>{{cx - length / 2, cy},         {cx - length / 2 + h, cy - h},
                                                      {cx + length / 2 - h, cy - h}, {cx + length / 2, cy},
                                                      {cx + length / 2 - h, cy + h}, {cx - length / 2 + h, cy + h}};
    };
    auto vertical = [&](double cx, double cy, double length) {
        const double h = kThickness / 2;
        return std::vector<std::pair<double, double>>{{cx, cy - length / 2},         {cx + h, cy - length / 2 + h},
                                                      {cx + h, cy + length / 2 - h}, {cx, cy + length / 2},
                                                      {cx - h, cy + length / 2 - h}, {cx - h, cy - length / 2 + h}};
    };

    for (size_t r = 0; r < rows.size(); ++r) {
        const double top = 50 + kRowHeight * static_cast<double>(r) + 10;
        svg.text(label_width - 12, top + kDigitHeight / 2 + 5, rows[r].label, 13, "end", "#bbbbbb");
        for (size_t d = 0; d < rows[r].digits.size(); ++d) {
            // Segments are indexed 0 to 8: A to G as in a seven-segment digit, then the diagonal H
            // and the dot I.
            const std::array<bool, 9>& lit = rows[r].digits[d];
            const double x0 = label_width + kCell * static_cast<double>(d) + 6;
            const double y0 = top;
            const double w = kDigitWidth, h = kDigitHeight;
            // Lit segments get the bright colour, unlit ones a dark one, so every segment is drawn
            // either way.
            auto colour = [&](int segment) { return lit[static_cast<size_t>(segment)] ? "#ff4a2e" : "#2e1c19"; };
            svg.polygon(horizontal(x0 + w / 2, y0, w - 2 * kGap), colour(0));            // A
            svg.polygon(vertical(x0 + w, y0 + h / 4, h / 2 - 2 * kGap), colour(1));      // B
            svg.polygon(vertical(x0 + w, y0 + 3 * h / 4, h / 2 - 2 * kGap), colour(2));  // C
            svg.polygon(horizontal(x0 + w / 2, y0 + h, w - 2 * kGap), colour(3));        // D
            svg.polygon(vertical(x0, y0 + 3 * h / 4, h / 2 - 2 * kGap), colour(4));      // E
            svg.polygon(vertical(x0, y0 + h / 4, h / 2 - 2 * kGap), colour(5));          // F
            svg.polygon(horizontal(x0 + w / 2, y0 + h / 2, w - 2 * kGap), colour(6));    // G
            // H is a diagonal bar across the lower right quarter of the digit.
            svg.polygon({{x0 + w / 2 + 2, y0 + 3 * h / 4 - 2},
                         {x0 + w / 2 + 8, y0 + 3 * h / 4 - 6},
                         {x0 + w - 2, y0 + h - 6},
                         {x0 + w - 8, y0 + h - 2}},
                        colour(7));                                           // H
            svg.circle(x0 + w + 9, y0 + h, kThickness / 2 + 0.5, colour(8));  // I
        }
    }
    return svg.str();
}

std::string notes_svg(const std::string& title, const std::vector<NoteLane>& lanes, double duration_seconds) {
    struct Lane {
        // Start inverted, so the first note sets both ends of the range.
        int lowest = 127, highest = 0;  // key range shown, with a margin
        double key_height = 0, top = 0, height = 0;
    };
    const double duration = std::max(duration_seconds, 1e-9);
    std::vector<Lane> drawn;
    for (const NoteLane& lane : lanes) {
        Lane out;
        for (const NoteBar& note : lane.notes) {
            out.lowest = std::min(out.lowest, note.key);
            out.highest = std::max(out.highest, note.key);
        }
        // A lane without notes shows the keys around 60.
        if (out.lowest > out.highest) out.lowest = 60, out.highest = 60;
        // Two keys of margin each way, kept within the MIDI range 0 to 127.
        out.lowest = std::max(0, out.lowest - 2);
        out.highest = std::min(127, out.highest + 2);
        // 160 shared among the keys shown, kept between 3 and 9: keys 58 to 66 are 9 keys and get
        // 9 each; 40 keys get 4 each.
        out.key_height = std::clamp(160.0 / (out.highest - out.lowest + 1), 3.0, 9.0);
        out.height = out.key_height * (out.highest - out.lowest + 1);
        drawn.push_back(out);
    }

    constexpr double kWidth = kNotesWidth + 80, kLaneGap = 26;
    // Only the frame's x mapping is used; the height and y range are left unused.
    Frame frame{60, 50, kWidth - 80, 0, 0, duration, 0, 1};
    double y = frame.top;
    for (Lane& lane : drawn) {
        lane.top = y;
        y += lane.height + kLaneGap;
    }
    // The time axis goes below the last lane, without the gap that follows it.
    const double axis_y = y - kLaneGap;
    Svg svg(kWidth, axis_y + 44);
    svg.text(kWidth / 2, 24, title, 15, "middle", "#222222", 0, true);
    for (size_t l = 0; l < drawn.size(); ++l) {
        const Lane& lane = drawn[l];
        svg.rect(frame.left, lane.top, frame.width, lane.height, "#fafafa", kAxis);
        for (int key = lane.lowest; key <= lane.highest; ++key) {
            // Every C, a key that is a multiple of 12, gets a line at the bottom of its row and an
            // octave name; key 60 reads "C4".
            if (key % 12 == 0) {
                const double line_y = lane.top + (lane.highest - key + 1) * lane.key_height;
                svg.line(frame.left, line_y, frame.left + frame.width, line_y, "#d8d8d8");
                svg.text(frame.left - 6, line_y - 1, "C" + std::to_string(key / 12 - 1), 10, "end", "#666666");
            }
        }
        svg.text(frame.left, lane.top - 5, lanes[l].label, 12);
        for (const NoteBar& note : lanes[l].notes) {
            const double x1 = frame.x(note.start);
            // At least 2 wide, so a note with no length still shows.
            const double x2 = std::max(frame.x(note.end), x1 + 2);
            const double note_y = lane.top + (lane.highest - note.key) * lane.key_height;
            // Opacity runs from 0.35 at velocity 0 to 1 at velocity 127.
            svg.rect(x1, note_y + 0.5, x2 - x1, lane.key_height - 1, kPalette[l % kPaletteSize], "none",
                     0.35 + 0.65 * note.velocity / 127.0);
        }
    }
    // Ticks run from 0 to the duration, which is at least 1e-9 so the frame's range is never
    // empty.
    draw_time_labels(svg, frame, nice_ticks(0, duration, 8), axis_y + 16, kWidth);
    svg.text(frame.left + frame.width / 2, axis_y + 34, "time (s)", 12, "middle");
    return svg.str();
}

}  // namespace plughost
