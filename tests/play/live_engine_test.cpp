// The live engine driven period by period without JACK: its output is the patch-file run's, a typed
// change lands on the period boundary, live MIDI reaches the patch at its frame and leaves it at the
// frame the module sent it, and a period allocates nothing. Also what a live patch file may say.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sealloc/allocation_watch.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"
#include "seplay/live_engine.h"
#include "seplay/live_patch.h"

namespace plughost {
namespace {

constexpr uint32_t kPeriod = 256;

// Read as if the patch lay next to the built plug-ins.
sepatch::PatchDescription Patch(const std::string& json) {
    sepatch::ReadOptions options;
    return sepatch::read_patch_text(json, std::string(SE_PLUGIN_DIR) + "/test.json", options);
}

// A glide on a sine with a long rise and fall: its output far from its input until switched off.
const char kGlide[] = R"json({"sample_rate": 48000, "block_size": 256, "duration": 1,
  "modules": {"glide": {"plugin": "RZ_Glide.sem", "set": {
    "Input": {"sine": {"frequency": 5, "amplitude": 5}}, "Rise (ms)": 50, "Fall (ms)": 50}}}})json";

// Ports as plain arrays: audio buffers of one period, MIDI in as (frame, message) lists per port, MIDI
// out collected with the absolute frame.
class FakeIo : public PeriodIo {
public:
    // Each audio port gets a buffer of exactly kPeriod floats, so `process` must never be asked
    // for more than kPeriod frames through this object; `midi_in_queue` starts with one empty list
    // per MIDI input port.
    FakeIo(size_t audio, size_t midi_in) : audio_buffers(audio, std::vector<float>(kPeriod)), midi_in_queue(midi_in) {
        // Reserving space up front means `push_back` in `write_midi_output` does not reallocate
        // for the first 1024 messages, so collecting output does not allocate inside a period.
        midi_out.reserve(1024);
    }
    float* audio_output(size_t port) override { return audio_buffers[port].data(); }
    // Hands out the port's queued messages one per call, in list order, and returns false once the
    // list is used up; `next` must first be sized by `begin_period`, or `next[port]` indexes an
    // empty vector.
    bool next_midi_input(size_t port, uint32_t& frame, uint32_t& message) override {
        if (next[port] >= midi_in_queue[port].size()) return false;
        frame = midi_in_queue[port][next[port]].first;
        message = midi_in_queue[port][next[port]].second;
        ++next[port];
        return true;
    }
    // The engine gives a frame inside the period; adding `period_start` turns it into a run frame,
    // so expectations can be written as absolute frames.
    void write_midi_output(size_t port, uint32_t frame, uint32_t message) override {
        midi_out.push_back({port, period_start + frame, message});
    }
    // Called before each `process`: records the run frame the period starts at and rewinds every
    // port's cursor, so a queue assigned for this period is read from its first entry.
    void begin_period(uint64_t start) {
        period_start = start;
        next.assign(midi_in_queue.size(), 0);
    }

    // One message the engine sent; `operator==` lets a whole vector of them be compared with
    // `EXPECT_EQ`.
    struct Sent {
        size_t port;
        uint64_t frame;
        uint32_t message;
        bool operator==(const Sent& o) const { return port == o.port && frame == o.frame && message == o.message; }
    };
    std::vector<std::vector<float>> audio_buffers;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> midi_in_queue;
    // Per input port, the index of the next queue entry `next_midi_input` will hand out.
    std::vector<size_t> next;
    std::vector<Sent> midi_out;
    uint64_t period_start = 0;
};

TEST(LiveEngine, PeriodsAreThePatchRunAndAChangeLandsOnTheBoundary) {
    // Two runs of one patch: `live` is driven only through the engine, `reference` directly, so
    // any difference in the output comes from the engine.
    sepatch::PatchRun live(Patch(kGlide)), reference(Patch(kGlide));
    const sepatch::PinRef out = live.patch().find_pin("glide.Glide Out");
    const sepatch::PinRef active = live.patch().find_pin("glide.Glide Active");
    LiveLayout layout;
    layout.audio_outputs = {out};
    // `shown` lists the pins whose values the panel frame reports; its single entry is the one
    // checked at the end.
    layout.shown = {{live.instance(active.module), active.pin}};
    LiveEngine engine(live, layout, kPeriod);
    FakeIo io(1, 0);

    constexpr int kChangeBefore = 37;  // typed during period 36
    std::vector<float> played;
    for (int period = 0; period < 80; ++period) {
        // The change is submitted before period 37 is processed, so it must take effect at frame
        // 37 × 256 = 9472, the boundary, and not partway through a block.
        if (period == kChangeBefore) {
            PinChange change;
            change.pin = {live.instance(active.module), active.pin};
            change.value = 0.0;  // OFF
            ASSERT_TRUE(engine.submit(change));
        }
        // `live.clock()` is the run's current frame, read before the period so FakeIo's frame base
        // matches the run.
        io.begin_period(live.clock());
        engine.process(kPeriod, io);
        played.insert(played.end(), io.audio_buffers[0].begin(), io.audio_buffers[0].end());
    }

    std::vector<float> expected;
    // The reference hands each rendered block of `out` to this callback, which appends it,
    // building the same 80 × 256 = 20480 samples the live loop collected.
    reference.on_audio({out}, [&](uint64_t, size_t frames, const std::vector<const float*>& channels) {
        expected.insert(expected.end(), channels[0], channels[0] + frames);
    });
    reference.run_to(0);
    // Schedules the same OFF at run frame 9472, which the reference reaches inside `run_to(80 *
    // kPeriod)`.
    reference.host().set_value(reference.instance(active.module), active.pin, 0.0, uint64_t(kChangeBefore) * kPeriod);
    reference.run_to(80 * kPeriod);
    ASSERT_EQ(played.size(), expected.size());
    // Exact float equality: the engine must reproduce the reference bit for bit, not
    // approximately.
    for (size_t k = 0; k < played.size(); ++k) ASSERT_EQ(played[k], expected[k]) << "sample " << k;

    PanelFrame frame;
    // The latest panel frame holds one value per `shown` pin; 0.0 there shows the typed change
    // reached the pin.
    ASSERT_TRUE(engine.take_frame(frame));
    EXPECT_EQ(frame.values, std::vector<double>{0.0});
}

// A MIDI hold fed on two ports: notes at their frames, the gate's Note On playing them.
TEST(LiveEngine, LiveMidiReachesThePatchAndLeavesItAtItsFrame) {
    sepatch::PatchRun run(Patch(R"({"sample_rate": 48000, "block_size": 256, "duration": 1,
      "modules": {"hold": {"plugin": "kt_MidiHold.sem", "set": {"#3": 1}}}})"));
    // `layout.midi_inputs` below names pins as (instance, pin index) pairs, so the instance of
    // module 0, the only one, is needed.
    const int hold = run.instance(0);
    LiveLayout layout;
    layout.midi_inputs = {{{hold, 0}}, {{hold, 1}}};  // NOTES Input, GATE Input
    layout.midi_outputs = {run.patch().find_pin("hold.MIDI Output")};
    LiveEngine engine(run, layout, kPeriod);
    // No audio ports, and two MIDI input queues, matching the two ports of `layout.midi_inputs`.
    FakeIo io(0, 2);

    // Maps a period to the per-port message lists delivered in it; the frames in each list count
    // from that period's start.
    std::map<int, std::vector<std::vector<std::pair<uint32_t, uint32_t>>>> plan = {
        {1, {{{5, 0x503C90u}, {6, 0x514090u}}, {}}},  // C4 and E4 down
        {3, {{}, {{200, 0x642491u}}}},                // gate on, velocity 100
        {4, {{}, {{0, 0x212481u}}}},                  // gate off, velocity 33
    };
    for (int period = 0; period < 8; ++period) {  // a panel frame goes out at period 6
        // Periods without a plan still get two empty lists, because `begin_period` sizes `next`
        // from the queue count and the engine reads both ports.
        io.midi_in_queue = plan.count(period) ? plan[period] : decltype(io.midi_in_queue)(2);
        io.begin_period(run.clock());
        engine.process(kPeriod, io);
    }
    // The gate-on at frame 200 of period 3 is run frame 3 × 256 + 200 = 968; the gate-off at frame
    // 0 of period 4 is 1024.
    const uint64_t on = 3 * kPeriod + 200, off = 4 * kPeriod;
    // All four messages go out on output port 0, two at 968 and two at 1024, in exactly this
    // order.
    EXPECT_EQ(io.midi_out, (std::vector<FakeIo::Sent>{
                               {0, on, 0x643C90u}, {0, on, 0x644090u}, {0, off, 0x213C80u}, {0, off, 0x214080u}}));
    PanelFrame frame;
    ASSERT_TRUE(engine.take_frame(frame));
    // Three note tables, as the layout has two MIDI inputs and one MIDI output; per the comments
    // below, index 0 is the NOTES input and index 2 the hold's output.
    ASSERT_EQ(frame.notes.size(), 3u);
    EXPECT_EQ(frame.notes[0][60], 80);  // the keys are still down
    EXPECT_EQ(frame.notes[2][60], 0);   // the hold's output is silent again
}

TEST(LiveEngine, APeriodAllocatesNothing) {
    if (!sealloc::AllocationWatch::Available()) GTEST_SKIP() << "allocations cannot be seen in this build";
    sepatch::PatchRun run(Patch(kGlide));
    const sepatch::PinRef active = run.patch().find_pin("glide.Glide Active");
    LiveLayout layout;
    layout.audio_outputs = {run.patch().find_pin("glide.Glide Out")};
    layout.shown = {{run.instance(active.module), active.pin}};
    LiveEngine engine(run, layout, kPeriod);
    FakeIo io(1, 0);
    for (int period = 0; period < 4; ++period) engine.process(kPeriod, io);  // first blocks may set up

    // One PinChange is reused for every submit, so the test itself builds nothing new inside the
    // watched loop.
    PinChange change;
    change.pin = {run.instance(active.module), active.pin};
    // The count is cleared only after the four warm-up periods. Each Scope is made after that
    // period's `submit` and lasts to the end of the loop body, so it spans only `process`.
    sealloc::AllocationWatch::Reset();
    for (int period = 0; period < 200; ++period) {
        if (period % 50 == 0) {
            // Periods 0, 50, 100 and 150 submit 0.0, 1.0, 0.0, 1.0, so four changes toggle the pin
            // inside the watched periods.
            change.value = period % 100 == 0 ? 0.0 : 1.0;
            ASSERT_TRUE(engine.submit(change));
        }
        sealloc::AllocationWatch::Scope watch;
        engine.process(kPeriod, io);
    }
    EXPECT_EQ(sealloc::AllocationWatch::Count(), 0u)
        << "first allocation: " << sealloc::AllocationWatch::FirstSize() << " bytes";
}

class LivePatchFile : public ::testing::Test {
protected:
    std::string Write(const std::string& json) {
        // The file name is the same on every call, so each Write overwrites the last; `path` is
        // what TearDown removes.
        path = ::testing::TempDir() + "live_patch_test.json";
        std::ofstream(path) << json;
        return path;
    }
    void TearDown() override { std::remove(path.c_str()); }
    LiveOptions Options() const {
        LiveOptions options;
        // The patch file lies in the temp folder, not beside the built plug-ins, so their folder
        // is given explicitly.
        options.plugin_dirs = {SE_PLUGIN_DIR};
        return options;
    }
    std::string path;
};

TEST_F(LivePatchFile, LiveSourcesBecomePortsAndBadOnesAreLocated) {
    LivePatch live(Write(R"({"duration": 1, "modules": {
        "a": {"plugin": "kt_MidiHold.sem", "set": {"NOTES Input": {"live": {"port": "keys"}}, "GATE Input": {"live": {}}}},
        "b": {"plugin": "kt_MidiHold.sem", "set": {"NOTES Input": {"live": {"port": "keys"}}}}},
      "outputs": [{"file": "x.mid", "pins": ["a.MIDI Output"]}]})"),
                   Options());
    // Two ports: "keys", shared by a and b because both name it, and the nameless live source on
    // a's GATE Input, which takes the pin's name "a.GATE Input".
    ASSERT_EQ(live.midi_inputs().size(), 2u);
    EXPECT_EQ(live.midi_inputs()[0].name, "keys");
    EXPECT_EQ(live.midi_inputs()[0].pins.size(), 2u);  // a and b share it
    EXPECT_EQ(live.midi_inputs()[1].name, "a.GATE Input");
    ASSERT_EQ(live.midi_outputs().size(), 1u);
    EXPECT_EQ(live.midi_outputs()[0].name, "a.MIDI Output");
    EXPECT_EQ(live.own_sample_rate(), 44100.0);
    EXPECT_EQ(live.description().sample_rate, 48000.0);

    // Each entry is a `set` clause spliced into a glide module "g", and a fragment the error text
    // must contain.
    const struct {
        const char* set;
        const char* message;
    } kBad[] = {
        {R"("Input": {"live": {}})",
         R"(:modules.g.set.Input: a live source feeds a MIDI input; "g.Input" is of type audio)"},
        {R"("Input": {"live": {"port": "x:y"}})", "a port name is not empty and holds no \":\""},
        {R"("Input": {"live": {"channel": 1}})", "channel"},
    };
    for (const auto& bad : kBad) {
        // The four closing braces end `set`, `g`, `modules` and the root object around the spliced
        // clause.
        const std::string json =
            std::string(R"({"duration": 1, "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {)") + bad.set + "}}}}";
        try {
            // Only PatchError is caught, so a different exception type escapes and fails the test
            // instead of passing as a refusal.
            LivePatch(Write(json), Options());
            ADD_FAILURE() << bad.set << ": no error";
        } catch (const sepatch::PatchError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(LivePatchFile, TypedValuesReadAsThePatchFileReadsThem) {
    LivePatch live(Write(R"({"duration": 1, "modules": {"glide": {"plugin": "RZ_Glide.sem"},
        "unit": {"plugin": "kt_7seg.sem", "module": "kt_int_unitizer"}}})"),
                   Options());
    // Each entry: a typed value, whether it was typed in quotes, and the kind and number it must
    // resolve to.
    const struct {
        const char* module;
        const char* label;
        const char* value;
        bool quoted;
        PinChange::Kind kind;
        double expected;
    } kGood[] = {
        {"glide", "Glide Active", "OFF", false, PinChange::Kind::Value, 0.0},
        {"glide", "Glide System", "Linear", true, PinChange::Kind::Value, 1.0},
        {"glide", "Glide System", "0", false, PinChange::Kind::Value, 0.0},
        {"glide", "Rise (ms)", "150", false, PinChange::Kind::Audio, 15.0},
        {"unit", "increment", "1", false, PinChange::Kind::Gui, 1.0},
        {"unit", "Value Out#12", "2.5", false, PinChange::Kind::Gui, 2.5},
    };
    for (const auto& good : kGood) {
        // For example, "150" typed for Rise (ms) resolves to Audio with 15.0, so an Audio value is
        // not the typed number as is; "OFF" on Glide Active resolves to 0.0.
        const PinChange change = live.resolve_change(good.module, good.label, good.value, good.quoted);
        EXPECT_EQ(change.kind, good.kind) << good.label;
        EXPECT_EQ(change.value, good.expected) << good.label;
    }
    // Each bad entry gives a fragment the error must contain; for "Value Out" on unit, the message
    // must name the pin's full label "Value Out#12".
    const struct {
        const char* module;
        const char* label;
        const char* value;
        const char* message;
    } kBad[] = {
        {"glide", "Glide Active", "MAYBE", "no list entry \"MAYBE\""},
        {"glide", "Glide Out", "1", "output"},
        {"unit", "Value Out", "1", "Value Out#12"},
        {"nobody", "x", "1", "no module named \"nobody\""},
    };
    for (const auto& bad : kBad) {
        // Any std::exception counts here, a wider net than the PatchError caught for bad patch
        // files.
        try {
            live.resolve_change(bad.module, bad.label, bad.value, false);
            ADD_FAILURE() << bad.label << ": no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace plughost
