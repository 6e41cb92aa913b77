#include "Module.h"

#include "Pins.h"

namespace {

enum : int16_t {
    MODE_KEY_FOLLOW = 1,  // the collected notes are the keys that are down
    MODE_LATCH = 2,       // the collected notes are every key pressed since no key was last down
};

constexpr uint32_t kNoteOff = 0x80;
constexpr uint32_t kNoteOn = 0x90;
constexpr uint32_t kHighestNote = 127;

// The pin label is 18 spaces, its list a single entry of 13 spaces.
constexpr char kModeLabel[] = "                  ";
constexpr char kModeList[] = "             ";
static_assert(sizeof kModeLabel == 18 + 1 && sizeof kModeList == 13 + 1, "");

const SEPinDescription kPins[midihold_pins::kPinCount] = {
    {"NOTES Input", DR_IN, DT_MIDI, nullptr, nullptr},
    {"GATE Input", DR_IN, DT_MIDI, nullptr, nullptr},
    {"MIDI Output", DR_OUT, DT_MIDI, nullptr, nullptr},
    {kModeLabel, DR_IN, DT_ENUM, nullptr, kModeList},
};

}  // namespace

Module::Module(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

void Module::open() {
    m_gate_open = false;
    m_held_keys = 0;
    m_prev_mode = 0;
    for (NoteEntry& entry : m_notes) {
        entry = NoteEntry{NOTE_EMPTY, 0};
    }
    setSubProcess(&Module::sub_process);
    SEModule_base::open();
}

bool Module::getPinProperties(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= midihold_pins::kPinCount) {
        return false;
    }
    // MIDI pins bind no member: their messages arrive as events and leave through the host.
    const se_sdk2::PinMember kNoMidiMember{nullptr, DT_MIDI};
    const se_sdk2::PinMember members[midihold_pins::kPinCount] = {
        kNoMidiMember,
        kNoMidiMember,
        kNoMidiMember,
        se_sdk2::Member<DT_ENUM>(m_mode),
    };
    FillPinProperties(kPins[index], members[index], properties);
    return true;
}

void Module::OnPlugStateChange(SEPin* pin) {
    if (pin->getPlugIndex() != midihold_pins::kMode) {
        return;
    }
    if (m_mode != m_prev_mode) {
        // Notes collected under one mode mean nothing under another: silence and forget all of them.
        for (NoteEntry& entry : m_notes) {
            if (entry.state == NOTE_HELD) {
                entry.state = NOTE_RELEASED;
            }
        }
        ReleaseNotes(0);
    }
    m_prev_mode = m_mode;
}

void Module::OnMidiData(uint32_t, uint32_t message, int16_t pin_index) {
    const uint32_t status = se_midi_status(message);
    // Only note messages count; system messages (kind 0xF0) fall out here with every other kind.
    const uint32_t kind = status & 0xF0;
    if (kind != kNoteOn && kind != kNoteOff) {
        return;
    }
    const uint32_t channel = status & 0x0F;
    const uint32_t note = se_midi_data1(message);
    const uint32_t velocity = se_midi_data2(message);
    // Keyboards that use running status send key releases as Note Ons with velocity 0.
    const bool note_on = kind == kNoteOn && velocity != 0;

    if (pin_index == midihold_pins::kGateIn) {
        // The gate's own note number and channel play no part.
        if (note_on) {
            TriggerNotes(velocity);
        } else {
            ReleaseNotes(velocity);
        }
        return;
    }
    if (pin_index != midihold_pins::kNotesIn || note > kHighestNote) {
        return;
    }
    const bool first_key_down = CountKey(note_on);
    switch (m_mode) {
        case MODE_KEY_FOLLOW:
            CollectKeyFollow(note_on, note, channel);
            break;
        case MODE_LATCH:
            CollectLatch(note_on, first_key_down, note, channel);
            break;
        default:
            break;
    }
}

void Module::CollectKeyFollow(bool note_on, uint32_t note, uint32_t channel) {
    // A key let go keeps its entry until the next gate Note Off has sent its Note Off.
    m_notes[note] = NoteEntry{note_on ? NOTE_HELD : NOTE_RELEASED, static_cast<uint8_t>(channel)};
}

bool Module::CountKey(bool note_on) {
    if (note_on) {
        return m_held_keys++ == 0;
    }
    // A key-up without its key-down (a key pressed before the module started, a stray Note Off) is not
    // counted, so that it cannot hide a later key-down.
    if (m_held_keys > 0) {
        --m_held_keys;
    }
    return false;
}

void Module::CollectLatch(bool note_on, bool first_key_down, uint32_t note, uint32_t channel) {
    // Letting keys go does not shorten the chord; it only counts towards the start of the next.
    if (!note_on) {
        return;
    }
    if (first_key_down) {
        // The first key after all keys were up starts a new chord, silencing the old one if it sounds.
        if (m_gate_open) {
            ReleaseNotes(0);
        }
        for (NoteEntry& entry : m_notes) {
            entry = NoteEntry{NOTE_EMPTY, 0};
        }
    }
    m_notes[note] = NoteEntry{NOTE_HELD, static_cast<uint8_t>(channel)};
}

void Module::TriggerNotes(uint32_t velocity) {
    m_gate_open = true;
    const uint32_t clock = SampleClock();
    SEPin* out = getPin(midihold_pins::kMidiOut);
    for (uint32_t note = 0; note < kNoteCount; ++note) {
        if (m_notes[note].state == NOTE_HELD) {
            out->TransmitMIDI(clock, se_midi_pack(kNoteOn | m_notes[note].channel, note, velocity));
        }
    }
}

void Module::ReleaseNotes(uint32_t velocity) {
    m_gate_open = false;
    const uint32_t clock = SampleClock();
    SEPin* out = getPin(midihold_pins::kMidiOut);
    for (uint32_t note = 0; note < kNoteCount; ++note) {
        NoteEntry& entry = m_notes[note];
        if (entry.state == NOTE_EMPTY) {
            continue;
        }
        out->TransmitMIDI(clock, se_midi_pack(kNoteOff | entry.channel, note, velocity));
        if (entry.state == NOTE_RELEASED) {
            entry.state = NOTE_EMPTY;
        }
    }
}

void SE_CDECL Module::sub_process(int32_t, int32_t) { CallHost(HC_SLEEP); }
