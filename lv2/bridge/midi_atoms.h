// MIDI between LV2 atom sequences and the host core's short messages (status byte in the low byte, as
// the core's events carry them).
#pragma once

#include <cstdint>

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

namespace selv2 {

// Length of a short MIDI message by its status byte; 0 for what a short message cannot carry.
uint32_t MidiLength(uint8_t status);

// The short message an event holds; false for other events (not midi:MidiEvent, system exclusive, a
// running status, a message cut short).
bool MidiMessageOf(const LV2_Atom_Event& event, LV2_URID midi_event, uint32_t& message);

// A MIDI output port's sequence, written in the buffer the host connected: the host puts the room it
// made into the atom's size, and the answer goes into the same buffer.
class MidiOutBuffer {
public:
    // Starts an empty sequence in `data` (null: nothing is written this run).
    void Start(void* data, LV2_URID atom_sequence, uint32_t run_frames);
    // Appends a message at `frame` (held at or after the last one, inside the run); false when it did not
    // fit the host's buffer. No-op for a message with no short form.
    bool Append(uint32_t frame, uint32_t message, LV2_URID midi_event);

private:
    uint8_t* m_base = nullptr;  // the sequence atom; null when there is nothing to write into
    uint32_t m_capacity = 0;    // bytes of the body the host made room for
    uint32_t m_size = 0;        // bytes of the body written
    uint32_t m_last_frame = 0;
    uint32_t m_run_frames = 0;
};

}  // namespace selv2
