// The per-instance event queue and the value-pin handle: events come out earliest stamp first, equal
// stamps in the order they were queued, whether they arrived in clock order (the ring) or not (the heap
// beside it); a value sent through a handle reaches the module exactly as one sent by instance and pin.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "host_support.h"

namespace {

using host_test::Echoes;
using host_test::ErrorOf;
using host_test::Library;
using host_test::ProcessRun;
using host_test::Runs;
using probe::AudioIndex;
using probe::StatusEcho;
using sehost::Patch;
using sehost::detail::EventQueue;
using sehost::detail::PendingWrite;
using sehost::detail::QueuedEvent;

void Push(EventQueue& queue, uint64_t stamp, int32_t tag) {
    queue.push(stamp, SeEvent(0, EV_PIN_STATUS, tag, 0, nullptr), PendingWrite{});
}

// Takes everything, as (stamp, tag) pairs.
std::vector<std::pair<uint64_t, int32_t>> Drain(EventQueue& queue) {
    std::vector<std::pair<uint64_t, int32_t>> taken;
    while (!queue.empty()) {
        const uint64_t next = queue.next_stamp();
        const QueuedEvent& front = queue.front();
        EXPECT_EQ(front.stamp, next);
        taken.emplace_back(front.stamp, front.int_value1);
        queue.pop();
    }
    EXPECT_EQ(queue.next_stamp(), UINT64_MAX);
    return taken;
}

TEST(EventQueue, EarliestFirstAndEqualStampsInQueueOrder) {
    struct Case {
        const char* name;
        std::vector<uint64_t> stamps;  // pushed in this order, tagged 0, 1, 2 ...
        std::vector<std::pair<uint64_t, int32_t>> expected;
    };
    const Case cases[] = {
        {"in clock order", {0, 5, 5, 9}, {{0, 0}, {5, 1}, {5, 2}, {9, 3}}},
        {"descending", {9, 5, 0}, {{0, 2}, {5, 1}, {9, 0}}},
        // 10 after 20 goes beside the ring; equal stamps from both sides still come in queue order.
        {"equal stamps on both sides",
         {10, 20, 10, 20, 10, 30, 20},
         {{10, 0}, {10, 2}, {10, 4}, {20, 1}, {20, 3}, {20, 6}, {30, 5}}},
        {"an earlier one after a later one at the front", {7, 3, 7, 3}, {{3, 1}, {3, 3}, {7, 0}, {7, 2}}},
    };
    for (const Case& c : cases) {
        EventQueue queue;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            Push(queue, c.stamps[i], static_cast<int32_t>(i));
        }
        EXPECT_EQ(Drain(queue), c.expected) << c.name;
    }
}

// Pushes and pops interleaved at random against a multimap (equal keys keep their insertion order): the
// ring wraps and grows with events waiting, and late events go to the heap and back, many times over.
TEST(EventQueue, AgreesWithAStableOrderUnderInterleavedPushesAndPops) {
    std::mt19937 random(24);
    EventQueue queue;
    std::multimap<uint64_t, int32_t> model;
    uint64_t clock = 0;
    int32_t tag = 0;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t roll = random() % 16;
        if (roll < 9) {
            // Mostly in clock order, some at the present clock, some earlier than what waits.
            const uint64_t stamp = roll < 6 ? clock + random() % 64 : roll < 8 ? clock : clock + random() % 4;
            Push(queue, stamp, tag);
            model.emplace(stamp, tag);
            ++tag;
        } else if (!model.empty()) {
            ASSERT_EQ(queue.next_stamp(), model.begin()->first) << "step " << step;
            const QueuedEvent& front = queue.front();
            ASSERT_EQ(front.stamp, model.begin()->first) << "step " << step;
            ASSERT_EQ(front.int_value1, model.begin()->second) << "step " << step;
            clock = front.stamp;
            queue.pop();
            model.erase(model.begin());
        }
        ASSERT_EQ(queue.empty(), model.empty());
    }
}

// One probe with the Count value (DT_INT) driven by index or by handle.
class CountDriver : public ::testing::Test {
protected:
    Patch m_patch;
    int m_id = m_patch.add(Library(), probe::kProbeModule);

    static sehost::MidiMessage Echo(uint32_t clock, int value) {
        return {clock, StatusEcho(AudioIndex(probe::kCount), ST_ONE_OFF, value)};
    }
};

// The same values at the same stamps, queued out of clock order and twice at one stamp, reach the module
// identically by instance and pin and through a handle made before or after start: member stored before
// each status event, events in stamp order, equal stamps in queue order, the block cut at each stamp.
TEST_F(CountDriver, HandleDeliversWhatSetValueDelivers) {
    enum class Way { ByIndex, HandleBeforeStart, HandleAfterStart };
    std::vector<std::vector<sehost::MidiMessage>> echoes;
    std::vector<std::vector<ProcessRun>> runs;
    for (Way way : {Way::ByIndex, Way::HandleBeforeStart, Way::HandleAfterStart}) {
        Patch patch;
        patch.checks().set_record_calls(true);  // the block cuts are read from the host's log
        const int id = patch.add(Library(), probe::kProbeModule);
        Patch::ValuePin count;
        if (way == Way::HandleBeforeStart) {
            count = patch.value_pin(id, probe::kCount);
        }
        patch.start(44100.0f, 256);
        if (way == Way::HandleAfterStart) {
            count = patch.value_pin(id, probe::kCount);
        }
        const std::pair<uint64_t, double> sends[] = {{300, 3}, {100, 1}, {200, 2}, {100, 4}, {0, 9}, {300, 5}};
        for (const auto& [clock, value] : sends) {
            if (way == Way::ByIndex) {
                patch.set_value(id, probe::kCount, value, clock);
            } else {
                patch.set_value(count, value, clock);
            }
        }
        patch.run(512);
        EXPECT_EQ(patch.value(id, probe::kCount), 5.0);
        EXPECT_TRUE(patch.faults().empty());
        echoes.push_back(Echoes(patch, id, probe::kCount));
        runs.push_back(Runs(patch, id));
    }
    EXPECT_EQ(echoes[0], (std::vector<sehost::MidiMessage>{Echo(0, 7), Echo(0, 9), Echo(100, 1), Echo(100, 4),
                                                           Echo(200, 2), Echo(300, 3), Echo(300, 5)}));
    EXPECT_EQ(runs[0],
              (std::vector<ProcessRun>{{0, 0, 100}, {100, 100, 100}, {200, 200, 56}, {256, 0, 44}, {300, 44, 212}}));
    for (size_t way = 1; way < echoes.size(); ++way) {
        EXPECT_EQ(echoes[way], echoes[0]) << "way " << way;
        EXPECT_EQ(runs[way], runs[0]) << "way " << way;
    }
}

TEST_F(CountDriver, HandleBeforeStartSetsTheInitialValue) {
    const Patch::ValuePin count = m_patch.value_pin(m_id, probe::kCount);
    m_patch.set_value(count, 42.0);
    m_patch.start(44100.0f, 64);
    m_patch.set_value(count, 43.0);  // at the present clock, 0: after the announcement
    m_patch.run(64);
    EXPECT_EQ(Echoes(m_patch, m_id, probe::kCount), (std::vector<sehost::MidiMessage>{Echo(0, 42), Echo(0, 43)}));
    EXPECT_EQ(count.instance(), m_id);
    EXPECT_EQ(count.pin(), probe::kCount);
}

// Refusals name the call, the instance and the pin (or what the handle holds).
TEST(ValuePinHandle, RefusesWhatSetValueRefusesAndHandlesItDidNotMake) {
    Patch patch;
    const int up = patch.add(Library(), probe::kProbeModule);
    const int id = patch.add(Library(), probe::kProbeModule);
    const Patch::ValuePin wired_later = patch.value_pin(id, probe::kCount);
    patch.connect(up, probe::kValueOut, id, probe::kCount);
    const Patch::ValuePin mode = patch.value_pin(id, probe::kMode);
    Patch other;
    const Patch::ValuePin foreign = other.value_pin(other.add(Library(), probe::kProbeModule), probe::kCount);
    patch.start(44100.0f, 64);
    patch.run(64);

    struct Case {
        const char* name;
        std::function<void()> action;
        std::string expected;
    };
    const std::string probe_1 = "instance 1 'se_test_probe' pin ";
    const Case cases[] = {
        {"an audio pin", [&] { patch.value_pin(id, probe::kAudioIn); },
         "value_pin on " + probe_1 + "0 'Audio In': wrong data type (DT_FSAMPLE)"},
        {"an output", [&] { patch.value_pin(id, probe::kValueOut); },
         "value_pin on " + probe_1 + "10 'Value Out': not an audio-side input"},
        {"no such pin", [&] { patch.value_pin(id, 99); }, "instance 1 'se_test_probe' has no pin 99 (it has 12)"},
        {"a wired input", [&] { patch.value_pin(id, probe::kCount); },
         "value_pin on " + probe_1 + "5 'Count': the input is wired"},
        {"wired after the handle was made", [&] { patch.set_value(wired_later, 1.0); },
         "set_value on " + probe_1 + "5 'Count': the input is wired"},
        {"a clock in the past", [&] { patch.set_value(mode, 1.0, 10); },
         "set_value on " + probe_1 + "3 'Mode': clock 10 is before the present clock 64"},
        {"a default handle", [&] { patch.set_value(Patch::ValuePin(), 1.0); },
         "set_value on instance -1 pin -1: the value pin handle is not one of this patch's"},
        {"another patch's handle", [&] { patch.set_value(foreign, 1.0, 64); },
         "set_value on instance 0 pin 5: the value pin handle is not one of this patch's"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.action), c.expected) << c.name;
    }

    // With list checks on, the handle checks the list as set_value does.
    patch.set_value_checks(true);
    EXPECT_EQ(ErrorOf([&] { patch.set_value(mode, 7.0); }),
              "set_value on " + probe_1 + "3 'Mode': 7 is not an entry of the list (0 'Copy', 1 'Sleep', 2 'Delay')");
    patch.set_value(mode, 2.0);
    patch.run(64);
    EXPECT_EQ(patch.value(id, probe::kMode), 2.0);
}

}  // namespace
