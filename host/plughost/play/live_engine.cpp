/*
 * Drives a patch run in step with JACK periods. The constructor registers output consumers on the
 * run that copy audio and MIDI into the PeriodIo that is current during process(), then runs the
 * patch to clock 0. Each process() drains the typed changes, forwards live MIDI at clocks inside
 * the period, runs the patch to the period's end, and every m_periods_per_frame periods pushes a
 * snapshot of the shown pins and held notes to the panel. The consumers and process() share m_io
 * and m_period_start, which are set only around run_to.
 */
#include "seplay/live_engine.h"

#include <algorithm>
#include <cstring>

namespace plughost {
namespace {

// At most 256 changes wait between periods; submit() refuses any beyond that. The 8 frame slots
// rarely fill, because take_frame drains them all.
constexpr size_t kChangeSlots = 256;
constexpr size_t kFrameSlots = 8;
constexpr double kPanelFramesPerSecond = 30.0;

// Messages are packed with status in the low byte, key in bits 8 to 14 and velocity in bits 16 to
// 22. A note-on with velocity 0 counts as a note-off.
bool is_note_on(uint32_t message) { return (message & 0xF0u) == 0x90u && ((message >> 16) & 0x7Fu) != 0; }
bool is_note_off(uint32_t message) {
    return (message & 0xF0u) == 0x80u || ((message & 0xF0u) == 0x90u && ((message >> 16) & 0x7Fu) == 0);
}

}  // namespace

// Frames per period: at 48000 Hz with 256-frame periods, 48000 / (30 × 256) = 6.25 truncates to 6,
// so every sixth period sends one. Long periods give at least 1.
LiveEngine::LiveEngine(sepatch::PatchRun& run, LiveLayout layout, uint32_t period_frames)
    : m_run(run),
      m_host(run.host()),
      m_layout(std::move(layout)),
      m_period_frames(period_frames),
      m_changes(kChangeSlots),
      m_frames(kFrameSlots,
               [&] {
                   // Slots are sized up front, so filling a frame in process() assigns into
                   // existing storage and never allocates.
                   PanelFrame prototype;
                   prototype.values.assign(m_layout.shown.size(), 0.0);
                   prototype.notes.assign(m_layout.midi_inputs.size() + m_layout.midi_outputs.size(), {});
                   return prototype;
               }()),
      m_notes(m_layout.midi_inputs.size() + m_layout.midi_outputs.size(), std::array<uint8_t, 128>{}),
      m_periods_per_frame(static_cast<uint32_t>(
          std::max(1.0, run.patch().sample_rate / (kPanelFramesPerSecond * static_cast<double>(period_frames))))) {
    if (!m_layout.audio_outputs.empty()) {
        m_run.on_audio(m_layout.audio_outputs,
                       [this](uint64_t first_clock, size_t frames, const std::vector<const float*>& channels) {
                           if (m_io == nullptr) return;
                           // first_clock is at or after m_period_start, because consumers write
                           // only while process() runs a period.
                           const size_t offset = static_cast<size_t>(first_clock - m_period_start);
                           for (size_t port = 0; port < channels.size(); ++port)
                               std::memcpy(m_io->audio_output(port) + offset, channels[port], frames * sizeof(float));
                       });
    }
    if (!m_layout.midi_outputs.empty()) {
        m_run.on_midi(m_layout.midi_outputs, [this](size_t port, const sehost::MidiMessage& message) {
            if (m_io == nullptr) return;
            // A clock before the period start goes to frame 0 and one past its end to the last
            // frame, so every MIDI event lands inside the buffer.
            const uint64_t frame = message.clock > m_period_start ? message.clock - m_period_start : 0;
            m_io->write_midi_output(port, static_cast<uint32_t>(std::min<uint64_t>(frame, m_period_frames - 1)),
                                    message.message);
            // In m_notes the output streams follow the input streams.
            note(m_layout.midi_inputs.size() + port, message.message);
        });
    }
    // m_io is still null here, so whatever the run puts out up to clock 0 is dropped.
    m_run.run_to(0);
}

void LiveEngine::apply(const PinChange& change, uint64_t clock) {
    switch (change.kind) {
        case PinChange::Kind::Gui:
            m_host.set_gui_value(change.pin.instance, change.pin.pin,
                                 change.gui_float ? sehost::PinValue::Float(static_cast<float>(change.value))
                                                  : sehost::PinValue::Int(static_cast<int32_t>(change.value)));
            break;
        case PinChange::Kind::Value:
            m_host.set_value(change.pin.instance, change.pin.pin, change.value, clock);
            break;
        case PinChange::Kind::Audio:
            m_host.set_audio(change.pin.instance, change.pin.pin, static_cast<float>(change.value), clock);
            break;
    }
}

void LiveEngine::note(size_t stream, uint32_t message) {
    const uint32_t key = (message >> 8) & 0x7Fu;
    if (is_note_on(message)) {
        m_notes[stream][key] = static_cast<uint8_t>((message >> 16) & 0x7Fu);
    } else if (is_note_off(message)) {
        m_notes[stream][key] = 0;
    }
}

void LiveEngine::process(uint32_t frames, PeriodIo& io) {
    // An odd-length period leaves the run's clock, the queued changes and the MIDI input
    // untouched, so the next normal period carries on where the last one stopped.
    if (frames != m_period_frames) {
        for (size_t port = 0; port < m_layout.audio_outputs.size(); ++port)
            std::fill(io.audio_output(port), io.audio_output(port) + frames, 0.0f);
        m_odd_periods.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint64_t period_start = m_run.clock();

    // Typed changes take effect with the period's first sample.
    PinChange change;
    while (m_changes.pop(change)) apply(change, period_start);

    for (size_t port = 0; port < m_layout.midi_inputs.size(); ++port) {
        uint32_t frame = 0, message = 0;
        while (io.next_midi_input(port, frame, message)) {
            // A message stamped at or past the period's end is clamped to its last frame, then
            // sent to every pin fed by that port.
            const uint64_t clock = period_start + std::min(frame, frames - 1);
            for (const PinAddress& target : m_layout.midi_inputs[port])
                m_host.send_midi(target.instance, target.pin, message, clock);
            note(port, message);
        }
    }

    // m_io points at the period's ports only during run_to, so consumers cannot write into a
    // previous period's buffers.
    m_io = &io;
    m_period_start = period_start;
    m_run.run_to(period_start + frames);
    m_io = nullptr;

    // fetch_add answers the count before this period, so period 0 already sends a frame. When the
    // queue is full this period's frame is skipped.
    const uint64_t period = m_periods.fetch_add(1, std::memory_order_relaxed);
    if (period % m_periods_per_frame == 0) {
        m_frames.push_with([&](PanelFrame& frame) {
            frame.clock = m_run.clock();
            for (size_t i = 0; i < m_layout.shown.size(); ++i)
                frame.values[i] = m_host.value(m_layout.shown[i].instance, m_layout.shown[i].pin);
            std::copy(m_notes.begin(), m_notes.end(), frame.notes.begin());
        });
    }
}

bool LiveEngine::take_frame(PanelFrame& frame) {
    bool any = false;
    // Each frame popped overwrites `frame`, so the newest one is left there. The vector copies
    // allocate on the panel thread, not the real-time one.
    while (m_frames.pop_with([&](const PanelFrame& sent) {
        frame.clock = sent.clock;
        frame.values = sent.values;
        frame.notes = sent.notes;
    }))
        any = true;
    return any;
}

}  // namespace plughost
