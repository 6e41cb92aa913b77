/*
 * Converts between LV2 MIDI atom events and packed short messages whose first byte sits in the low
 * byte. MidiMessageOf reads an incoming event, using MidiLength to size it by its status byte.
 * MidiOutBuffer writes outgoing messages into the sequence the host connected. Start must run at
 * the beginning of each run, before any Append, because it resets the written size, the frame
 * floor and the run length.
 */
#include "midi_atoms.h"

#include <algorithm>
#include <cstring>

#include <lv2/atom/util.h>

namespace selv2 {

uint32_t MidiLength(uint8_t status) {
    // A data byte in the status position has no length, so a running-status message is refused.
    if (status < 0x80) return 0;
    // Note off, note on, poly pressure and control change carry two data bytes: 0x90 gives 3.
    if (status < 0xC0) return 3;
    // Program change and channel pressure carry one data byte: 0xC5 gives 2.
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF0:
        case 0xF7:
            return 0;  // system exclusive
        default:
            // The other system bytes, including real-time ones such as 0xF8, are one byte long.
            return 1;
    }
}

bool MidiMessageOf(const LV2_Atom_Event& event, LV2_URID midi_event, uint32_t& message) {
    if (event.body.type != midi_event || event.body.size == 0 || event.body.size > 3) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event.body));
    const uint32_t length = MidiLength(bytes[0]);
    // A body shorter than its status needs is refused, e.g. 0x90 0x3C alone (2 bytes against a
    // length of 3); bytes beyond the length are ignored.
    if (length == 0 || length > event.body.size) {
        return false;
    }
    message = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Bytes are packed low first: 0x90 0x3C 0x64 becomes 0x00643C90.
        message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return true;
}

void MidiOutBuffer::Start(void* data, LV2_URID atom_sequence, uint32_t run_frames) {
    m_base = nullptr;
    m_run_frames = run_frames;
    if (data == nullptr) {
        return;
    }
    auto* sequence = static_cast<LV2_Atom_Sequence*>(data);
    // The host's room is read before the lines below overwrite atom.size with the written size.
    m_capacity = sequence->atom.size;
    // Too small even for the sequence header: m_base stays null, so every Append this run writes
    // nothing and reports success.
    if (m_capacity < sizeof(LV2_Atom_Sequence_Body)) {
        return;
    }
    sequence->atom.type = atom_sequence;
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    m_base = static_cast<uint8_t*>(data);
    m_size = sizeof(LV2_Atom_Sequence_Body);
    m_last_frame = 0;
}

bool MidiOutBuffer::Append(uint32_t frame, uint32_t message, LV2_URID midi_event) {
    const uint32_t length = MidiLength(static_cast<uint8_t>(message & 0xFF));
    if (m_base == nullptr || length == 0 || m_run_frames == 0) {
        return true;
    }
    // Event header plus message, padded to 8 bytes: a 3-byte message takes 24.
    const uint32_t size = lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + length);
    if (m_size + size > m_capacity) {
        // Nothing is written, so the sequence stays whole and the caller can count the drop.
        return false;
    }
    // In a 64-frame run, frame 70 becomes 63; after an event at frame 10, frame 5 becomes 10, so
    // event times never decrease.
    frame = std::max(m_last_frame, std::min(frame, m_run_frames - 1));
    // The event is put together here and copied into the host's buffer as bytes: the buffer is larger
    // than any struct that describes its start, so it is addressed from its base, never through a
    // member of a struct whose end the message's bytes would pass.
    LV2_Atom_Event header{};
    header.time.frames = frame;
    header.body.type = midi_event;
    header.body.size = length;
    // Event bytes start after the atom header; m_size already counts the sequence body header.
    uint8_t* place = m_base + sizeof(LV2_Atom) + m_size;
    std::memcpy(place, &header, sizeof header);
    for (uint32_t i = 0; i < length; ++i) {
        place[sizeof header + i] = static_cast<uint8_t>(message >> (8 * i));
    }
    m_size += size;
    LV2_Atom atom{};
    std::memcpy(&atom, m_base, sizeof atom);
    // The atom size is rewritten after every event, so the buffer always holds a complete
    // sequence, even if later events do not fit.
    atom.size = m_size;
    std::memcpy(m_base, &atom, sizeof atom);
    m_last_frame = frame;
    return true;
}

}  // namespace selv2
