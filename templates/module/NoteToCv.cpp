/*
 * Turns MIDI note messages into two held control voltages. OnMidiData updates the held pitch and
 * gate values per message and reports each change through m_status; sub_process copies those
 * values into every sample of the block. open fetches the output pins those reports name and
 * installs sub_process.
 */
#include "NoteToCv.h"

#include <se_sdk2/midi.h>

namespace {

enum : int32_t {
    PN_MIDI_IN = 0,
    PN_PITCH = 1,
    PN_GATE = 2,
    PN_COUNT = 3,
};

const SEPinDescription kPins[PN_COUNT] = {
    {"MIDI In", DR_IN, DT_MIDI, nullptr, nullptr, 0},
    {"Pitch", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Gate", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
};

constexpr float kGateOn = 1.0f;  // 10 V

}  // namespace

NoteToCv::NoteToCv(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

bool NoteToCv::getPinProperties(int32_t index, SEPinProperties* properties) {
    // Any index outside the three pins is refused.
    if (index < 0 || index >= PN_COUNT) {
        return false;
    }
    // Indexed with the same index as kPins, so its order must follow the PN_ enum.
    const se_sdk2::PinMember members[PN_COUNT] = {
        se_sdk2::Member<DT_MIDI>(),  // MIDI arrives in OnMidiData: no member
        se_sdk2::Member<DT_FSAMPLE>(m_pitch),
        se_sdk2::Member<DT_FSAMPLE>(m_gate),
    };
    FillPinProperties(kPins[index], members[index], properties);
    return true;
}

void NoteToCv::open() {
    SEModule_base::open();
    m_pitch_pin = getPin(PN_PITCH);
    m_gate_pin = getPin(PN_GATE);
    // Both outputs change only when a message arrives, and hold in between.
    m_status.Held(m_pitch_pin);
    m_status.Held(m_gate_pin);
    setSubProcess(&NoteToCv::sub_process);
}

void NoteToCv::OnMidiData(uint32_t, uint32_t message, int16_t) {
    const se_sdk2::midi::Message midi(message);
    // Notes outside 0 to 127 are ignored.
    if (midi.IsNoteOn() && midi.note() < 128) {
        m_note = midi.note();
        m_pitch_value = se_sdk2::midi::NoteSample(m_note);
        m_gate_value = kGateOn;
        m_status.Changed(m_pitch_pin);  // a one-off change at this message's sample
        m_status.Changed(m_gate_pin);
    } else if (midi.IsNoteOff() && midi.note() == m_note && m_gate_value != 0.0f) {
        // Only the release of the note that owns the gate closes it: press 69, press 60, release
        // 69, and the gate stays at 10 V.
        m_gate_value = 0.0f;
        m_status.Changed(m_gate_pin);
    }
}

void NoteToCv::sub_process(int32_t buffer_offset, int32_t sample_frames) {
    for (int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) {
        m_pitch[i] = m_pitch_value;
        m_gate[i] = m_gate_value;
    }
    m_status.Processed(sample_frames);  // sleeps a block after the last change, until the next message
}
