/// @file
/// Reading and making the packed MIDI short messages that MIDI pins carry: the status byte in bits 0-7,
/// the first data byte in bits 8-15, the second in bits 16-23 (the layout of abi/event.h).
///
/// A module receives them in OnMidiData(time_stamp, message, pin_index) and sends them with
/// SEPin::TransmitMIDI(clock, message). A MIDI pin binds no member: its row in members[] is
/// se_sdk2::Member<DT_MIDI>().
///
/// Pitch as voltage is 1 V per octave with 0 V = 13.75 Hz (MIDI note 9) and 5 V = 440 Hz (note 69);
/// NoteVolts and NoteSample convert a note number to it.
#pragma once

#include <cstdint>

#include "abi/event.h"

namespace se_sdk2 {
namespace midi {

/// Kinds of channel message: the high nibble of the status byte.
enum : uint32_t {
    kNoteOff = 0x80,
    kNoteOn = 0x90,
    kPolyPressure = 0xA0,
    kControlChange = 0xB0,
    kProgramChange = 0xC0,
    kChannelPressure = 0xD0,
    kPitchBend = 0xE0,
};

/// A packed message, read field by field.
struct Message {
    uint32_t packed = 0;

    constexpr Message() = default;
    constexpr explicit Message(uint32_t message) : packed(message) {}

    constexpr uint32_t status() const { return se_midi_status(packed); }
    constexpr uint32_t data1() const { return se_midi_data1(packed); }
    constexpr uint32_t data2() const { return se_midi_data2(packed); }
    /// 0x80 ... 0xE0 for channel messages, 0xF0 for system messages, below 0x80 for a stray data byte.
    constexpr uint32_t kind() const { return status() & 0xF0; }
    /// 0 to 15 (channel 1 is 0).
    constexpr uint32_t channel() const { return status() & 0x0F; }

    /// A note-on with a velocity above 0. A note-on with velocity 0 is a note-off, as MIDI defines.
    constexpr bool IsNoteOn() const { return kind() == kNoteOn && data2() != 0; }
    constexpr bool IsNoteOff() const { return kind() == kNoteOff || (kind() == kNoteOn && data2() == 0); }
    constexpr bool IsControlChange() const { return kind() == kControlChange; }
    constexpr bool IsPitchBend() const { return kind() == kPitchBend; }

    /// Note messages: the note number and velocity (data bytes above 127 come only from a faulty source;
    /// mask them with & 0x7F where they index a table).
    constexpr uint32_t note() const { return data1(); }
    constexpr uint32_t velocity() const { return data2(); }
    /// Control change: controller number and value.
    constexpr uint32_t controller() const { return data1(); }
    constexpr uint32_t value() const { return data2(); }
    /// Pitch bend: 0 to 16383, 8192 at rest.
    constexpr uint32_t bend() const { return (data1() & 0x7F) | ((data2() & 0x7F) << 7); }
};

/// Makers: channel 0 to 15, data bytes 0 to 127 (higher bits are cut off).
constexpr uint32_t NoteOn(uint32_t channel, uint32_t note, uint32_t velocity) {
    return se_midi_pack(kNoteOn | (channel & 0x0F), note & 0x7F, velocity & 0x7F);
}
constexpr uint32_t NoteOff(uint32_t channel, uint32_t note, uint32_t velocity = 0) {
    return se_midi_pack(kNoteOff | (channel & 0x0F), note & 0x7F, velocity & 0x7F);
}
constexpr uint32_t ControlChange(uint32_t channel, uint32_t controller, uint32_t value) {
    return se_midi_pack(kControlChange | (channel & 0x0F), controller & 0x7F, value & 0x7F);
}
constexpr uint32_t PitchBend(uint32_t channel, uint32_t bend) {
    return se_midi_pack(kPitchBend | (channel & 0x0F), bend & 0x7F, (bend >> 7) & 0x7F);
}

/// Note number to volts (1 V per octave, note 69 = 5 V = 440 Hz), and to a sample value (volts / 10).
constexpr float NoteVolts(uint32_t note) { return (static_cast<float>(note) - 9.0f) / 12.0f; }
constexpr float NoteSample(uint32_t note) { return NoteVolts(note) / 10.0f; }

static_assert(NoteOn(0, 60, 100) == 0x643C90, "note-on, channel 1, note 60, velocity 100");
static_assert(Message(NoteOn(2, 60, 0)).IsNoteOff() && !Message(NoteOn(2, 60, 0)).IsNoteOn(), "");
static_assert(Message(PitchBend(0, 8192)).bend() == 8192, "");
static_assert(NoteVolts(69) == 5.0f && NoteVolts(9) == 0.0f, "1 V per octave, 5 V = 440 Hz");

}  // namespace midi
}  // namespace se_sdk2
