// The MIDI hold: collects the notes that arrive on "NOTES Input" and plays them on "MIDI Output" when
// notes arrive on "GATE Input", with the gate's velocity. It has no audio pins and no GUI side; all of
// its work happens in event handling, and its processing function only asks the host to let it sleep.
#pragma once

#include <cstdint>

#include <se_sdk2/SEModule_base.h>

class Module : public SEModule_base {
public:
    Module(SEHostCallback host_callback, void* host_ptr);

    void open() override;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void OnPlugStateChange(SEPin* pin) override;
    void OnMidiData(uint32_t time_stamp, uint32_t message, int16_t pin_index) override;

    // Writes nothing (no audio output) and asks to sleep on every call.
    void SE_CDECL sub_process(int32_t buffer_offset, int32_t sample_frames);

private:
    enum : uint8_t {
        NOTE_EMPTY = 0,
        NOTE_HELD = 1,      // sounds at every gate Note On
        NOTE_RELEASED = 2,  // still owes a Note Off; emptied by the next release of all notes
    };
    struct NoteEntry {
        uint8_t state;
        uint8_t channel;  // 0 to 15: channel of the message that last set the entry
    };
    static constexpr int kNoteCount = 128;

    // One Note On per held entry, ascending, at the present clock; opens the gate.
    void TriggerNotes(uint32_t velocity);
    // One Note Off per held or released entry, ascending, at the present clock; released entries become
    // empty, held ones stay held. Closes the gate.
    void ReleaseNotes(uint32_t velocity);
    // Keeps m_held_keys, in every mode: a key pressed under one mode may go up under another, and latch
    // mode starts its next chord only once every key is up. True for a key that goes down while all were up.
    bool CountKey(bool note_on);
    void CollectKeyFollow(bool note_on, uint32_t note, uint32_t channel);
    void CollectLatch(bool note_on, bool first_key_down, uint32_t note, uint32_t channel);

    // Bound to pin 3: 1 key-follow, 2 latch, anything else ignores "NOTES Input".
    int16_t m_mode = 0;
    int16_t m_prev_mode = 0;  // m_mode as it was at the previous status change of pin 3
    NoteEntry m_notes[kNoteCount] = {};
    int32_t m_held_keys = 0;   // keys down on "NOTES Input" in any mode, never below 0
    bool m_gate_open = false;  // from a gate Note On until the next release of all notes
};
