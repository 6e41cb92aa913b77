// With recording off, a patch's run allocates nothing once its first block has run: a live host (a
// player, a long render) can drive it from an audio thread. Counted with the allocation watch, which
// sees every allocation in the process, the host's own included.
#include <gtest/gtest.h>

#include <vector>

#include "host_support.h"
#include "sealloc/allocation_watch.h"

namespace {

using host_test::Library;
using sehost::Patch;

// Plug-ins that allocate nothing in processing and event delivery: the glide into the sink's audio
// input, the MIDI hold into the sink's MIDI input. (The probe records what it receives in growing logs.)
TEST(AllocationFree, RunAllocatesNothingAfterTheFirstBlockWithRecordingOff) {
    ASSERT_TRUE(sealloc::AllocationWatch::Available());
    const auto glide_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem");
    const auto hold_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/kt_MidiHold.sem");
    Patch patch;
    const int glide = patch.add(glide_library, 0);
    const int hold = patch.add(hold_library, 0);
    const int sink = patch.add(Library(), probe::kSinkModule);
    patch.connect(glide, patch.pin(glide, "Glide Out"), sink, 0);
    patch.connect(hold, 2, sink, 1);
    patch.stream_audio(glide, patch.pin(glide, "Input"),
                       [](uint64_t clock) { return (clock / 300) % 2 == 0 ? 0.5f : -0.25f; });
    patch.set_record_outputs(false);
    patch.set_midi_sink([](int, int, uint64_t, uint32_t) {});
    uint64_t blocks = 0;
    patch.set_block_hook([&](uint64_t, int32_t) { ++blocks; });
    patch.start(44100.0f, 64);
    // Events every few samples for the whole run: list values, the rise time, notes on and off.
    const int system = patch.pin(glide, "Glide System");
    const int rise = patch.pin(glide, "Rise (ms)");
    for (uint64_t clock = 0; clock < 64 * 40; clock += 5) {
        patch.set_value(glide, system, static_cast<double>((clock / 5) % 2), clock);
        patch.set_audio(glide, rise, static_cast<float>(clock % 7) / 7.0f, clock + 1);
        patch.send_midi(hold, 0, (clock / 5) % 2 == 0 ? 0x00403C90u : 0x00003C80u, clock + 2);
        patch.send_midi(hold, 1, (clock / 5) % 2 == 0 ? 0x00403090u : 0x00003080u, clock + 3);
    }
    patch.run(64);

    sealloc::AllocationWatch::Reset();
    {
        sealloc::AllocationWatch::Scope watch;
        patch.run(64 * 39);
    }
    EXPECT_EQ(sealloc::AllocationWatch::Count(), 0u)
        << "first allocation: " << sealloc::AllocationWatch::FirstSize() << " bytes";
    EXPECT_EQ(blocks, 40u);
    EXPECT_TRUE(patch.faults().empty());

    // The same patch with recording on does allocate: the watch sees the host's own work.
    patch.set_record_outputs(true);
    sealloc::AllocationWatch::Reset();
    {
        sealloc::AllocationWatch::Scope watch;
        patch.run(64 * 4);
    }
    EXPECT_GT(sealloc::AllocationWatch::Count(), 0u);
}

// A live driver that queues values through handles between runs, some of them earlier than what already
// waits, allocates nothing once reserve_events has made room for what waits at once.
TEST(AllocationFree, QueueingThroughValuePinHandlesAllocatesNothingWithRoomReserved) {
    ASSERT_TRUE(sealloc::AllocationWatch::Available());
    const auto glide_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem");
    Patch patch;
    std::vector<int> glides;
    std::vector<Patch::ValuePin> reset_modes;
    for (int k = 0; k < 4; ++k) {
        glides.push_back(patch.add(glide_library, 0));
        reset_modes.push_back(patch.value_pin(glides.back(), patch.pin(glides.back(), "Reset Level Mode")));
        patch.reserve_events(glides.back(), 64);
    }
    patch.set_record_outputs(false);
    patch.start(44100.0f, 64);
    patch.run(64);

    sealloc::AllocationWatch::Reset();
    {
        sealloc::AllocationWatch::Scope watch;
        for (int block = 0; block < 40; ++block) {
            const uint64_t clock = patch.clock();
            for (const Patch::ValuePin& pin : reset_modes) {
                // Ahead of the block, then one earlier than those: the ring and the heap beside it.
                for (uint64_t t : {clock + 40, clock + 50, clock + 60, clock + 10, clock + 10}) {
                    patch.set_value(pin, static_cast<double>(block % 2), t);
                }
            }
            patch.run(64);
        }
    }
    EXPECT_EQ(sealloc::AllocationWatch::Count(), 0u)
        << "first allocation: " << sealloc::AllocationWatch::FirstSize() << " bytes";
    EXPECT_TRUE(patch.faults().empty());
}

// Wiring grows in proportion to the patch: a chain of wired glides twice as long takes twice the
// allocations and bytes to build, start and run, not four times (every glide repeats its output's status
// on each of its inputs' changes, so forwarding each repeat as an event of its own would deliver events in
// proportion to the square of the chain's length).
TEST(AllocationFree, AWiredChainCostsInProportionToItsLength) {
    ASSERT_TRUE(sealloc::AllocationWatch::Available());
    const auto glide_library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem");
    struct Cost {
        uint64_t allocations;
        uint64_t bytes;
        size_t events;
    };
    const auto chain = [&](int length) {
        sealloc::AllocationWatch::Reset();
        Cost cost{};
        {
            sealloc::AllocationWatch::Scope watch;
            Patch patch;
            patch.checks().set_record_calls(true);  // the events are counted from the host's log
            int previous = -1;
            for (int k = 0; k < length; ++k) {
                const int id = patch.add(glide_library, 0);
                if (previous >= 0) {
                    patch.connect(previous, patch.pin(previous, "Glide Out"), id, patch.pin(id, "Input"));
                }
                previous = id;
            }
            patch.start(44100.0f, 64);
            patch.run(4 * 64);
            for (const sehost::Activity& a : patch.checks().activity()) {
                cost.events += a.kind == sehost::Activity::Kind::Event ? 1 : 0;
            }
            EXPECT_TRUE(patch.faults().empty());
        }
        cost.allocations = sealloc::AllocationWatch::Count();
        cost.bytes = sealloc::AllocationWatch::Bytes();
        return cost;
    };
    const Cost shorter = chain(2000);
    const Cost longer = chain(4000);
    EXPECT_LT(static_cast<double>(longer.allocations) / static_cast<double>(shorter.allocations), 2.5);
    EXPECT_LT(static_cast<double>(longer.bytes) / static_cast<double>(shorter.bytes), 2.5);
    EXPECT_LT(static_cast<double>(longer.events) / static_cast<double>(shorter.events), 2.5);
}

}  // namespace
