// The real-time side of plughost play: once per JACK period it applies the pin changes typed since the
// last period (at the period's first sample clock), hands live MIDI to the patch at the frames it
// arrived, runs the patch for the period through the patch-file run (the host's block loop, as render
// runs it), and hands the outputs to the ports. Pin values and sounding notes go back to the panel.
// process() takes no lock, waits for nothing and does no I/O; the two directions are single-producer
// single-consumer queues made at construction.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "sehost/host.h"
#include "sepatch/patch_run.h"
#include "seplay/spsc_queue.h"

namespace plughost {

struct PinAddress {
    int instance = -1;  // sehost::Patch instance id
    int pin = -1;       // description index
};

// Where the ports meet the patch.
struct LiveLayout {
    std::vector<sepatch::PinRef> audio_outputs;        // one port each, as the run hands them over
    std::vector<sepatch::PinRef> midi_outputs;         // one port each
    std::vector<std::vector<PinAddress>> midi_inputs;  // one port each, feeding these MIDI inputs
    std::vector<PinAddress> shown;                     // pins whose values the panel shows
};

// A change typed on the panel, in the host's units.
struct PinChange {
    enum class Kind { Value, Gui, Audio };  // list/bool/int/float input, GUI pin, audio input held constant
    Kind kind = Kind::Value;
    PinAddress pin;
    bool gui_float = false;  // a GUI pin holding a float rather than an int
    double value = 0.0;
};

// What the panel is sent: the shown pins' values after a period, and the notes sounding on each MIDI
// stream (the MIDI inputs first, then the MIDI outputs), as velocities, 0 for silent.
struct PanelFrame {
    uint64_t clock = 0;  // sample clock after the period
    std::vector<double> values;
    std::vector<std::array<uint8_t, 128>> notes;
};

// The ports of one period, as the JACK callback or a test sees them.
class PeriodIo {
public:
    virtual ~PeriodIo() = default;
    virtual float* audio_output(size_t port) = 0;
    // Short messages that arrived on a MIDI input port, in order; false after the last.
    virtual bool next_midi_input(size_t port, uint32_t& frame, uint32_t& message) = 0;
    virtual void write_midi_output(size_t port, uint32_t frame, uint32_t message) = 0;
};

class LiveEngine {
public:
    // Registers the output consumers on `run` and starts it (its clock 0 state), on the calling thread.
    LiveEngine(sepatch::PatchRun& run, LiveLayout layout, uint32_t period_frames);

    // Real-time thread, once per period. A period of another length than the one at construction is
    // answered with silence and counted (a running patch's block size cannot change).
    void process(uint32_t frames, PeriodIo& io);

    // Panel thread: false when the queue is full (the change is dropped; the panel says so).
    bool submit(const PinChange& change) { return m_changes.push(change); }
    // Panel thread: the newest frame sent since the last call, if any.
    bool take_frame(PanelFrame& frame);

    // Any thread.
    uint64_t periods() const { return m_periods.load(std::memory_order_relaxed); }
    uint64_t odd_periods() const { return m_odd_periods.load(std::memory_order_relaxed); }

    const LiveLayout& layout() const { return m_layout; }

private:
    void apply(const PinChange& change, uint64_t clock);
    void note(size_t stream, uint32_t message);

    sepatch::PatchRun& m_run;
    sehost::Patch& m_host;
    LiveLayout m_layout;
    uint32_t m_period_frames;
    SpscQueue<PinChange> m_changes;
    SpscQueue<PanelFrame> m_frames;
    std::vector<std::array<uint8_t, 128>> m_notes;
    uint32_t m_periods_per_frame;  // panel frames go out about 30 times a second
    PeriodIo* m_io = nullptr;      // during process(): where the run's consumers write
    uint64_t m_period_start = 0;
    std::atomic<uint64_t> m_periods{0};
    std::atomic<uint64_t> m_odd_periods{0};
};

}  // namespace plughost
