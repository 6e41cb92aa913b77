/*
 * Builds the pictures of a patch run. watch_picture picks one of four Picture kinds from a Plot,
 * and each constructor registers a callback with the PatchRun (on_audio, on_values or on_midi)
 * that gathers what it needs while the run proceeds. Afterwards svg() turns the gathered state
 * into SVG through signals_svg, response_svg, display_svg or notes_svg. The callbacks capture
 * `this`, so each picture must stay at its address for as long as the run may call them. Signals
 * reduce long spans to a low and a high point per pixel column, responses and displays keep values
 * only at the plot's chosen moments, and notes become bars.
 */
#include "pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "plots.h"
#include "sepatch/text.h"
#include "seven_segment.h"

namespace plughost {
namespace {

using sepatch::PatchDescription;
using sepatch::PatchRun;
using sepatch::PinRef;
using sepatch::Plot;

// Uses the plot's own label when labels are given; otherwise the moment's clock divided by the
// sample rate, formatted between "t = " and " s".
std::string moment_label(const Plot& plot, size_t index, double sample_rate) {
    if (!plot.labels.empty()) return plot.labels[index];
    return "t = " + sepatch::format_number(static_cast<double>(plot.clocks[index]) / sample_rate) + " s";
}

class SignalsPicture : public Picture {
public:
    SignalsPicture(const Plot& plot, PatchRun& run) : m_plot(plot), m_sample_rate(run.patch().sample_rate) {
        const uint64_t span = plot.to - plot.from;
        // Spans of up to twice the column count keep every sample. Longer spans are reduced, each
        // column covering span / kSignalsColumns samples, so a span ten times the column count
        // gives 10 samples per column.
        m_keep_all = span <= 2 * static_cast<uint64_t>(kSignalsColumns);
        m_per_column = static_cast<double>(span) / kSignalsColumns;
        // One series per pin in pin order, matching the order of the channels in the audio
        // callback.
        for (const PinRef& pin : plot.pins) m_series.push_back({{pin.text, {}}, {}});
        run.on_audio(plot.pins, [this](uint64_t first_clock, size_t frames, const std::vector<const float*>& channels) {
            take(first_clock, frames, channels);
        });
    }

    // Each series is copied before its pending column is flushed into the copy, so the stored
    // state is unchanged and svg() gives the same result when called again.
    std::string svg() const override {
        std::vector<SignalSeries> series;
        for (const Series& s : m_series) {
            series.push_back(s.drawn);
            flush(s.column, series.back().points);
        }
        return signals_svg(m_plot.title, series, m_sample_rate, m_plot.from, m_plot.to);
    }

private:
    // The lowest and highest finite sample of one pixel column.
    struct Column {
        int64_t index = -1;
        std::pair<uint64_t, float> low{0, 0.0f}, high{0, 0.0f};
    };
    struct Series {
        SignalSeries drawn;
        Column column;
    };

    static void flush(const Column& column, std::vector<std::pair<uint64_t, float>>& points) {
        if (column.index < 0) return;
        // The earlier of the low and high points goes first so points stay in clock order; when
        // both are the same sample, a single point is added.
        const bool low_first = column.low.first <= column.high.first;
        points.push_back(low_first ? column.low : column.high);
        if (column.low.first != column.high.first) points.push_back(low_first ? column.high : column.low);
    }

    void take(uint64_t first_clock, size_t frames, const std::vector<const float*>& channels) {
        // The block is clipped to the plot's range [from, to); a block entirely outside it leaves
        // begin at or after end, so the loop does nothing.
        const uint64_t begin = std::max(first_clock, m_plot.from);
        const uint64_t end = std::min(first_clock + frames, m_plot.to);
        for (size_t c = 0; c < channels.size(); ++c) {
            Series& series = m_series[c];
            for (uint64_t clock = begin; clock < end; ++clock) {
                const float sample = channels[c][clock - first_clock];
                if (m_keep_all) {
                    // Keep-all mode stores every sample as it is, non-finite ones included.
                    series.drawn.points.emplace_back(clock, sample);
                    continue;
                }
                if (!std::isfinite(sample)) continue;
                // Example: with 10 samples per column, clock from + 25 falls in column 2.
                const int64_t index = static_cast<int64_t>(static_cast<double>(clock - m_plot.from) / m_per_column);
                Column& column = series.column;
                // Entering a new column flushes the previous one; the first sample of the new
                // column becomes both its low and its high.
                if (index != column.index) {
                    flush(column, series.drawn.points);
                    column.index = index;
                    column.low = column.high = {clock, sample};
                } else if (sample < column.low.second) {
                    column.low = {clock, sample};
                } else if (sample > column.high.second) {
                    column.high = {clock, sample};
                }
            }
        }
    }

    Plot m_plot;
    double m_sample_rate;
    bool m_keep_all = true;
    double m_per_column = 1.0;
    std::vector<Series> m_series;
};

class ResponsePicture : public Picture {
public:
    ResponsePicture(const Plot& plot, PatchRun& run) : m_plot(plot), m_sample_rate(run.patch().sample_rate) {
        m_values.resize(plot.clocks.size());
        run.on_audio(plot.pins, [this](uint64_t first_clock, size_t frames, const std::vector<const float*>& channels) {
            // Each moment that falls inside the block takes the samples of exactly five channels
            // at its clock, stored in the a0, a1, a2, b1, b2 order of m_values. Moments the run
            // never reaches keep the zeros from resize.
            for (size_t i = 0; i < m_plot.clocks.size(); ++i) {
                const uint64_t clock = m_plot.clocks[i];
                if (clock < first_clock || clock >= first_clock + frames) continue;
                for (size_t k = 0; k < 5; ++k) m_values[i][k] = channels[k][clock - first_clock];
            }
        });
    }

    std::string svg() const override {
        std::vector<Biquad> curves;
        std::vector<std::string> not_drawn;
        for (size_t i = 0; i < m_plot.clocks.size(); ++i) {
            const std::array<double, 5>& c = m_values[i];
            // Coefficients that are not numbers, or so large that the response overflows, draw no curve:
            // the moment is named in the title instead of a path with "nan" coordinates viewers refuse.
            constexpr double kLargest = 1e100;
            // fabs of NaN compared with <= is false, so NaN fails this test along with infinities
            // and values above 1e100.
            if (!std::all_of(c.begin(), c.end(), [](double value) { return std::fabs(value) <= kLargest; })) {
                not_drawn.push_back(moment_label(m_plot, i, m_sample_rate));
                continue;
            }
            curves.push_back({moment_label(m_plot, i, m_sample_rate), c[0], c[1], c[2], c[3], c[4]});
        }
        const std::string title =
            not_drawn.empty()
                ? m_plot.title
                : m_plot.title + " (not drawn, coefficients not finite: " + sepatch::join(not_drawn, ", ") + ")";
        return response_svg(title, curves, m_sample_rate);
    }

private:
    Plot m_plot;
    double m_sample_rate;
    std::vector<std::array<double, 5>> m_values;  // per moment: a0, a1, a2, b1, b2
};

class DisplayPicture : public Picture {
public:
    DisplayPicture(const Plot& plot, PatchRun& run) : m_plot(plot), m_sample_rate(run.patch().sample_rate) {
        std::vector<PinRef> pins;
        // Pins are flattened digit by digit, so digit d's segments are values d ×
        // kSegmentsPerDigit onward in each row.
        for (const std::vector<PinRef>& digit : plot.digits) pins.insert(pins.end(), digit.begin(), digit.end());
        m_shown.resize(plot.clocks.size());
        // Example: rows at clocks 0 and 100 with a moment at 50. When row 100 arrives, 50 < 100,
        // so the moment keeps row 0's values. A moment at exactly 100 waits for a later row.
        run.on_values(pins, [this](uint64_t clock, const std::vector<double>& values) {
            // A moment shows the values of the last row at or before it; rows come in clock order.
            for (size_t i = 0; i < m_plot.clocks.size(); ++i)
                if (m_plot.clocks[i] < clock && !m_shown[i]) m_shown[i] = m_current;
            m_current = values;
        });
    }

    std::string svg() const override {
        std::vector<DisplayRow> rows;
        for (size_t i = 0; i < m_plot.clocks.size(); ++i) {
            // A moment that no later row passed shows the last row received.
            const std::vector<double>& values = m_shown[i] ? *m_shown[i] : m_current;
            DisplayRow row;
            row.label = m_plot.labels.empty()
                            ? sepatch::format_number(static_cast<double>(m_plot.clocks[i]) / m_sample_rate) + " s"
                            : m_plot.labels[i];
            for (size_t d = 0; d < m_plot.digits.size(); ++d) {
                // Only the first kSegmentsPerDigit entries are set from values; any others stay
                // false.
                std::array<bool, 9> lit{};
                for (size_t s = 0; s < kSegmentsPerDigit; ++s) lit[s] = segment_lit(values[d * kSegmentsPerDigit + s]);
                row.digits.push_back(lit);
            }
            rows.push_back(row);
        }
        return display_svg(m_plot.title, rows);
    }

private:
    Plot m_plot;
    double m_sample_rate;
    std::vector<double> m_current;
    std::vector<std::optional<std::vector<double>>> m_shown;
};

class NotesPicture : public Picture {
public:
    // The duration is the run's length in seconds, and seconds per pixel is that length spread
    // over kNotesWidth.
    NotesPicture(const Plot& plot, PatchRun& run)
        : m_plot(plot),
          m_sample_rate(run.patch().sample_rate),
          m_duration(static_cast<double>(run.patch().frames) / run.patch().sample_rate),
          m_seconds_per_pixel(m_duration / kNotesWidth) {
        for (const PinRef& pin : plot.pins) m_lanes.push_back({{pin.text, {}}, {}, {}});
        // The lane index given by on_midi selects the lane in pin order.
        run.on_midi(plot.pins, [this](size_t lane, const sehost::MidiMessage& m) { take(m_lanes[lane], m); });
    }

    std::string svg() const override {
        std::vector<NoteLane> lanes;
        for (const Lane& lane : m_lanes) lanes.push_back(lane.drawn);
        return notes_svg(m_plot.title, lanes, m_duration);
    }

private:
    struct Lane {
        NoteLane drawn;
        std::map<int, size_t> sounding;     // channel * 128 + key -> index in drawn.notes
        std::map<int, size_t> last_on_key;  // key -> index in drawn.notes of its latest bar
    };

    // Notes as (channel, key) from Note On to the matching Note Off (or a Note On with velocity 0);
    // a note still sounding at the end lasts to the end.
    void take(Lane& lane, const sehost::MidiMessage& m) {
        const uint32_t kind = se_midi_status(m.message) & 0xF0;
        const int channel = static_cast<int>(se_midi_status(m.message) & 0x0F);
        const int key = static_cast<int>(se_midi_data1(m.message) & 0x7F);
        const int velocity = static_cast<int>(se_midi_data2(m.message) & 0x7F);
        const double time = m.clock / m_sample_rate;
        // Gives one slot per channel and key, from 0 to 2047; channel 2, key 60 gives 316.
        const int slot = channel * 128 + key;
        const bool on = kind == 0x90 && velocity > 0;
        const bool off = kind == 0x80 || (kind == 0x90 && velocity == 0);
        // A Note On also ends a note already sounding on its slot, so a repeated Note On closes
        // the earlier bar before opening the next.
        if (on || off) {
            auto it = lane.sounding.find(slot);
            if (it != lane.sounding.end()) {
                lane.drawn.notes[it->second].end = time;
                lane.sounding.erase(it);
            }
        }
        if (!on) return;
        // A note that starts less than a pixel after the last one on its key ended continues that bar:
        // bars and the gaps between them are then at least a pixel wide, so a lane holds at most a
        // picture's width of bars per key, however long the run.
        if (auto last = lane.last_on_key.find(key); last != lane.last_on_key.end()) {
            NoteBar& bar = lane.drawn.notes[last->second];
            // A bar is closed when no sounding slot still points to it.
            const bool closed = std::none_of(lane.sounding.begin(), lane.sounding.end(),
                                             [&](const auto& entry) { return entry.second == last->second; });
            // Example: with 0.01 s per pixel, a bar that ended at 1.000 s and a Note On at 1.005 s
            // reopen the same bar. It runs to the end again until a Note Off, keeping the larger
            // velocity.
            if (closed && time - bar.end < m_seconds_per_pixel) {
                bar.end = m_duration;
                bar.velocity = std::max(bar.velocity, velocity);
                lane.sounding[slot] = last->second;
                return;
            }
        }
        // A new bar lasts to the end of the run until a Note Off on its slot sets its end.
        lane.sounding[slot] = lane.drawn.notes.size();
        lane.last_on_key[key] = lane.drawn.notes.size();
        lane.drawn.notes.push_back({time, m_duration, key, velocity});
    }

    Plot m_plot;
    double m_sample_rate;
    double m_duration;
    double m_seconds_per_pixel;
    std::vector<Lane> m_lanes;
};

}  // namespace

std::unique_ptr<Picture> watch_picture(const Plot& plot, PatchRun& run) {
    switch (plot.kind) {
        case Plot::Kind::Signals:
            return std::make_unique<SignalsPicture>(plot, run);
        case Plot::Kind::Response:
            return std::make_unique<ResponsePicture>(plot, run);
        case Plot::Kind::Display:
            return std::make_unique<DisplayPicture>(plot, run);
        case Plot::Kind::Notes:
            return std::make_unique<NotesPicture>(plot, run);
    }
    // Reached only for a kind value outside the four cases; the caller then gets no picture.
    return nullptr;
}

}  // namespace plughost
