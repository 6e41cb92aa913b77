// The MIDI hold driven through the reference host: MIDI into "NOTES Input" and "GATE Input" at chosen
// clocks, "MIDI Output" recorded with the clock of every message.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kt_MidiHold/Pins.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace {

using namespace midihold_pins;

// Values written to the kMode pin: 1 runs key-follow and 2 runs latch, as the tests below exercise
// them, while 0 is a mode under which nothing is collected or sent.
constexpr int kKeyFollow = 1;
constexpr int kLatch = 2;

// The channel is ORed into the low four bits of the Note On status, so it must be 0 to 15;
// NoteOn(2, 64, 90) carries status 0x92. A velocity of 0 is still sent as a Note On, which the
// tests use as a release.
uint32_t NoteOn(uint32_t channel, uint32_t note, uint32_t velocity) {
    return se_midi_pack(0x90 | channel, note, velocity);
}
// Same packing as NoteOn, with the Note Off status, so NoteOff(9, 12, 40) carries status 0x89.
uint32_t NoteOff(uint32_t channel, uint32_t note, uint32_t velocity) {
    return se_midi_pack(0x80 | channel, note, velocity);
}

// The function-local static is initialized once, on the first call, so every Hold and the export
// tests share one loaded library for the whole run.
std::shared_ptr<sehost::PluginLibrary> Library() {
    static const std::shared_ptr<sehost::PluginLibrary> library =
        sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/kt_MidiHold.sem");
    return library;
}

// One message on "MIDI Output".
struct Sent {
    // Sample clock the host stamped on the message, compared exactly against the clocks the inputs
    // were queued at.
    uint32_t clock;
    uint32_t message;
    // EXPECT_EQ on vectors of Sent compares element by element through this, so both the order and
    // the clocks of the output must match.
    bool operator==(const Sent& other) const { return clock == other.clock && message == other.message; }
};

// Found by GoogleTest through argument-dependent lookup to print a failing Sent. The status is
// printed in hex, zero-padded to two digits; std::dec is set back before the two data bytes.
void PrintTo(const Sent& sent, std::ostream* os) {
    *os << "@" << std::dec << sent.clock << " " << std::hex << std::setfill('0') << std::setw(2)
        << se_midi_status(sent.message) << " " << std::dec << se_midi_data1(sent.message) << " "
        << se_midi_data2(sent.message);
}

// One MIDI hold in a patch of its own, its mode set before start. Inputs are queued at their clocks;
// sent() runs the patch past the last of them and answers everything that left "MIDI Output".
class Hold {
public:
    // Call recording is switched on and the mode set before start(), so the log covers every call
    // from the first and the mode is in place when processing begins. The patch runs at 44100 Hz
    // in blocks of block_size samples.
    explicit Hold(int mode, int32_t block_size = 64) {
        m_patch.checks().set_record_calls(true);  // the sleep test reads the host's log
        // The instance id returned here addresses every later call. It uses module index 0, the
        // only index the export test shows make_module accepting.
        m_id = m_patch.add(Library(), 0);
        m_patch.set_value(m_id, kMode, mode);
        m_patch.start(44100.0f, block_size);
    }

    // Queues the message on the notes input at its sample clock and records the clock through
    // at(), so sent() knows how far to run.
    void notes(uint64_t clock, uint32_t message) {
        at(clock);
        m_patch.send_midi(m_id, kNotesIn, message, clock);
    }
    // Same as notes(), for the gate input, whose Note On and Note Off decide when the collected
    // notes sound.
    void gate(uint64_t clock, uint32_t message) {
        at(clock);
        m_patch.send_midi(m_id, kGateIn, message, clock);
    }
    // A timed value change on the mode pin, so the mode switches at that sample, between the MIDI
    // events around it.
    void mode(uint64_t clock, int value) {
        at(clock);
        m_patch.set_value(m_id, kMode, value, clock);
    }
    // A MIDI event to an arbitrary pin index, as the host's event record carries it.
    void raw_midi(uint64_t clock, uint32_t message, int16_t pin_index) {
        // Queues the event record directly instead of calling send_midi, so a message can target
        // the output pin, the mode pin, or an unknown or negative index. The clock is narrowed to
        // 32 bits and must stay below 2^32.
        at(clock);
        m_patch.checks().queue_event(
            m_id, SeEvent(static_cast<uint32_t>(clock), EV_MIDI, static_cast<int32_t>(message), pin_index, nullptr));
    }

    // Runs the patch only when its clock has not yet passed the last queued clock. It then runs
    // last + 1 - clock + 100 samples: from clock 0 with the last input at 1001, that is 1102
    // samples, leaving 100 samples after the last input for its output.
    std::vector<Sent> sent() {
        if (m_patch.clock() <= m_last) {
            m_patch.run(m_last + 1 - m_patch.clock() + 100);
        }
        std::vector<Sent> result;
        // Keeps the host's order. For messages at the same clock the tests expect ascending note
        // numbers, so that is the order the hold must send them in.
        for (const sehost::MidiMessage& m : m_patch.midi_output(m_id, kMidiOut)) {
            result.push_back(Sent{m.clock, m.message});
        }
        return result;
    }

    // Exposed for the host-level checks: the sleep state and the recorded call log.
    sehost::Patch& patch() { return m_patch; }
    int id() const { return m_id; }

private:
    // Keeps the largest clock seen, so inputs may be queued in any clock order. m_last starts at
    // 0, so a Hold with no inputs still runs 101 samples from clock 0.
    void at(uint64_t clock) {
        if (clock > m_last) {
            m_last = clock;
        }
    }

    sehost::Patch m_patch;
    int m_id = -1;
    // Largest clock passed to notes(), gate(), mode() or raw_midi() so far.
    uint64_t m_last = 0;
};

using Output = std::vector<Sent>;

// ----------------------------------------------------------------------------------------------------
// Exports

TEST(MidiHoldDescription, SdkVersionIsWrittenForEveryIndex) {
    // Every field except sdk_version starts as a sentinel, so the checks prove the export writes
    // sdk_version alone for indexes past module 0 and for a negative index, while answering false.
    const char sentinel_text[] = "untouched";
    for (int32_t index : {1, 2, -1}) {
        SCOPED_TRACE("index " + std::to_string(index));
        SEModuleProperties properties{sentinel_text, sentinel_text, sentinel_text, -7, -7, -7};
        // False for each of the indexes 1, 2 and -1.
        EXPECT_FALSE(Library()->get_module_properties()(index, &properties));
        EXPECT_EQ(properties.sdk_version, 2230);
        EXPECT_EQ(properties.name, sentinel_text);
        EXPECT_EQ(properties.id, sentinel_text);
        EXPECT_EQ(properties.about, sentinel_text);
        EXPECT_EQ(properties.flags, -7);
        EXPECT_EQ(properties.flags_ex, -7);
    }
}

// Only the pair (module 0, SE_KIND_AUDIO) yields an object: the GUI kind, kinds 3 and 0, and
// module 1 all answer null.
TEST(MidiHoldDescription, OnlyAnAudioSideObjectOfModuleZero) {
    const SEMakeModuleFn make_module = Library()->make_module();
    EXPECT_EQ(make_module(0, SE_KIND_GUI, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_module(0, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_module(0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_module(1, SE_KIND_AUDIO, nullptr, nullptr), nullptr);

    // The object starts with the SEMod_struct_base2 header. Its magic is checked, then MD_CLOSE
    // goes through the object's own dispatcher, which answers 1; the object is not used after
    // that.
    auto* record = static_cast<SEMod_struct_base2*>(make_module(0, SE_KIND_AUDIO, nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, SE_AUDIO_MAGIC);
    EXPECT_EQ(record->dispatcher_ptr(record, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

// ----------------------------------------------------------------------------------------------------
// Host traffic

// The processing function asks to sleep on every call; every message leaves through pin 2 with the clock
// of the input that caused it.
TEST(MidiHoldHost, SleepsOnEveryProcessingCallAndSendsAtTheInputClock) {
    // Block size 32, so the roughly 1100 samples the run covers span many processing calls, each
    // of which must ask to sleep.
    Hold hold(kKeyFollow, 32);
    hold.notes(40, NoteOn(0, 60, 100));
    hold.gate(77, NoteOn(0, 1, 100));
    hold.gate(1001, NoteOff(0, 1, 0));
    // The key went down at 40 but sounds only at the gate Note On's clock 77, with the gate's
    // velocity 100. The release comes at 1001 with the gate Note Off's velocity 0.
    EXPECT_EQ(hold.sent(), (Output{{77, NoteOn(0, 60, 100)}, {1001, NoteOff(0, 60, 0)}}));

    sehost::Patch& patch = hold.patch();
    // The module is left asleep after the last block.
    EXPECT_TRUE(patch.sleeping(hold.id()));
    uint64_t sleeps = 0;
    uint64_t sends = 0;
    // Walks every host call the instance made since construction, as recorded by
    // set_record_calls(true) in the constructor.
    for (const sehost::HostCall& call : patch.checks().calls(hold.id())) {
        if (call.opcode == HC_SLEEP) {
            ++sleeps;
            EXPECT_EQ(call.index, 0);
            EXPECT_EQ(call.value, 0);
            // A sleep request carries no arguments: index, value, ptr and opt are all zero.
            EXPECT_EQ(call.ptr, 0u);
            EXPECT_EQ(call.opt, 0.0f);
        } else if (call.opcode == HC_SEND_MIDI) {
            ++sends;
            EXPECT_EQ(call.index, kMidiOut);
            // Each send goes out on the MIDI output pin, and its ptr argument equals the clock the
            // host logged for the call.
            EXPECT_EQ(call.ptr, call.clock);
        }
    }
    EXPECT_GT(sleeps, 0u);
    // Exactly one sleep request per processing call.
    EXPECT_EQ(sleeps, patch.checks().process_calls(hold.id()));
    // One send for each gate event at 77 and 1001, none for the key at 40.
    EXPECT_EQ(sends, 2u);
}

// ----------------------------------------------------------------------------------------------------
// Key-follow mode

TEST(MidiHoldKeyFollow, GateNoteOnPlaysTheKeysDownAndGateNoteOffReleasesThem) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(2, 64, 90));
    hold.notes(20, NoteOn(2, 60, 30));
    // The gate's own note number and channel play no part.
    hold.gate(100, NoteOn(9, 12, 100));
    hold.gate(300, NoteOff(9, 12, 40));
    hold.gate(1000, NoteOn(9, 99, 90));
    // Both keys sound at 100 in ascending note order, on channel 2 from the keys and with velocity
    // 100 from the gate. The Note Offs at 300 carry the gate Note Off's velocity 40.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(2, 60, 100)},
                               {100, NoteOn(2, 64, 100)},
                               {300, NoteOff(2, 60, 40)},
                               {300, NoteOff(2, 64, 40)},
                               // Both keys are still down: the next gate plays them again.
                               {1000, NoteOn(2, 60, 90)},
                               {1000, NoteOn(2, 64, 90)},
                           }));
}

TEST(MidiHoldKeyFollow, KeyLetGoSoundsUntilTheNextGateNoteOff) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.notes(20, NoteOn(0, 64, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.notes(200, NoteOff(0, 64, 100));
    hold.gate(300, NoteOff(0, 1, 50));
    hold.gate(400, NoteOn(0, 1, 70));
    hold.gate(500, NoteOff(0, 1, 20));
    // Key 64 was let go at 200 but keeps sounding until the gate Note Off at 300. After that it is
    // forgotten, so the gate at 400 plays 60 alone.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(0, 60, 100)},
                               {100, NoteOn(0, 64, 100)},
                               {300, NoteOff(0, 60, 50)},
                               {300, NoteOff(0, 64, 50)},
                               {400, NoteOn(0, 60, 70)},
                               {500, NoteOff(0, 60, 20)},
                           }));
}

// Every note carries the channel of the message that last set it, a Note Off for a key never pressed
// included; a gate Note Off without a gate Note On releases whatever is collected.
TEST(MidiHoldKeyFollow, NotesKeepTheChannelOfTheMessageThatSetThem) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(9, 72, 100));
    hold.notes(20, NoteOn(3, 48, 100));
    hold.notes(30, NoteOff(5, 55, 100));
    hold.gate(100, NoteOff(0, 1, 10));
    hold.gate(200, NoteOn(15, 1, 80));
    hold.gate(300, NoteOff(15, 1, 60));
    // The gate Note Off at 100 comes with no gate Note On before it, yet sends Note Offs for 48,
    // 55 and 72, each on its own channel. Key 55 was only ever released, so it is dropped: the
    // gate at 200 plays 48 and 72 alone.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOff(3, 48, 10)},
                               {100, NoteOff(5, 55, 10)},
                               {100, NoteOff(9, 72, 10)},
                               {200, NoteOn(3, 48, 80)},
                               {200, NoteOn(9, 72, 80)},
                               {300, NoteOff(3, 48, 60)},
                               {300, NoteOff(9, 72, 60)},
                           }));
}

// ----------------------------------------------------------------------------------------------------
// Latch mode

TEST(MidiHoldLatch, FirstKeyAfterAllKeysWereUpStartsANewChord) {
    Hold hold(kLatch);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.notes(20, NoteOn(0, 64, 100));
    hold.notes(30, NoteOff(0, 60, 0));
    hold.notes(40, NoteOff(0, 64, 0));
    hold.notes(50, NoteOn(0, 67, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    // 60 and 64 are both up by 40, so 67 at 50 is the first key of a new chord, and the gate plays
    // it alone.
    EXPECT_EQ(hold.sent(), (Output{{100, NoteOn(0, 67, 100)}}));
}

TEST(MidiHoldLatch, ChordGrowsWhileAnyKeyIsDownAndStaysAfterRelease) {
    Hold hold(kLatch);
    hold.notes(10, NoteOn(1, 60, 100));
    hold.notes(20, NoteOn(1, 64, 100));
    hold.notes(30, NoteOff(1, 60, 0));
    hold.notes(40, NoteOn(1, 67, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.notes(150, NoteOff(1, 64, 0));
    hold.notes(160, NoteOff(1, 67, 0));
    hold.gate(200, NoteOff(0, 1, 30));
    hold.gate(300, NoteOn(0, 1, 90));
    hold.gate(400, NoteOff(0, 1, 0));
    // Gate closed: a new chord starts without a sound.
    hold.notes(500, NoteOn(1, 50, 100));
    hold.gate(600, NoteOn(0, 1, 70));
    // Key 64 was still down when 67 went down at 40, so the chord is 60, 64 and 67. It replays at
    // 300 after every key is up. Key 50 at 500 replaces the chord silently, because the gate is
    // closed.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(1, 60, 100)},
                               {100, NoteOn(1, 64, 100)},
                               {100, NoteOn(1, 67, 100)},
                               {200, NoteOff(1, 60, 30)},
                               {200, NoteOff(1, 64, 30)},
                               {200, NoteOff(1, 67, 30)},
                               {300, NoteOn(1, 60, 90)},
                               {300, NoteOn(1, 64, 90)},
                               {300, NoteOn(1, 67, 90)},
                               {400, NoteOff(1, 60, 0)},
                               {400, NoteOff(1, 64, 0)},
                               {400, NoteOff(1, 67, 0)},
                               {600, NoteOn(1, 50, 70)},
                           }));
}

TEST(MidiHoldLatch, NewChordSilencesTheSoundingChordAndClosesTheGate) {
    Hold hold(kLatch);
    hold.notes(10, NoteOn(4, 60, 100));
    hold.notes(20, NoteOn(4, 64, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.notes(200, NoteOff(4, 60, 0));
    hold.notes(210, NoteOff(4, 64, 0));
    hold.notes(300, NoteOn(6, 67, 100));
    // The new chord sounds at the next gate Note On only, but every gate Note Off releases it.
    hold.gate(500, NoteOff(0, 1, 20));
    hold.gate(600, NoteOn(0, 1, 80));
    // New key 67 at 300 silences 60 and 64 at its own clock, with velocity 0 and their channel 4.
    // The gate Note Off at 500 then sends a Note Off for 67, which had not sounded yet.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(4, 60, 100)},
                               {100, NoteOn(4, 64, 100)},
                               {300, NoteOff(4, 60, 0)},
                               {300, NoteOff(4, 64, 0)},
                               {500, NoteOff(6, 67, 20)},
                               {600, NoteOn(6, 67, 80)},
                           }));
}

// Key-ups without key-downs (keys pressed before latch mode was chosen, stray Note Offs) must not leave
// the count of keys down below zero, or the next chord would join the old one.
TEST(MidiHoldLatch, StrayKeyUpDoesNotMergeTheNextChord) {
    Hold hold(kLatch);
    hold.notes(10, NoteOn(0, 50, 100));
    hold.notes(20, NoteOff(0, 50, 0));
    hold.notes(30, NoteOff(0, 70, 0));
    hold.notes(40, NoteOn(0, 60, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    // Key 50 going down and up leaves no key down. The stray up of 70 must keep it that way, so 60
    // at 40 replaces 50 and sounds alone.
    EXPECT_EQ(hold.sent(), (Output{{100, NoteOn(0, 60, 100)}}));
}

// ----------------------------------------------------------------------------------------------------
// Both modes

class MidiHoldModes : public ::testing::TestWithParam<int> {};

TEST_P(MidiHoldModes, LowestAndHighestNotesAreCollectedAndPlayed) {
    Hold hold(GetParam());
    hold.notes(10, NoteOn(0, 127, 100));
    hold.notes(20, NoteOn(0, 0, 100));
    hold.gate(100, NoteOn(0, 1, 127));
    hold.gate(200, NoteOff(0, 1, 1));
    // Notes 0 and 127 are both collected, and the gate velocities 127 and 1 pass through
    // unchanged.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(0, 0, 127)},
                               {100, NoteOn(0, 127, 127)},
                               {200, NoteOff(0, 0, 1)},
                               {200, NoteOff(0, 127, 1)},
                           }));
}

TEST_P(MidiHoldModes, GateNoteOnWithVelocityZeroReleases) {
    Hold hold(GetParam());
    hold.notes(10, NoteOn(0, 60, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.gate(200, NoteOn(0, 1, 0));
    // The gate Note On with velocity 0 at 200 goes out as a Note Off with velocity 0.
    EXPECT_EQ(hold.sent(), (Output{{100, NoteOn(0, 60, 100)}, {200, NoteOff(0, 60, 0)}}));
}

// Each TEST_P above runs once with kKeyFollow and once with kLatch.
INSTANTIATE_TEST_SUITE_P(KeyFollowAndLatch, MidiHoldModes, ::testing::Values(kKeyFollow, kLatch));

// A key released as a Note On with velocity 0 is a released key.
TEST(MidiHoldKeyFollow, NotesNoteOnWithVelocityZeroReleasesTheKey) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.notes(20, NoteOn(0, 64, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.notes(200, NoteOn(2, 64, 0));
    hold.gate(300, NoteOff(0, 1, 30));
    hold.gate(400, NoteOn(0, 1, 70));
    // Key 64 is released by a velocity-0 Note On on channel 2, so its Note Off at 300 goes out on
    // channel 2. The gate at 400 plays 60 alone.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(0, 60, 100)},
                               {100, NoteOn(0, 64, 100)},
                               {300, NoteOff(0, 60, 30)},
                               {300, NoteOff(2, 64, 30)},
                               {400, NoteOn(0, 60, 70)},
                           }));
}

TEST(MidiHoldLatch, NotesNoteOnWithVelocityZeroCountsAsKeyUp) {
    Hold hold(kLatch);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.notes(20, NoteOn(0, 60, 0));
    hold.notes(30, NoteOn(0, 67, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    // The velocity-0 Note On at 20 leaves no key down, so 67 starts a new chord in place of 60.
    EXPECT_EQ(hold.sent(), (Output{{100, NoteOn(0, 67, 100)}}));
}

// ----------------------------------------------------------------------------------------------------
// Mode changes

TEST(MidiHoldModeChange, NewModeSilencesAndForgetsEveryCollectedNote) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(2, 60, 100));
    hold.notes(20, NoteOn(0, 64, 100));
    hold.notes(30, NoteOff(0, 64, 100));
    hold.mode(500, kLatch);
    hold.gate(600, NoteOn(0, 1, 100));
    hold.gate(700, NoteOff(0, 1, 100));
    // The switch at 500 sends velocity-0 Note Offs at its own clock for 60 and 64, although
    // neither sounded and 64 was already let go. The gates at 600 and 700 then find nothing.
    EXPECT_EQ(hold.sent(), (Output{{500, NoteOff(2, 60, 0)}, {500, NoteOff(0, 64, 0)}}));
}

TEST(MidiHoldModeChange, LatchedChordIsSilencedWhenTheModeChanges) {
    Hold hold(kLatch);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.notes(20, NoteOff(0, 60, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.mode(200, kKeyFollow);
    hold.notes(300, NoteOn(0, 62, 100));
    hold.gate(400, NoteOn(0, 1, 90));
    // Latched 60, sounding since 100, is cut at 200 by the switch to key-follow. Key 62 then plays
    // alone at 400.
    EXPECT_EQ(hold.sent(), (Output{
                               {100, NoteOn(0, 60, 100)},
                               {200, NoteOff(0, 60, 0)},
                               {400, NoteOn(0, 62, 90)},
                           }));
}

TEST(MidiHoldModeChange, SameValueAgainSendsAndForgetsNothing) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.mode(500, kKeyFollow);
    hold.gate(600, NoteOn(0, 1, 100));
    // Writing the value that is already set leaves 60 collected, so the gate at 600 still plays
    // it.
    EXPECT_EQ(hold.sent(), (Output{{600, NoteOn(0, 60, 100)}}));
}

TEST(MidiHoldModeChange, ModeZeroIgnoresNotesAndTheGateFindsNothing) {
    Hold hold(kKeyFollow);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.mode(100, 0);
    hold.notes(200, NoteOn(0, 64, 100));
    hold.notes(210, NoteOff(0, 65, 100));
    hold.gate(300, NoteOn(0, 1, 100));
    hold.gate(400, NoteOff(0, 1, 100));
    // The switch to mode 0 at 100 silences 60. Keys at 200 and 210 are not collected, so neither
    // gate sends anything.
    EXPECT_EQ(hold.sent(), (Output{{100, NoteOff(0, 60, 0)}}));
}

TEST(MidiHoldModeChange, ModeZeroFromTheStartSendsNothing) {
    Hold hold(0);
    hold.notes(10, NoteOn(0, 60, 100));
    hold.notes(20, NoteOff(0, 61, 100));
    hold.gate(100, NoteOn(0, 1, 100));
    hold.gate(200, NoteOff(0, 1, 100));
    // With mode 0 from the start, nothing is collected and nothing reaches the output.
    EXPECT_EQ(hold.sent(), Output{});
}

// Keys are counted in every mode. A key that goes down under one mode and up under another must still
// count as up in latch mode, and key-ups without key-downs must not leave the count below zero; a key
// that stays down across mode changes keeps the chord open. Each sequence runs from its start mode and
// ends in latch mode; then key 67 goes down and up, key 72 goes down, and the gate plays the chord.
struct KeyStep {
    // kUpAsNoteOn releases the key with a velocity-0 Note On; kMode writes value to the mode pin.
    enum What { kDown, kUp, kUpAsNoteOn, kMode } what;
    int value;  // note, or mode
};

struct KeySequence {
    // Used as the instance name, so it may hold only letters, digits and underscores.
    const char* what;
    int start_mode;
    std::vector<KeyStep> steps;
    // Each entry is sent as a Note On on channel 0 with velocity 90 at clock 1100.
    std::vector<uint32_t> chord;  // notes played by the gate, ascending
};

void PrintTo(const KeySequence& sequence, std::ostream* os) { *os << sequence.what; }

class MidiHoldKeyCount : public ::testing::TestWithParam<KeySequence> {};

// If no key is down before 67, then 67 starts a chord and 72 starts another, so the gate plays
// {72}. If a key is still down, 67 and 72 join its chord, which gives {64, 67, 72} in the last two
// sequences.
TEST_P(MidiHoldKeyCount, NextChordStartsOnceEveryKeyIsUp) {
    const KeySequence& sequence = GetParam();
    Hold hold(sequence.start_mode);
    // Steps are 10 samples apart from clock 10, which keeps them well before the fixed tail at
    // 1000.
    uint64_t clock = 10;
    for (const KeyStep& step : sequence.steps) {
        switch (step.what) {
            case KeyStep::kDown:
                hold.notes(clock, NoteOn(0, static_cast<uint32_t>(step.value), 100));
                break;
            case KeyStep::kUp:
                hold.notes(clock, NoteOff(0, static_cast<uint32_t>(step.value), 0));
                break;
            case KeyStep::kUpAsNoteOn:
                hold.notes(clock, NoteOn(0, static_cast<uint32_t>(step.value), 0));
                break;
            case KeyStep::kMode:
                hold.mode(clock, step.value);
                break;
        }
        clock += 10;
    }
    hold.notes(1000, NoteOn(0, 67, 100));
    hold.notes(1010, NoteOff(0, 67, 0));
    hold.notes(1020, NoteOn(0, 72, 100));
    hold.gate(1100, NoteOn(0, 1, 90));
    Output played;
    // Only clock 1100 is compared: mode changes inside the steps may send Note Offs at their own
    // clocks.
    for (const Sent& sent : hold.sent()) {
        if (sent.clock == 1100) {
            played.push_back(sent);
        }
    }
    Output expected;
    for (uint32_t note : sequence.chord) {
        expected.push_back({1100, NoteOn(0, note, 90)});
    }
    EXPECT_EQ(played, expected);
}

// kUpAsNoteOn has no helper and is written as a braced KeyStep in its sequence.
constexpr KeyStep Down(int note) { return {KeyStep::kDown, note}; }
constexpr KeyStep Up(int note) { return {KeyStep::kUp, note}; }
constexpr KeyStep ModeTo(int mode) { return {KeyStep::kMode, mode}; }

// Trace of the third sequence: 60 down, then key-follow, then 62 down leaves two keys down. Back
// in latch, 60 up leaves one; under mode 3, 62 up leaves none. So in latch, 67 and 72 each start a
// new chord.
const KeySequence kKeySequences[] = {
    {"held_through_latch_key_follow_latch", kLatch, {Down(60), ModeTo(kKeyFollow), Up(60), ModeTo(kLatch)}, {72}},
    {"chord_released_under_mode_zero", kLatch, {Down(60), Down(64), ModeTo(0), Up(60), Up(64), ModeTo(kLatch)}, {72}},
    {"released_under_mode_three_and_key_follow",
     kLatch,
     {Down(60), ModeTo(kKeyFollow), Down(62), ModeTo(kLatch), Up(60), ModeTo(3), Up(62), ModeTo(kLatch)},
     {72}},
    {"released_as_note_on_under_key_follow",
     kLatch,
     {Down(60), ModeTo(kKeyFollow), {KeyStep::kUpAsNoteOn, 60}, ModeTo(kLatch)},
     {72}},
    {"back_in_latch_before_release", kLatch, {Down(60), ModeTo(kKeyFollow), ModeTo(kLatch), Up(60)}, {72}},
    {"pressed_under_key_follow_released_in_latch", kKeyFollow, {Down(60), ModeTo(kLatch), Up(60)}, {72}},
    {"stray_key_ups_before_latch", kKeyFollow, {Up(60), Up(61), Up(62), ModeTo(kLatch), Down(64), Up(64)}, {72}},
    {"stray_key_ups_in_latch", kLatch, {Up(60), Up(61), Down(64), Up(64), Up(64)}, {72}},
    // A key still down keeps the chord open, whichever mode it went down under.
    {"key_down_from_key_follow_keeps_chord", kKeyFollow, {Down(60), ModeTo(kLatch), Down(64), Up(64)}, {64, 67, 72}},
    {"key_down_across_mode_changes_keeps_chord",
     kLatch,
     {Down(60), ModeTo(kKeyFollow), ModeTo(kLatch), Down(64), Up(60)},
     {64, 67, 72}},
};

// Names each instance after its sequence's what field.
INSTANTIATE_TEST_SUITE_P(Sequences, MidiHoldKeyCount, ::testing::ValuesIn(kKeySequences),
                         [](const ::testing::TestParamInfo<KeySequence>& info) {
                             return std::string(info.param.what);
                         });

// ----------------------------------------------------------------------------------------------------
// Messages that change nothing

struct Ignored {
    const char* what;
    // Same width as the pin index raw_midi takes. It may be an input, the output pin, the mode
    // pin, 7 or -1.
    int16_t pin_index;
    uint32_t message;
};

void PrintTo(const Ignored& ignored, std::ostream* os) { *os << ignored.what; }

// Each pair is one mode and one message, so every message is tried in both modes.
class MidiHoldIgnores : public ::testing::TestWithParam<std::tuple<int, Ignored>> {};

// Note 60 on channel 1 is collected (and its key still down in latch mode); the message under test
// arrives in between; the gate must then play and release exactly note 60.
TEST_P(MidiHoldIgnores, MessageChangesNothing) {
    const int mode = std::get<0>(GetParam());
    const Ignored& ignored = std::get<1>(GetParam());
    Hold hold(mode);
    hold.notes(10, NoteOn(1, 60, 100));
    // The message arrives three times: at 100, with the note collected; at 250, while it sounds;
    // and at 400, after its key went up with the gate closed.
    hold.raw_midi(100, ignored.message, ignored.pin_index);
    hold.gate(200, NoteOn(0, 1, 100));
    hold.raw_midi(250, ignored.message, ignored.pin_index);
    hold.gate(300, NoteOff(0, 1, 50));
    hold.notes(350, NoteOff(1, 60, 0));
    hold.raw_midi(400, ignored.message, ignored.pin_index);
    hold.gate(500, NoteOn(0, 1, 90));
    Output expected{{200, NoteOn(1, 60, 100)}, {300, NoteOff(1, 60, 50)}};
    if (mode == kLatch) {
        // Latch keeps the chord after its key went up; key-follow forgets the key at the gate Note Off.
        expected.push_back({500, NoteOn(1, 60, 90)});
    }
    EXPECT_EQ(hold.sent(), expected);
}

// Each name says what its entry sends. Together they cover non-note messages on both inputs, note
// numbers of 128 and above on the notes pin, a data byte in the status position, and notes sent to
// the output pin, the mode pin, pin 7 and pin -1.
const Ignored kIgnored[] = {
    {"notes_control_change", kNotesIn, se_midi_pack(0xB1, 64, 127)},
    {"notes_poly_pressure", kNotesIn, se_midi_pack(0xA1, 62, 100)},
    {"notes_program_change", kNotesIn, se_midi_pack(0xC1, 5, 0)},
    {"notes_channel_pressure", kNotesIn, se_midi_pack(0xD1, 90, 0)},
    {"notes_pitch_bend", kNotesIn, se_midi_pack(0xE1, 0, 64)},
    {"notes_sysex_start", kNotesIn, se_midi_pack(0xF0, 0x7E, 0x7F)},
    {"notes_system_with_note_data", kNotesIn, se_midi_pack(0xF9, 62, 100)},
    {"notes_timing_clock", kNotesIn, se_midi_pack(0xF8, 0, 0)},
    {"notes_reset", kNotesIn, se_midi_pack(0xFF, 0, 0)},
    {"notes_data_byte_as_status", kNotesIn, se_midi_pack(0x3C, 100, 0)},
    {"notes_note_on_above_127", kNotesIn, se_midi_pack(0x91, 200, 100)},
    {"notes_note_on_128", kNotesIn, se_midi_pack(0x91, 128, 100)},
    {"notes_note_off_above_127", kNotesIn, se_midi_pack(0x81, 0xBC, 100)},
    {"gate_control_change", kGateIn, se_midi_pack(0xB0, 123, 0)},
    {"gate_pitch_bend", kGateIn, se_midi_pack(0xE0, 0, 64)},
    {"gate_timing_clock", kGateIn, se_midi_pack(0xF8, 0, 0)},
    {"gate_active_sensing", kGateIn, se_midi_pack(0xFE, 0, 0)},
    {"gate_system_with_note_data", kGateIn, se_midi_pack(0xF9, 60, 100)},
    {"output_pin_note_on", kMidiOut, NoteOn(1, 62, 100)},
    {"output_pin_note_off", kMidiOut, NoteOff(1, 60, 100)},
    {"mode_pin_note_on", kMode, NoteOn(1, 62, 100)},
    {"unknown_pin_note_on", 7, NoteOn(1, 62, 100)},
    {"negative_pin_note_on", -1, NoteOn(1, 62, 100)},
};

// Two modes times 23 messages give 46 instances, each named with its mode prefix followed by the
// message name.
INSTANTIATE_TEST_SUITE_P(Messages, MidiHoldIgnores,
                         ::testing::Combine(::testing::Values(kKeyFollow, kLatch), ::testing::ValuesIn(kIgnored)),
                         [](const ::testing::TestParamInfo<MidiHoldIgnores::ParamType>& info) {
                             return std::string(std::get<0>(info.param) == kLatch ? "latch_" : "key_follow_") +
                                    std::get<1>(info.param).what;
                         });

}  // namespace
