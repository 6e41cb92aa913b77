// se_sdk2::OutputStatus against the scripted host: which status reports go out, at which clock, and
// when the module asks to sleep, for each way of producing an output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mock_host.h"
#include <se_sdk2/output_status.h>

namespace {

using framework_test::MockHost;

// Two audio inputs and three outputs: one follows input A, one is held, one is computed.
enum : int32_t { PIN_A = 0, PIN_B = 1, PIN_FOLLOWS = 2, PIN_HELD = 3, PIN_COMPUTED = 4, PIN_COUNT = 5 };
constexpr int32_t kBlock = 64;

class StatusModule : public SEModule_base {
public:
    using SEModule_base::SEModule_base;

    bool getPinProperties(int32_t index, SEPinProperties* properties) override {
        static const SEPinDescription pins[PIN_COUNT] = {
            {"A", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
            {"B", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
            {"Follows", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
            {"Held", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
            {"Computed", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
        };
        if (index < 0 || index >= PIN_COUNT) {
            return false;
        }
        FillPinProperties(pins[index], nullptr, properties);
        return true;
    }
    void open() override {
        SEModule_base::open();
        status.Follows(getPin(PIN_FOLLOWS), {getPin(PIN_A)});
        status.Held(getPin(PIN_HELD));
        status.Computed(getPin(PIN_COMPUTED));
    }
    void OnPlugStateChange(SEPin* pin) override { status.InputChanged(pin); }

    se_sdk2::OutputStatus status{this};
};

struct Report {
    int32_t pin;
    int32_t state;
    uint32_t clock;
    bool operator==(const Report& o) const { return pin == o.pin && state == o.state && clock == o.clock; }
};

void PrintTo(const Report& r, std::ostream* os) {
    *os << "{pin " << r.pin << ", state " << r.state << ", clock " << r.clock << "}";
}

struct Opened {
    explicit Opened(int32_t block_size = kBlock) {
        host.pin_count = PIN_COUNT;
        for (int32_t i = 0; i < PIN_COUNT; ++i) {
            host.pin_buffers[i] = buffers[i];
        }
        module.setBlockSize(block_size);
        module.dispatcher(MD_OPEN, 0, 0, nullptr, 0.0f);
        host.calls.clear();
    }
    // The status reports and sleep requests since the last look.
    std::vector<Report> Reports() {
        std::vector<Report> reports;
        for (const auto& call : host.calls) {
            if (call.opcode == HC_SET_PIN_STATUS) {
                reports.push_back(
                    {call.index, call.value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(call.ptr))});
            }
        }
        return reports;
    }
    int Sleeps() const {
        int sleeps = 0;
        for (const auto& call : host.calls) sleeps += call.opcode == HC_SLEEP;
        return sleeps;
    }
    void Input(int32_t pin, state_type state) {
        SeEvent event(host.clock, EV_PIN_STATUS, state, 0, reinterpret_cast<void*>(static_cast<intptr_t>(pin)));
        module.HandleEvent(&event);
    }
    void Processed(int32_t frames) {
        module.status.Processed(frames);
        host.clock += static_cast<uint32_t>(frames);
    }

    MockHost host;
    float buffers[PIN_COUNT][kBlock] = {};
    StatusModule module{&MockHost::Audio, &host};
};

TEST(OutputStatus, TheFirstCallReportsEveryOutputOnceAndChangesAreReportedAtTheirClock) {
    Opened o;
    o.host.clock = 1000;
    o.Processed(kBlock);
    EXPECT_EQ(o.Reports(),
              (std::vector<Report>{
                  {PIN_FOLLOWS, ST_ONE_OFF, 1000}, {PIN_HELD, ST_ONE_OFF, 1000}, {PIN_COMPUTED, ST_ONE_OFF, 1000}}));
    o.host.calls.clear();

    // A streams: the output that follows it streams, once however often A says so; B is not followed.
    o.Input(PIN_A, ST_STREAMING);
    o.Input(PIN_A, ST_STREAMING);
    o.Input(PIN_B, ST_ONE_OFF);
    o.Processed(10);
    o.Input(PIN_A, ST_STOPPED);  // A holds its last value: one new value on the output
    o.Input(PIN_A, ST_ONE_OFF);  // and each one-off is a new value
    // Held and computed outputs at the sample the module names within the call.
    o.module.status.Changed(o.module.getPin(PIN_HELD), 5);
    o.module.status.Moving(o.module.getPin(PIN_COMPUTED), 7);
    o.module.status.Moving(o.module.getPin(PIN_COMPUTED), 8);
    o.module.status.Settled(o.module.getPin(PIN_COMPUTED), 9);
    EXPECT_EQ(o.Reports(), (std::vector<Report>{{PIN_FOLLOWS, ST_STREAMING, 1064},
                                                {PIN_FOLLOWS, ST_ONE_OFF, 1074},
                                                {PIN_FOLLOWS, ST_ONE_OFF, 1074},
                                                {PIN_HELD, ST_ONE_OFF, 1079},
                                                {PIN_COMPUTED, ST_STREAMING, 1081},
                                                {PIN_COMPUTED, ST_ONE_OFF, 1083}}));
}

// A change within the very first call: the first call's own bookkeeping must not shorten the wait.
TEST(OutputStatus, AChangeInTheFirstCallWaitsAWholeBlockFromTheChange) {
    Opened o;
    o.module.status.Settled(o.module.getPin(PIN_COMPUTED), 40);
    const int32_t frames[] = {64, 39, 1};
    const int sleeps[] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        o.host.calls.clear();
        o.Processed(frames[k]);
        EXPECT_EQ(o.Sleeps(), sleeps[k]) << "call " << k;
    }
}

TEST(OutputStatus, SleepsOnlyAfterAWholeBlockSinceTheLastChangeWithNothingStreaming) {
    struct Step {
        const char* what;
        int32_t frames;  // a processing call of this many samples
        int sleeps;      // sleep requests it makes
    };
    Opened o;
    const Step settle[] = {{"first half block", 32, 0}, {"a whole block written", 32, 1}, {"asleep again", 16, 1}};
    for (const Step& s : settle) {
        o.host.calls.clear();
        o.Processed(s.frames);
        EXPECT_EQ(o.Sleeps(), s.sleeps) << s.what;
    }
    // An input that streams keeps the module awake, whatever follows it.
    o.Input(PIN_B, ST_STREAMING);
    o.host.calls.clear();
    for (int i = 0; i < 4; ++i) o.Processed(kBlock);
    EXPECT_EQ(o.Sleeps(), 0);
    o.Input(PIN_B, ST_STOPPED);
    // A held output changed at sample 40 of a call: a whole block from there is 40 + 64 samples on.
    o.module.status.Changed(o.module.getPin(PIN_HELD), 40);
    const Step after_change[] = {
        {"the call of the change", 64, 0}, {"39 samples short", 39, 0}, {"a block since", 1, 1}};
    for (const Step& s : after_change) {
        o.host.calls.clear();
        o.Processed(s.frames);
        EXPECT_EQ(o.Sleeps(), s.sleeps) << s.what;
    }
    // A computed output that moves keeps the module awake until it settles.
    o.module.status.Moving(o.module.getPin(PIN_COMPUTED));
    o.host.calls.clear();
    for (int i = 0; i < 4; ++i) o.Processed(kBlock);
    EXPECT_EQ(o.Sleeps(), 0);
    EXPECT_TRUE(o.module.status.Streaming(o.module.getPin(PIN_COMPUTED)));
}

// The reports a module makes must not depend on how the host cuts its calls: each output's first report
// stands at sample 0 and each change at its own sample, whether the change falls at offset 0, in the middle
// of the first call, before the first Processed, or in a later call, for block sizes 1 to 8192 and a first
// call cut short by an event.
TEST(OutputStatus, ReportsDoNotDependOnBlockSizeOrWhereTheFirstCallIsCut) {
    enum class Call { Changed, Moving, Settled };
    struct Change {
        uint32_t at;  // absolute sample
        int32_t pin;
        Call call;
    };
    struct Shape {
        const char* name;
        std::vector<Change> changes;
    };
    const Shape shapes[] = {
        {"settles at sample 0", {{0, PIN_COMPUTED, Call::Settled}}},
        {"settles mid-block in the first call", {{15, PIN_COMPUTED, Call::Settled}}},
        {"moves from sample 0, settles at 40", {{0, PIN_COMPUTED, Call::Moving}, {40, PIN_COMPUTED, Call::Settled}}},
        {"moves at 15, settles in a later call",
         {{15, PIN_COMPUTED, Call::Moving}, {3000, PIN_COMPUTED, Call::Settled}}},
        {"held output changes at 15 and 9000", {{15, PIN_HELD, Call::Changed}, {9000, PIN_HELD, Call::Changed}}},
        {"held changes at 0, computed moves at 63",
         {{0, PIN_HELD, Call::Changed}, {63, PIN_COMPUTED, Call::Moving}, {64, PIN_COMPUTED, Call::Settled}}},
        {"first change in a later call", {{5000, PIN_COMPUTED, Call::Moving}, {5001, PIN_COMPUTED, Call::Settled}}},
    };
    const int32_t block_sizes[] = {1, 2, 7, 16, 64, 1000, 4096, 8192};
    const uint32_t first_cuts[] = {0, 7};  // 0: the first call runs a whole block; 7: an event cuts it at 7
    constexpr uint32_t kLength = 10000;

    for (const Shape& shape : shapes) {
        // Every output opens at sample 0 as declared (one-off), a change at sample 0 following it.
        std::vector<Report> expected = {
            {PIN_FOLLOWS, ST_ONE_OFF, 0}, {PIN_HELD, ST_ONE_OFF, 0}, {PIN_COMPUTED, ST_ONE_OFF, 0}};
        for (const Change& c : shape.changes) {
            expected.push_back({c.pin, c.call == Call::Moving ? ST_STREAMING : ST_ONE_OFF, c.at});
        }

        for (int32_t block : block_sizes) {
            for (uint32_t cut : first_cuts) {
                Opened o(block);
                for (uint32_t start = 0; start < kLength;) {
                    uint32_t end = std::min<uint32_t>(start + static_cast<uint32_t>(block), kLength);
                    if (start < cut && cut < end) end = cut;
                    for (const Change& c : shape.changes) {
                        if (c.at < start || c.at >= end) continue;
                        SEPin* pin = o.module.getPin(c.pin);
                        const int32_t offset = static_cast<int32_t>(c.at - start);
                        if (c.call == Call::Changed) o.module.status.Changed(pin, offset);
                        if (c.call == Call::Moving) o.module.status.Moving(pin, offset);
                        if (c.call == Call::Settled) o.module.status.Settled(pin, offset);
                    }
                    o.Processed(static_cast<int32_t>(end - start));
                    start = end;
                }
                EXPECT_EQ(o.Reports(), expected)
                    << shape.name << ", block size " << block << ", first call cut at " << cut;
            }
        }
    }
}

}  // namespace
