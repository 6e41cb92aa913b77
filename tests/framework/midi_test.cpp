// The packed MIDI message helpers: fields read back as made, and the 1 V per octave pitch.
#include <gtest/gtest.h>

#include <se_sdk2/midi.h>

namespace {

TEST(MidiMessages, PackedFieldsRoundTrip) {
    using namespace se_sdk2::midi;
    struct Case {
        uint32_t packed;
        bool on, off;
        uint32_t channel, data1, data2;
    };
    const Case cases[] = {
        {NoteOn(0, 60, 100), true, false, 0, 60, 100},
        {NoteOn(15, 127, 0), false, true, 15, 127, 0},  // velocity 0: a note-off
        {NoteOff(3, 69, 64), false, true, 3, 69, 64},
        {ControlChange(1, 7, 127), false, false, 1, 7, 127},
        {NoteOn(0, 200, 300), true, false, 0, 200 & 0x7F, 300 & 0x7F},  // data bytes keep 7 bits
    };
    for (const Case& c : cases) {
        const Message m(c.packed);
        EXPECT_EQ(m.IsNoteOn(), c.on) << std::hex << c.packed;
        EXPECT_EQ(m.IsNoteOff(), c.off) << std::hex << c.packed;
        EXPECT_EQ(m.channel(), c.channel);
        EXPECT_EQ(m.data1(), c.data1);
        EXPECT_EQ(m.data2(), c.data2);
        EXPECT_EQ(c.packed >> 24, 0u);
    }
    // The layout: status in bits 0-7, first data byte in 8-15, second in 16-23.
    EXPECT_EQ(NoteOn(2, 0x3C, 0x40), 0x403C92u);
    EXPECT_EQ(Message(PitchBend(0, 0x2001)).bend(), 0x2001u);
    EXPECT_FLOAT_EQ(NoteVolts(69), 5.0f);   // 440 Hz
    EXPECT_FLOAT_EQ(NoteVolts(57), 4.0f);   // an octave down: a volt less
    EXPECT_FLOAT_EQ(NoteSample(81), 0.6f);  // 6 V
}

}  // namespace
