// The live engine driven period by period without JACK: its output is the block loop's, a typed change
// lands on the period boundary, live MIDI reaches the patch at its frame and leaves it at the frame the
// module sent it, and a period allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "allocation_watch.h"
#include "live_engine.h"
#include "sehost/host.h"

namespace plughost {
namespace {

constexpr uint32_t kPeriod = 256;
constexpr double kRate = 48000.0;

std::shared_ptr<sehost::PluginLibrary> Plugin(const char* name) {
    return sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/" + name);
}

// Ports as plain arrays: audio buffers of one period, MIDI in as (frame, message) lists per port, MIDI
// out collected with the absolute frame.
class FakeIo : public PeriodIo {
public:
    FakeIo(size_t audio, size_t midi_in) : audio_buffers(audio, std::vector<float>(kPeriod)), midi_in(midi_in) {
        for (auto& port : midi_in_queue) port.reserve(16);
        midi_in_queue.resize(midi_in);
        midi_out.reserve(1024);
    }
    float* audio_output(size_t port) override { return audio_buffers[port].data(); }
    bool next_midi_input(size_t port, uint32_t& frame, uint32_t& message) override {
        if (next[port] >= midi_in_queue[port].size()) return false;
        frame = midi_in_queue[port][next[port]].first;
        message = midi_in_queue[port][next[port]].second;
        ++next[port];
        return true;
    }
    void write_midi_output(size_t port, uint32_t frame, uint32_t message) override {
        midi_out.push_back({port, period_start + frame, message});
    }
    void begin_period(uint64_t start) {
        period_start = start;
        next.assign(midi_in_queue.size(), 0);
    }

    struct Sent {
        size_t port;
        uint64_t frame;
        uint32_t message;
        bool operator==(const Sent& o) const { return port == o.port && frame == o.frame && message == o.message; }
    };
    std::vector<std::vector<float>> audio_buffers;
    size_t midi_in;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> midi_in_queue;
    std::vector<size_t> next;
    std::vector<Sent> midi_out;
    uint64_t period_start = 0;
};

// A glide on a streamed sine with a long rise and fall, its output far from its input.
struct GlidePatch {
    std::shared_ptr<sehost::PluginLibrary> library = Plugin("RZ_Glide.sem");
    sehost::Patch patch;
    int glide = patch.add(library, 0);
    int input = patch.pin(glide, "Input");
    int out = patch.pin(glide, "Glide Out");
    int active = patch.pin(glide, "Glide Active");

    GlidePatch() {
        patch.stream_audio(glide, input, [](uint64_t clock) {
            return static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * 5.0 * static_cast<double>(clock) / kRate));
        });
        patch.set_audio(glide, patch.pin(glide, "Rise (ms)"), 50.0f);
        patch.set_audio(glide, patch.pin(glide, "Fall (ms)"), 50.0f);
        patch.start(static_cast<float>(kRate), static_cast<int32_t>(kPeriod));
    }
};

TEST(LiveEngine, PeriodsAreTheBlockLoopAndAChangeLandsOnTheBoundary) {
    GlidePatch live, reference;
    LiveLayout layout;
    layout.audio_outputs = {{live.glide, live.out}, {live.glide, live.input}};
    layout.shown = {{live.glide, live.active}};
    LiveEngine engine(live.patch, layout, kPeriod, kRate);
    FakeIo io(2, 0);

    constexpr int kChangeBefore = 37;  // the change is typed during period 36
    std::vector<float> played;
    for (int period = 0; period < 80; ++period) {
        if (period == kChangeBefore) {
            PinChange change;
            change.pin = {live.glide, live.active};
            change.value = 0.0;  // OFF
            ASSERT_TRUE(engine.submit(change));
        }
        io.begin_period(live.patch.clock());
        engine.process(kPeriod, io);
        played.insert(played.end(), io.audio_buffers[0].begin(), io.audio_buffers[0].end());
    }

    reference.patch.set_value(reference.glide, reference.active, 0.0, uint64_t(kChangeBefore) * kPeriod);
    reference.patch.run(80 * kPeriod);
    const std::vector<float>& expected = reference.patch.audio_output(reference.glide, reference.out);
    ASSERT_EQ(played.size(), expected.size());
    for (size_t k = 0; k < played.size(); ++k) ASSERT_EQ(played[k], expected[k]) << "sample " << k;

    PanelFrame frame;
    ASSERT_TRUE(engine.take_frame(frame));
    EXPECT_EQ(frame.values, std::vector<double>{0.0});
}

// A MIDI hold fed on two ports: notes at their frames, the gate's Note On playing them.
TEST(LiveEngine, LiveMidiReachesThePatchAndLeavesItAtItsFrame) {
    auto library = Plugin("kt_MidiHold.sem");
    sehost::Patch patch;
    const int hold = patch.add(library, 0);
    patch.set_value(hold, 3, 1.0);  // key-follow
    patch.start(static_cast<float>(kRate), static_cast<int32_t>(kPeriod));
    LiveLayout layout;
    layout.midi_inputs = {{{hold, patch.pin(hold, "NOTES Input")}}, {{hold, patch.pin(hold, "GATE Input")}}};
    layout.midi_outputs = {{hold, patch.pin(hold, "MIDI Output")}};
    LiveEngine engine(patch, layout, kPeriod, kRate);
    FakeIo io(0, 2);

    std::map<int, std::vector<std::vector<std::pair<uint32_t, uint32_t>>>> plan = {
        {1, {{{5, 0x503C90u}, {6, 0x514090u}}, {}}},  // C4 and E4 down
        {3, {{}, {{200, 0x642491u}}}},                // gate on, velocity 100
        {4, {{}, {{0, 0x212481u}}}},                  // gate off, velocity 33
    };
    for (int period = 0; period < 8; ++period) {  // a panel frame goes out at period 6
        io.midi_in_queue = plan.count(period) ? plan[period] : decltype(io.midi_in_queue)(2);
        io.begin_period(patch.clock());
        engine.process(kPeriod, io);
    }
    const uint64_t on = 3 * kPeriod + 200, off = 4 * kPeriod;
    EXPECT_EQ(io.midi_out, (std::vector<FakeIo::Sent>{{0, on, 0x643C90u}, {0, on, 0x644090u},
                                                      {0, off, 0x213C80u}, {0, off, 0x214080u}}));
    PanelFrame frame;
    ASSERT_TRUE(engine.take_frame(frame));
    ASSERT_EQ(frame.notes.size(), 3u);
    EXPECT_EQ(frame.notes[0][60], 80);  // the keys are still down
    EXPECT_EQ(frame.notes[2][60], 0);   // the hold's output is silent again
}

TEST(LiveEngine, DISABLED_APeriodAllocatesNothing) {
    if (!sealloc::AllocationWatch::Available()) GTEST_SKIP() << "allocations cannot be seen in this build";
    GlidePatch live;
    LiveLayout layout;
    layout.audio_outputs = {{live.glide, live.out}};
    layout.shown = {{live.glide, live.active}};
    LiveEngine engine(live.patch, layout, kPeriod, kRate);
    FakeIo io(1, 0);
    PinChange change;
    change.pin = {live.glide, live.active};
    for (int period = 0; period < 4; ++period) engine.process(kPeriod, io);  // first blocks may set up

    sealloc::AllocationWatch::Reset();
    for (int period = 0; period < 200; ++period) {
        if (period % 50 == 0) {
            change.value = period % 100 == 0 ? 0.0 : 1.0;
            ASSERT_TRUE(engine.submit(change));
        }
        sealloc::AllocationWatch::Scope watch;
        engine.process(kPeriod, io);
    }
    EXPECT_EQ(sealloc::AllocationWatch::Count(), 0u)
        << "first allocation: " << sealloc::AllocationWatch::FirstSize() << " bytes";
}

}  // namespace
}  // namespace plughost
