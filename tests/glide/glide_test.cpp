// The glide module driven through the reference host. "Glide Out" is recorded sample by sample; the
// host's record of status reports and HC_SLEEP calls is the oracle for what the module tells the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "RZ_Glide/Pins.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace {

using namespace glide_pins;

// List entries.
constexpr int kNonLinear = 0;
constexpr int kLinear = 1;
constexpr int kRate = 0;
constexpr int kTime = 1;
constexpr int kRectified = 1;  // "+/+"
constexpr int kOff = 0;
constexpr int kOn = 1;
constexpr int kResetChange = 0;
constexpr int kResetActiveOn = 1;
constexpr int kResetGate = 2;
constexpr int kResetNever = 3;
constexpr int kBypass = 0;
constexpr int kHold = 1;

constexpr int32_t kBlock = 64;
constexpr float kRate44k = 44100.0f;

// A time pin's sample value for a time in milliseconds: the module reads 10 × the sample value as ms.
float TimePin(double ms) { return static_cast<float>(ms / 10.0); }

// Samples in a set time at a sample rate.
double Samples(double ms, double sample_rate) { return ms * sample_rate / 1000.0; }

std::shared_ptr<sehost::PluginLibrary> Library() {
    static const std::shared_ptr<sehost::PluginLibrary> library =
        sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem");
    return library;
}

struct Report {
    uint32_t clock;
    state_type state;
    bool operator==(const Report& other) const { return clock == other.clock && state == other.state; }
};
void PrintTo(const Report& report, std::ostream* os) {
    static const char* const names[] = {"ST_STOPPED", "ST_ONE_OFF", "ST_STREAMING"};
    *os << "@" << report.clock << " " << (report.state >= 0 && report.state <= 2 ? names[report.state] : "?");
}
using Reports = std::vector<Report>;

// One glide module in a patch of its own. Pin values are set before start(); afterwards changes are
// queued at chosen clocks not before the present one. The patch always runs whole blocks, so that
// processing calls end at block boundaries unless an event splits them.
class Glide {
public:
    Glide() {
        m_patch.checks().set_record_calls(true);  // sleeps_from reads the host's log
        m_id = m_patch.add(Library(), 0);
    }

    Glide& value(int pin, double v) {
        m_patch.set_value(m_id, pin, v);
        return *this;
    }
    Glide& audio(int pin, float v) {
        m_patch.set_audio(m_id, pin, v);
        return *this;
    }
    Glide& stream(int pin, sehost::SignalFn signal) {
        m_patch.stream_audio(m_id, pin, std::move(signal));
        return *this;
    }

    void start(float sample_rate = kRate44k, int32_t block_size = kBlock) {
        m_block = block_size;
        m_patch.start(sample_rate, block_size);
    }

    void value_at(uint64_t clock, int pin, double v) {
        queue_at(clock);
        m_patch.set_value(m_id, pin, v, clock);
    }
    void audio_at(uint64_t clock, int pin, float v) {
        queue_at(clock);
        m_patch.set_audio(m_id, pin, v, clock);
    }
    void stream_at(uint64_t clock, int pin, sehost::SignalFn signal) {
        queue_at(clock);
        m_patch.stream_audio(m_id, pin, std::move(signal), clock);
    }

    uint64_t now() const { return m_patch.clock(); }
    // Runs whole blocks until the clock has reached `clock`.
    void run_to(uint64_t clock) {
        while (m_patch.clock() < clock) {
            m_patch.run(static_cast<uint64_t>(m_block));
        }
    }
    // Runs past every queued change, then on until the module has asked to sleep; false if it never does.
    bool settle(uint64_t limit = 1u << 16) {
        run_to(m_last_event + 1);
        const uint64_t end = m_patch.clock() + limit;
        while (!m_patch.sleeping(m_id) && m_patch.clock() < end) {
            m_patch.run(static_cast<uint64_t>(m_block));
        }
        return m_patch.sleeping(m_id);
    }

    float out(uint64_t clock) const { return m_patch.audio_output(m_id, kGlideOut).at(clock); }
    const std::vector<float>& out() const { return m_patch.audio_output(m_id, kGlideOut); }

    // Status reports of "Glide Out" from `clock` on.
    Reports reports_from(uint64_t clock) const {
        Reports result;
        for (const sehost::StatusReport& r : m_patch.status_reports(m_id, kGlideOut)) {
            if (r.clock >= clock) {
                result.push_back(Report{r.clock, r.state});
            }
        }
        return result;
    }
    // Clocks of the HC_SLEEP calls made from `clock` on.
    std::vector<uint32_t> sleeps_from(uint64_t clock) const {
        std::vector<uint32_t> result;
        for (const sehost::HostCall& call : m_patch.checks().calls(m_id)) {
            if (!call.gui && call.opcode == HC_SLEEP && call.clock >= clock) {
                result.push_back(call.clock);
            }
        }
        return result;
    }

    // "" when "Glide Out" kept, bit for bit, the value it had at every ST_ONE_OFF or ST_STOPPED report
    // until its next report; else where it did not. The host serves a sleeping module's last buffer, so a
    // module that sleeps too early shows here too.
    std::string static_violation() const {
        const std::vector<sehost::StatusReport>& reports = m_patch.status_reports(m_id, kGlideOut);
        const std::vector<float>& samples = out();
        for (size_t k = 0; k < reports.size(); ++k) {
            if (k + 1 < reports.size() && reports[k + 1].clock == reports[k].clock) {
                continue;  // the last report for a sample counts
            }
            const uint64_t from = reports[k].clock;
            const uint64_t until = k + 1 < reports.size() ? reports[k + 1].clock : samples.size();
            if (reports[k].state == ST_STREAMING || from >= samples.size()) {
                continue;
            }
            for (uint64_t t = from + 1; t < until && t < samples.size(); ++t) {
                if (std::memcmp(&samples[t], &samples[from], sizeof(float)) != 0) {
                    return "reported static at " + std::to_string(from) + " with " + std::to_string(samples[from]) +
                           ", but " + std::to_string(samples[t]) + " at " + std::to_string(t);
                }
            }
        }
        return {};
    }

    sehost::Patch& patch() { return m_patch; }
    int id() const { return m_id; }

private:
    void queue_at(uint64_t clock) {
        EXPECT_GE(clock, m_patch.clock()) << "a change queued in the past";
        if (clock > m_last_event) {
            m_last_event = clock;
        }
    }

    sehost::Patch m_patch;
    int m_id = -1;
    int32_t m_block = kBlock;
    uint64_t m_last_event = 0;
};

// ----------------------------------------------------------------------------------------------------
// Exports

TEST(GlideDescription, NothingIsWrittenPastTheOnlyModule) {
    const char sentinel_text[] = "untouched";
    for (int32_t index : {1, 2, -1}) {
        SCOPED_TRACE("index " + std::to_string(index));
        SEModuleProperties properties{sentinel_text, sentinel_text, sentinel_text, -7, -7, -7};
        EXPECT_FALSE(Library()->get_module_properties()(index, &properties));
        EXPECT_EQ(properties.name, sentinel_text);
        EXPECT_EQ(properties.id, sentinel_text);
        EXPECT_EQ(properties.about, sentinel_text);
        EXPECT_EQ(properties.flags, -7);
        EXPECT_EQ(properties.flags_ex, -7);
        EXPECT_EQ(properties.sdk_version, -7);
    }
    // A valid index leaves the flag words alone too.
    SEModuleProperties properties{nullptr, nullptr, nullptr, -7, -7, -7};
    EXPECT_TRUE(Library()->get_module_properties()(0, &properties));
    EXPECT_EQ(properties.flags, -7);
    EXPECT_EQ(properties.flags_ex, -7);
    EXPECT_EQ(properties.sdk_version, 2240);
}

TEST(GlideDescription, AudioAndGuiObjectsOfModuleZeroOnly) {
    const SEMakeModuleFn make_module = Library()->make_module();
    EXPECT_EQ(make_module(0, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_module(0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_module(1, SE_KIND_AUDIO, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_module(1, SE_KIND_GUI, nullptr, nullptr), nullptr);

    auto* audio = static_cast<SEMod_struct_base2*>(make_module(0, SE_KIND_AUDIO, nullptr, nullptr));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->magic, SE_AUDIO_MAGIC);
    EXPECT_EQ(audio->dispatcher_ptr(audio, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);

    auto* gui = static_cast<SEGUI_struct_base*>(make_module(0, SE_KIND_GUI, nullptr, nullptr));
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->magic, SE_GUI_MAGIC);
    EXPECT_EQ(gui->dispatcher_ptr(gui, GD_IDLE, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(gui->dispatcher_ptr(gui, GD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

// ----------------------------------------------------------------------------------------------------
// The defaults: Linear Time, rise 1 ms, fall 10 ms, glide on

// A static step from 0 to 0.5 ramps in a straight line over the set time, reports "Glide Out"
// streaming at the step and one-off from the sample after the call that arrives, passes the input
// through, and asks to sleep one block later.
TEST(GlideDefaults, StepFromZeroToHalfAt44k) {
    Glide g;
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t t = g.now() + 40;  // mid-block
    g.audio_at(t, kInput, 0.5f);
    g.run_to(t + 8 * kBlock);

    EXPECT_EQ(g.out(t - 1), 0.0f);
    // 1 ms at 44.1 kHz is 44.1 samples; Linear Time covers the distance d in N + d samples.
    const double per_sample = 0.5 / (44.1 + 0.5);
    for (int k = 0; k < 44; ++k) {
        SCOPED_TRACE("sample " + std::to_string(k));
        EXPECT_NEAR(g.out(t + k), (k + 1) * per_sample, 1e-6);
    }
    EXPECT_EQ(g.out(t + 44), 0.5f);  // the 45th sample arrives

    // The call holding sample t + 44 ends at the next block boundary.
    const uint64_t block_end = (t + 44) / kBlock * kBlock + kBlock;
    EXPECT_EQ(g.reports_from(t), (Reports{{uint32_t(t), ST_STREAMING}, {uint32_t(block_end), ST_ONE_OFF}}));
    for (uint64_t c = t + 44; c < block_end + kBlock; ++c) {
        ASSERT_EQ(g.out(c), 0.5f) << "at " << c;
    }
    // Passing through: the countdown of one block runs out in the first call after the report.
    const std::vector<uint32_t> sleeps = g.sleeps_from(t);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), block_end);
    EXPECT_TRUE(g.patch().sleeping(g.id()));
}

// Linear Time reaches each new static input after the same number of samples whatever the distance,
// because every change of "Input" recomputes the step from the distance left.
TEST(GlideDefaults, LinearTimeTakesTheSetTimeWhateverTheDistance) {
    struct Case {
        float rate;
        float to;
        int last_sample;  // index after the change of the first sample at the target: ceil(N + d) - 1
    };
    const Case cases[] = {
        {44100.0f, 0.5f, 44},  {44100.0f, 0.55f, 44},
        {44100.0f, 1.35f, 44}, {44100.0f, 0.6f, 441},  // falling: 10 ms, d = 0.75
        {48000.0f, 0.3f, 48},  {96000.0f, 0.85f, 96},
    };
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Glide g;
        g.start(rate);
        ASSERT_TRUE(g.settle());
        float from = 0.0f;
        for (const Case& c : cases) {
            if (c.rate != rate) {
                continue;
            }
            SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(from) + " -> " + std::to_string(c.to));
            const uint64_t t = g.now() + 17;
            g.audio_at(t, kInput, c.to);
            ASSERT_TRUE(g.settle());
            EXPECT_NE(g.out(t + c.last_sample - 1), c.to);
            EXPECT_EQ(g.out(t + c.last_sample), c.to);
            from = c.to;
        }
    }
}

// ----------------------------------------------------------------------------------------------------
// Curves against their closed forms

struct Curve {
    const char* name;
    int system;
    int linear_mode;
    double rise_ms;
    double fall_ms;
    float from;
    float to;
};

// Expected "Glide Out" k samples after the step (k = 0 is the sample of the step).
double ClosedForm(const Curve& c, int k, double sample_rate) {
    const double n = k + 1;
    const bool rising = c.to > c.from;
    const double set_samples = Samples(rising ? c.rise_ms : c.fall_ms, sample_rate);
    const double distance = std::fabs(double(c.to) - c.from);
    const double direction = rising ? 1.0 : -1.0;
    if (c.system == kNonLinear) {
        // e^-4 of the distance remains after the set time.
        return c.to + (double(c.from) - c.to) * std::exp(-4.0 * n / set_samples);
    }
    const double per_sample = c.linear_mode == kTime ? distance / (set_samples + distance) : 0.1 / (set_samples + 0.1);
    const double moved = std::fmin(n * per_sample, distance);
    return c.from + direction * moved;
}

TEST(GlideCurves, FollowTheirClosedForms) {
    const Curve curves[] = {
        {"linear time rise", kLinear, kTime, 1.0, 10.0, 0.0f, 0.5f},
        {"linear time fall", kLinear, kTime, 1.0, 10.0, 0.5f, 0.0f},
        {"linear time, slow rise, fast fall", kLinear, kTime, 25.0, 2.0, 0.7f, -0.2f},
        {"linear rate rise: 1 V per ms", kLinear, kRate, 1.0, 10.0, 0.0f, 0.45f},
        {"linear rate fall: 1 V per 20 ms", kLinear, kRate, 1.0, 20.0, 0.3f, -0.2f},
        {"non-linear rise", kNonLinear, kTime, 1.0, 10.0, 0.0f, 0.5f},
        {"non-linear fall", kNonLinear, kTime, 1.0, 10.0, 0.5f, 0.0f},
        {"non-linear ignores Linear Mode", kNonLinear, kRate, 5.0, 10.0, -0.4f, 0.3f},
    };
    for (const Curve& c : curves) {
        SCOPED_TRACE(c.name);
        Glide g;
        g.value(kGlideSystem, c.system).value(kLinearMode, c.linear_mode);
        g.audio(kRise, TimePin(c.rise_ms)).audio(kFall, TimePin(c.fall_ms)).audio(kInput, c.from);
        g.start();
        ASSERT_TRUE(g.settle());
        ASSERT_EQ(g.out(g.now() - 1), c.from);

        const uint64_t t = g.now() + 23;
        g.audio_at(t, kInput, c.to);
        ASSERT_TRUE(g.settle());

        int k = 0;
        for (; std::fabs(ClosedForm(c, k, kRate44k) - c.to) > 2e-5; ++k) {
            ASSERT_NEAR(g.out(t + k), ClosedForm(c, k, kRate44k), 2e-6) << "sample " << k;
        }
        const Reports reports = g.reports_from(t);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], (Report{uint32_t(t), ST_STREAMING}));
        EXPECT_EQ(reports[1].state, ST_ONE_OFF);
        EXPECT_GT(reports[1].clock, t + k - 1);
        EXPECT_EQ(reports[1].clock % kBlock, 0u);  // the end of a call: no event follows the step
        // Arrived: the input passes through exactly.
        for (uint64_t clock = reports[1].clock; clock < reports[1].clock + kBlock; ++clock) {
            ASSERT_EQ(g.out(clock), c.to) << "at " << clock;
        }
    }
}

// The readings the curves are named by, at 48 kHz where 1 ms is 48 samples: e^-4 (1.8 %) of a
// non-linear step remains after the set time, on rise and fall alike; Linear Rate moves 0.1 (1 V) per
// set time.
TEST(GlideCurves, SetTimeLandmarks) {
    struct Case {
        const char* name;
        int system;
        int linear_mode;
        float to;  // from 0.5
        int set_samples;
        double left;  // distance left after the set time
        double tolerance;
    };
    const Case cases[] = {
        {"non-linear rise 1 ms", kNonLinear, kTime, 1.0f, 48, 0.5 * std::exp(-4.0), 1e-6},
        {"non-linear fall 10 ms", kNonLinear, kTime, 0.0f, 480, 0.5 * std::exp(-4.0), 1e-6},
        {"linear rate rise 1 ms", kLinear, kRate, 1.0f, 48, 0.4, 3e-4},
        {"linear rate fall 10 ms", kLinear, kRate, 0.0f, 480, 0.4, 3e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Glide g;
        g.value(kGlideSystem, c.system).value(kLinearMode, c.linear_mode).audio(kInput, 0.5f);
        g.start(48000.0f);
        ASSERT_TRUE(g.settle());
        const uint64_t t = g.now() + 9;
        g.audio_at(t, kInput, c.to);
        g.run_to(t + c.set_samples);
        EXPECT_NEAR(std::fabs(c.to - g.out(t + c.set_samples - 1)), c.left, c.tolerance);
    }
}

// A non-linear decay towards a streamed 0 never settles; its output follows the curve down to about
// 1e-21 and is exactly 0 below, so no subnormal sample ever leaves the module.
TEST(GlideCurves, NonLinearOutputFlushesTheDecayingTail) {
    Glide g;
    g.value(kGlideSystem, kNonLinear).audio(kFall, TimePin(1.0)).audio(kInput, 0.5f);
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t t = g.now() + 31;
    g.stream_at(t, kInput, [](uint64_t) { return 0.0f; });
    g.run_to(t + 2048);

    for (int k = 0; k < 2048 - 64; ++k) {
        SCOPED_TRACE("sample " + std::to_string(k));
        const float y = g.out(t + k);
        ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
        const double expected = 0.5 * std::exp(-4.0 * (k + 1) / 44.1);
        if (expected > 1e-19) {
            // The flush rounds to multiples of about 1.7e-21; the float coefficient compounds over k.
            ASSERT_NEAR(y, expected, expected * 5e-5 + 4e-21);
        } else if (expected < 1e-22) {
            ASSERT_EQ(y, 0.0f);
        }
    }
}

// ----------------------------------------------------------------------------------------------------
// "+/+"

// The glide and the pass-through use the input's magnitude; -0.0 passes as +0.0.
TEST(GlideRectified, GlidesToTheMagnitudeAndPassesItThrough) {
    for (int system : {kLinear, kNonLinear}) {
        SCOPED_TRACE(system == kLinear ? "linear" : "non-linear");
        Glide g;
        g.value(kGlideSystem, system).value(kOutputMode, kRectified);
        g.start();
        ASSERT_TRUE(g.settle());
        const uint64_t t = g.now() + 5;
        g.audio_at(t, kInput, -0.4f);
        g.run_to(t + 20);
        EXPECT_GT(g.out(t + 19), 0.0f);  // on the way up to 0.4
        ASSERT_TRUE(g.settle());
        const Reports reports = g.reports_from(t);
        ASSERT_EQ(reports.size(), 2u);
        // After the arrival Bypass outputs the magnitude.
        for (uint64_t c = reports[1].clock; c < reports[1].clock + kBlock; ++c) {
            ASSERT_EQ(g.out(c), 0.4f) << "at " << c;
        }

        const uint64_t t2 = g.now() + 9;
        g.audio_at(t2, kInput, -0.0f);
        ASSERT_TRUE(g.settle());
        const float last = g.out().back();
        EXPECT_EQ(last, 0.0f);
        EXPECT_FALSE(std::signbit(last));
    }
}

TEST(GlideRectified, ResetToANegativeLevelSetsItsMagnitude) {
    Glide g;
    g.value(kOutputMode, kRectified).audio(kFall, TimePin(100.0));
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t t = g.now() + 3;
    g.audio_at(t, kResetLevel, -0.3f);
    g.run_to(t + 2);
    // The glide restarts at 0.3 and falls back towards the input, 0, over 100 ms.
    EXPECT_NEAR(g.out(t), 0.3f - 0.3 / (4410.0 + 0.3), 1e-7);
}

// ----------------------------------------------------------------------------------------------------
// Reset triggers

// A "Reset Level" change resets only in "Reset Change" mode; with glide on it reports "Glide Out"
// streaming in every mode.
TEST(GlideReset, ResetLevelChangeResetsInResetChangeModeOnly) {
    struct Case {
        int mode;
        bool resets;
    };
    for (const Case c :
         {Case{kResetChange, true}, Case{kResetActiveOn, false}, Case{kResetGate, false}, Case{kResetNever, false}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        Glide g;
        g.value(kResetMode, c.mode);
        g.start();
        ASSERT_TRUE(g.settle());
        const uint64_t t = g.now() + 11;
        g.audio_at(t, kResetLevel, 0.3f);
        ASSERT_TRUE(g.settle());
        if (c.resets) {
            // The output jumps to 0.3 and falls back to the input over the 10 ms fall time.
            EXPECT_NEAR(g.out(t), 0.3 - 0.3 / (441.0 + 0.3), 1e-6);
            EXPECT_EQ(g.out(t + 441), 0.0f);
            EXPECT_NE(g.out(t + 440), 0.0f);
        } else {
            for (uint64_t clock = t; clock < g.now() - kBlock; ++clock) {
                ASSERT_EQ(g.out(clock), 0.0f) << "at " << clock;
            }
        }
        const Reports reports = g.reports_from(t);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], (Report{uint32_t(t), ST_STREAMING}));
        EXPECT_EQ(reports[1].state, ST_ONE_OFF);
    }
}

// In "Active(On)" mode "Glide Active" going from OFF to ON resets; ON reported again does not.
TEST(GlideReset, GlideActiveResetsOnlyWhenSwitchedOn) {
    Glide g;
    g.value(kResetMode, kResetActiveOn).audio(kResetLevel, 0.3f);
    g.start();
    ASSERT_TRUE(g.settle());

    const uint64_t off = g.now() + 7;
    g.value_at(off, kGlideActive, kOff);
    ASSERT_TRUE(g.settle());
    EXPECT_EQ(g.out().back(), 0.0f);

    const uint64_t on = g.now() + 7;
    g.value_at(on, kGlideActive, kOn);
    ASSERT_TRUE(g.settle());
    EXPECT_NEAR(g.out(on), 0.3 - 0.3 / (441.0 + 0.3), 1e-6);
    EXPECT_EQ(g.out().back(), 0.0f);

    const uint64_t again = g.now() + 7;
    g.value_at(again, kGlideActive, kOn);
    ASSERT_TRUE(g.settle());
    for (uint64_t clock = again; clock < g.now() - kBlock; ++clock) {
        ASSERT_EQ(g.out(clock), 0.0f) << "at " << clock;
    }
    EXPECT_EQ(g.reports_from(again).front(), (Report{uint32_t(again), ST_STREAMING}));
}

// In "Midi_to_Cv:Gate" mode a gate status change resets when the gate's value is above 0.
TEST(GlideReset, GateResetsWhenAboveZero) {
    struct Case {
        float gate;
        bool resets;
    };
    const Case cases[] = {
        {0.8f, true}, {0.0001f, true}, {0.0f, false}, {-0.5f, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("gate " + std::to_string(c.gate));
        Glide g;
        g.value(kResetMode, kResetGate).audio(kResetLevel, 0.3f);
        g.start();
        ASSERT_TRUE(g.settle());
        const uint64_t t = g.now() + 30;
        g.audio_at(t, kGate, c.gate);
        ASSERT_TRUE(g.settle());
        const Reports reports = g.reports_from(t);
        if (c.resets) {
            EXPECT_NEAR(g.out(t), 0.3 - 0.3 / (441.0 + 0.3), 1e-6);
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_EQ(reports[0], (Report{uint32_t(t), ST_STREAMING}));
        } else {
            EXPECT_EQ(g.out(t), 0.0f);
            // Nothing to report but the output settling again at the end of the call.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].state, ST_ONE_OFF);
        }
    }
}

// A gate change in any other mode resets nothing.
TEST(GlideReset, GateIgnoredOutsideGateMode) {
    for (int mode : {kResetChange, kResetActiveOn, kResetNever}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Glide g;
        g.value(kResetMode, mode).audio(kResetLevel, 0.3f);
        g.start();
        ASSERT_TRUE(g.settle());
        const uint64_t t = g.now() + 30;
        g.audio_at(t, kGate, 0.8f);
        ASSERT_TRUE(g.settle());
        EXPECT_EQ(g.out(t), 0.0f);
    }
}

// ----------------------------------------------------------------------------------------------------
// Glide off: Hold and Bypass

// Switching glide off in Hold mid-glide keeps the output where it was and reports nothing; input
// changes do not reach it; a reset moves the held value, with one one-off report from Hold.
TEST(GlideOff, HoldKeepsTheValueOfTheMomentAndFollowsResets) {
    Glide g;
    g.value(kOffMode, kHold).audio(kRise, TimePin(100.0));
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t step = g.now() + 10;
    g.audio_at(step, kInput, 0.5f);
    const uint64_t off = step + 1000;
    g.value_at(off, kGlideActive, kOff);
    const uint64_t change = off + 300;
    g.audio_at(change, kInput, 0.9f);
    const uint64_t reset = change + 300;
    g.audio_at(reset, kResetLevel, 0.3f);
    g.run_to(reset + 4 * kBlock);

    const float held = g.out(off - 1);
    EXPECT_GT(held, 0.05f);
    EXPECT_LT(held, 0.5f);
    for (uint64_t clock = off; clock < reset; ++clock) {
        ASSERT_EQ(g.out(clock), held) << "at " << clock;
    }
    // Hold writes the reset level from the reset to the end of its call.
    for (uint64_t clock = reset; clock < (reset / kBlock + 1) * kBlock; ++clock) {
        ASSERT_EQ(g.out(clock), 0.3f) << "at " << clock;
    }
    EXPECT_EQ(g.reports_from(off), (Reports{{uint32_t(reset), ST_ONE_OFF}}));
}

// In Bypass the output is the input, reported with the input's status; a static input lets the
// module sleep one block later.
TEST(GlideOff, BypassPassesTheInputAndSleeps) {
    Glide g;
    g.value(kGlideActive, kOff).audio(kInput, 0.25f);
    g.start();
    ASSERT_TRUE(g.settle());
    EXPECT_EQ(g.out().back(), 0.25f);

    const uint64_t t = g.now() + 40;
    g.audio_at(t, kInput, -0.7f);
    g.run_to(t + 4 * kBlock);
    EXPECT_EQ(g.out(t - 1), 0.25f);
    EXPECT_EQ(g.out(t), -0.7f);
    EXPECT_EQ(g.reports_from(t), (Reports{{uint32_t(t), ST_ONE_OFF}}));
    // 64 samples from t run out in the call that starts at the next block.
    const std::vector<uint32_t> sleeps = g.sleeps_from(t);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), t - 40 + kBlock);

    // A streaming input is reported streaming and keeps the module awake.
    const uint64_t s = g.now() + 5;
    g.stream_at(s, kInput, [](uint64_t clock) { return static_cast<float>(std::sin(clock * 0.01)); });
    g.run_to(s + 16 * kBlock);
    EXPECT_EQ(g.reports_from(s), (Reports{{uint32_t(s), ST_STREAMING}}));
    EXPECT_TRUE(g.sleeps_from(s).empty());
    for (uint64_t clock = s; clock < g.now(); ++clock) {
        ASSERT_EQ(g.out(clock), static_cast<float>(std::sin(clock * 0.01))) << "at " << clock;
    }
}

// Switching "Glide OFF Output Mode" while off: Bypass to Hold reports one-off once and holds the last
// value passed through; Hold to Bypass reports the input's status and passes it through again.
TEST(GlideOff, SwitchBetweenBypassAndHold) {
    Glide g;
    g.value(kGlideActive, kOff).audio(kInput, 0.25f);
    g.start();
    ASSERT_TRUE(g.settle());

    const uint64_t to_hold = g.now() + 20;
    g.value_at(to_hold, kOffMode, kHold);
    const uint64_t change = to_hold + 200;
    g.audio_at(change, kInput, 0.7f);
    const uint64_t to_bypass = change + 200;
    g.value_at(to_bypass, kOffMode, kBypass);
    g.run_to(to_bypass + 2 * kBlock);

    for (uint64_t clock = to_hold; clock < to_bypass; ++clock) {
        ASSERT_EQ(g.out(clock), 0.25f) << "at " << clock;
    }
    EXPECT_EQ(g.out(to_bypass), 0.7f);
    EXPECT_EQ(g.reports_from(to_hold), (Reports{{uint32_t(to_hold), ST_ONE_OFF}, {uint32_t(to_bypass), ST_ONE_OFF}}));
}

// Hold entered again from Bypass reports its value even when a value left from the earlier Hold equals
// it: here a reset on the switching sample brings m_current back to the old held 0.3 while Bypass showed
// the input.
TEST(GlideOff, HoldEnteredAgainReportsItsValue) {
    Glide g;
    g.value(kGlideActive, kOff).value(kOffMode, kHold);
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t held = g.now() + 10;
    g.audio_at(held, kResetLevel, 0.3f);
    const uint64_t to_bypass = held + 100;
    g.value_at(to_bypass, kOffMode, kBypass);
    const uint64_t change = to_bypass + 100;
    g.audio_at(change, kInput, 0.6f);
    const uint64_t reset = change + 100;
    g.audio_at(reset, kResetLevel, 0.35f);
    const uint64_t to_hold = reset + 100;
    g.audio_at(to_hold, kResetLevel, 0.3f);
    g.value_at(to_hold, kOffMode, kHold);
    g.run_to(to_hold + 2 * kBlock);

    EXPECT_EQ(g.out(to_bypass - 1), 0.3f);
    EXPECT_EQ(g.out(to_hold - 1), 0.6f);
    EXPECT_EQ(g.out(to_hold), 0.3f);
    EXPECT_EQ(g.reports_from(to_hold), (Reports{{uint32_t(to_hold), ST_ONE_OFF}}));
}

// Switching glide back on glides from the value left by Bypass.
TEST(GlideOff, SwitchingOnGlidesFromTheLastPassedValue) {
    Glide g;
    g.value(kGlideActive, kOff).audio(kInput, 0.25f);
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t change = g.now() + 8;
    g.audio_at(change, kInput, 0.75f);
    const uint64_t on = change + 100;
    g.value_at(on, kGlideActive, kOn);  // no input change: Bypass output stays 0.75
    ASSERT_TRUE(g.settle());
    for (uint64_t clock = change; clock < g.now() - kBlock; ++clock) {
        ASSERT_EQ(g.out(clock), 0.75f) << "at " << clock;
    }
    EXPECT_EQ(g.reports_from(on).front(), (Report{uint32_t(on), ST_STREAMING}));
}

// ----------------------------------------------------------------------------------------------------
// Streaming inputs

// A streaming input is never settled: no one-off report, no sleep, the glide function keeps running.
// In Linear Time it glides at the rate formula: 0.1 per set time.
TEST(GlideStreaming, StreamingInputNeverSettles) {
    for (int system : {kLinear, kNonLinear}) {
        SCOPED_TRACE(system == kLinear ? "linear" : "non-linear");
        Glide g;
        g.value(kGlideSystem, system);
        g.start();
        ASSERT_TRUE(g.settle());
        const uint64_t t = g.now() + 13;
        g.stream_at(t, kInput, [](uint64_t) { return 0.2f; });
        g.run_to(t + 64 * kBlock);
        EXPECT_EQ(g.reports_from(t), (Reports{{uint32_t(t), ST_STREAMING}}));
        EXPECT_TRUE(g.sleeps_from(t).empty());
        EXPECT_FALSE(g.patch().sleeping(g.id()));
        EXPECT_NEAR(g.out().back(), 0.2f, 1e-6);
        if (system == kLinear) {
            const double per_sample = 0.1 / (44.1 + 0.1);
            for (int k = 0; (k + 1) * per_sample < 0.2; ++k) {
                ASSERT_NEAR(g.out(t + k), (k + 1) * per_sample, 1e-6) << "sample " << k;
            }
        }
    }
}

// A streamed square wave: the linear glide follows it at the rise and fall rates, clamped on arrival.
TEST(GlideStreaming, LinearFollowsASquareWaveAtTheRates) {
    Glide g;
    g.audio(kRise, TimePin(2.0)).audio(kFall, TimePin(4.0));
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t t = g.now();
    const uint64_t half_period = 1000;
    auto square = [t, half_period](uint64_t clock) { return ((clock - t) / half_period) % 2 == 0 ? 0.3f : -0.3f; };
    g.stream_at(t, kInput, square);
    g.run_to(t + 4 * half_period);

    const double up = 0.1 / (88.2 + 0.1);
    const double down = 0.1 / (176.4 + 0.1);
    double y = 0.0;
    for (uint64_t clock = t; clock < g.now(); ++clock) {
        const double x = square(clock);
        y = x > y ? std::fmin(y + up, x) : std::fmax(y - down, x);
        ASSERT_NEAR(g.out(clock), y, 2e-6) << "at " << clock - t;
    }
}

// With a time pin streaming, Linear Time recomputes the step from the distance left at every call:
// each call's increment is that distance over (N + distance), so the approach slows instead of being
// a straight line, and a changing time takes effect from the next call.
TEST(GlideStreaming, StreamingTimePinRecomputesEveryCall) {
    const int32_t block = 32;
    Glide g;
    uint64_t faster_from = 0;  // rise 10 ms, then 2 ms from this clock on
    g.stream(kRise, [&faster_from](uint64_t clock) {
        return faster_from != 0 && clock >= faster_from ? TimePin(2.0) : TimePin(10.0);
    });
    g.start(kRate44k, block);
    ASSERT_TRUE(g.settle());
    const uint64_t t = g.now();  // block-aligned: every call covers one block
    faster_from = t + 10 * block;
    g.audio_at(t, kInput, 0.5f);
    g.run_to(t + 20 * block);

    double previous = 0.0;
    double previous_increment = 1.0;
    for (int call = 0; call < 20; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const uint64_t first = t + call * block;
        const double set_samples = Samples(first >= faster_from ? 2.0 : 10.0, kRate44k);
        const double distance = 0.5 - previous;
        const double increment = distance / (set_samples + distance);
        for (int i = 0; i < block; ++i) {
            ASSERT_NEAR(g.out(first + i), previous + (i + 1) * increment, 2e-6) << "sample " << i;
        }
        if (call != 10) {
            EXPECT_LT(increment, previous_increment);
        }
        previous = g.out(first + block - 1);
        previous_increment = increment;
    }
}

// ----------------------------------------------------------------------------------------------------
// Hostile values and call shapes

// A negative or not-a-number time counts as zero: the output jumps to the input in one sample and
// never runs away or turns into NaN.
TEST(GlideHostile, NegativeAndNanTimesJumpInOneSample) {
    struct Mode {
        const char* name;
        int system;
        int linear_mode;
    };
    const Mode modes[] = {
        {"linear time", kLinear, kTime}, {"linear rate", kLinear, kRate}, {"non-linear", kNonLinear, kTime}};
    const float times[] = {-1.0f, -0.0001f, -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 0.0f};
    for (const Mode& m : modes) {
        for (float time : times) {
            SCOPED_TRACE(std::string(m.name) + ", time " + std::to_string(time));
            Glide g;
            g.value(kGlideSystem, m.system).value(kLinearMode, m.linear_mode);
            g.audio(kRise, time).audio(kFall, time);
            g.start();
            ASSERT_TRUE(g.settle());
            const uint64_t up = g.now() + 21;
            g.audio_at(up, kInput, 0.5f);
            const uint64_t down = up + 2 * kBlock;
            g.audio_at(down, kInput, -0.25f);
            ASSERT_TRUE(g.settle());
            EXPECT_NEAR(g.out(up), 0.5f, 1e-6);
            EXPECT_NEAR(g.out(down), -0.25f, 1e-6);
            for (uint64_t clock = up; clock < g.now(); ++clock) {
                const float y = g.out(clock);
                ASSERT_TRUE(std::isfinite(y)) << "at " << clock;
                ASSERT_TRUE(y >= -0.25f - 1e-6f && y <= 0.5f + 1e-6f) << y << " at " << clock;
            }
        }
    }
}

// Hold with a NaN value reports it once and then sleeps, like any other held value.
TEST(GlideHostile, HoldOfNanReportsOnceAndSleeps) {
    Glide g;
    g.value(kGlideActive, kOff).value(kOffMode, kHold);
    g.start();
    ASSERT_TRUE(g.settle());
    const uint64_t reset = g.now() + 5;
    g.audio_at(reset, kResetLevel, std::numeric_limits<float>::quiet_NaN());
    g.run_to(reset + 8 * kBlock);
    EXPECT_TRUE(std::isnan(g.out(reset)));
    EXPECT_EQ(g.reports_from(reset), (Reports{{uint32_t(reset), ST_ONE_OFF}}));
    EXPECT_FALSE(g.sleeps_from(reset).empty());
}

// A call with a sample count of 0 writes nothing, whichever of the six functions is installed.
TEST(GlideHostile, ZeroLengthCallWritesNothing) {
    struct Setup {
        const char* name;
        int active;
        int system;
        int output_mode;
        int off_mode;
        bool gliding;  // step the input so that a glide function is installed
    };
    const Setup setups[] = {
        {"bypass", kOn, kLinear, 0, kBypass, false},
        {"hold", kOff, kLinear, 0, kHold, false},
        {"linear", kOn, kLinear, 0, kBypass, true},
        {"linear +/+", kOn, kLinear, kRectified, kBypass, true},
        {"non-linear", kOn, kNonLinear, 0, kBypass, true},
        {"non-linear +/+", kOn, kNonLinear, kRectified, kBypass, true},
    };
    std::set<void*> functions;
    for (const Setup& s : setups) {
        SCOPED_TRACE(s.name);
        Glide g;
        g.value(kGlideActive, s.active).value(kGlideSystem, s.system).value(kOutputMode, s.output_mode);
        g.value(kOffMode, s.off_mode).audio(kRise, TimePin(100.0));
        g.start();
        ASSERT_TRUE(g.settle());
        if (s.gliding) {
            g.audio_at(g.now() + 3, kInput, 0.5f);
            g.run_to(g.now() + 10);
        }
        SEMod_struct_base2* record = g.patch().checks().audio_record(g.id());
        functions.insert(record->sub_process_ptr);

        float* out = g.patch().buffer(g.id(), kGlideOut);
        for (int32_t i = 0; i < kBlock; ++i) {
            out[i] = 123.0f;
        }
        reinterpret_cast<SEProcessFn>(record->sub_process_ptr)(record->object, 0, 0);
        reinterpret_cast<SEProcessFn>(record->sub_process_ptr)(record->object, kBlock / 2, 0);
        for (int32_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(out[i], 123.0f) << "sample " << i;
        }
    }
    EXPECT_EQ(functions.size(), std::size(setups));
}

// ----------------------------------------------------------------------------------------------------
// Faults found by the validator, each in the smallest scenario that shows it

// Glide off in Hold under a static input, "Reset Level" 0.2 in "Reset Change" mode. The inputs are
// announced in pin order at start, so "Glide Active" OFF arrives while "Glide OFF Output Mode" still
// reads Bypass: the countdown is armed, then Hold takes over.
void StartOffInHold(Glide& g, float input) {
    g.value(kGlideActive, kOff).value(kOffMode, kHold).value(kResetMode, kResetChange);
    g.audio(kInput, input).audio(kResetLevel, 0.2f);
    g.start();
}

// Hold reported a reset only when its countdown had long run out: it asked to sleep in the same call,
// and the host went on serving a buffer that held the new value only from the reset on.
TEST(GlideRegression, HoldWaitsAWholeBlockAfterAResetBeforeItSleeps) {
    Glide g;
    StartOffInHold(g, 0.5f);
    g.audio_at(1000, kResetLevel, 0.7f);  // mid-block, long after the last change
    g.run_to(3000);
    EXPECT_EQ(g.reports_from(1000), (Reports{{1000, ST_ONE_OFF}}));
    for (uint64_t t = 1000; t < 3000; ++t) {
        ASSERT_EQ(g.out(t), 0.7f) << "at " << t;
    }
    EXPECT_EQ(g.static_violation(), "");
}

// "Glide Active" reported OFF again on the sample of a reset took the reset value over as the held one,
// so the output changed without a report.
TEST(GlideRegression, HoldReportsAResetFollowedByGlideActiveOffOnTheSameSample) {
    Glide g;
    StartOffInHold(g, 0.5f);
    g.audio_at(3000, kResetLevel, 0.3f);
    g.value_at(3000, kGlideActive, kOff);
    g.run_to(4000);
    EXPECT_EQ(g.reports_from(3000), (Reports{{3000, ST_ONE_OFF}}));
    for (uint64_t t = 3000; t < 4000; ++t) {
        ASSERT_EQ(g.out(t), 0.3f) << "at " << t;
    }
    EXPECT_EQ(g.static_violation(), "");
}

// Switching from Hold to Bypass under a streaming input left the countdown armed from a static input
// before: Bypass slept while passing a stream, and the host served a stale buffer.
TEST(GlideRegression, BypassUnderAStreamingInputNeverSleeps) {
    Glide g;
    StartOffInHold(g, 0.1f);
    const auto sine = [](uint64_t clock) {
        return static_cast<float>(0.5 * std::sin(6.283185307179586 * 0.01 * static_cast<double>(clock)));
    };
    g.stream_at(500, kInput, sine);
    g.value_at(1000, kOffMode, kBypass);
    g.run_to(4000);
    for (uint64_t t = 1000; t < 4000; ++t) {
        ASSERT_EQ(g.out(t), sine(t)) << "at " << t;
    }
}

// A glide that settles at the end of a call reports the output static from the next sample; a status
// change on that very sample installed the glide function again, which moved the output on from a value
// up to 0.00001 away from the target.
TEST(GlideRegression, GlidingAgainOnTheSettleSampleKeepsTheReportedValue) {
    constexpr uint64_t kEnd = 40000;
    const auto run = [](Glide& g, int64_t poke_at) {
        g.value(kGlideSystem, kNonLinear).audio(kRise, TimePin(50.0)).audio(kInput, 0.0f);
        g.start();
        g.audio_at(100, kInput, 0.5f);
        if (poke_at >= 0) {
            g.value_at(static_cast<uint64_t>(poke_at), kLinearMode, kTime);  // the same value, announced again
        }
        g.run_to(kEnd);
    };
    Glide first;
    run(first, -1);
    uint64_t settled = 0;
    for (const Report& report : first.reports_from(101)) {
        if (report.state == ST_ONE_OFF) {
            settled = report.clock;
        }
    }
    ASSERT_GT(settled, 100u);

    Glide poked;
    run(poked, static_cast<int64_t>(settled));
    EXPECT_EQ(poked.static_violation(), "");
    for (uint64_t t = settled; t < kEnd; ++t) {
        ASSERT_EQ(poked.out(t), 0.5f) << "at " << t;
    }
}

}  // namespace
