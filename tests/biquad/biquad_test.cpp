// The coefficient generator driven through the reference host: its exports past module 0, the
// coefficients of every design at a quarter of the sample rate, the pitch modes' table positions, the limits of the
// tables, the resonance balance, per-sample and once-per-call evaluation, status transmissions and
// the sleep countdown. The comparison with textbook designs is textbook_check.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "biquad_fixture.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace biquad_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAny = std::numeric_limits<double>::quiet_NaN();

// A rate and pitch at which the linear-axis position is exactly 1024: θ = π/4, so tan θ = 1/tan θ = 1,
// sin 2θ = 1 and cos 2θ = 6.1e-17. At 40 kHz the Khz scale is exactly 1024 per unit of pitch.
Settings QuarterRate(int type, float res, float gain = 0.5f) {
    Settings s;
    s.type = type;
    s.freq_mode = kKhz;
    s.pitch = 1.0f;  // 10 kHz
    s.res = res;
    s.gain = gain;
    s.sample_rate = 40000.0f;
    return s;
}

// Tolerance for a value quoted to six significant digits; a quoted 0 stands for a product with
// cos 2θ (about 1e-16) or an exact zero.
double SixDigits(double expected) {
    if (expected == 0.0) {
        return 1e-12;
    }
    const double magnitude = std::floor(std::log10(std::fabs(expected)));
    return 0.5 * std::pow(10.0, magnitude - 5.0) + std::fabs(expected) * 1e-7;
}

// The cutoff that an "LPF B" coefficient set was designed for, in Hz: 1 − b1/(2·a0) is (1/tan θ)².
double LpfBFrequency(const Coeffs& c, float sample_rate) {
    const double cot_squared = 1.0 - static_cast<double>(c.b1) / (2.0 * c.a0);
    return std::atan(1.0 / std::sqrt(cot_squared)) * sample_rate / kPi;
}

struct StatusCall {
    int32_t pin;
    int32_t state;
    uint32_t clock;
    bool operator==(const StatusCall& o) const { return pin == o.pin && state == o.state && clock == o.clock; }
};
void PrintTo(const StatusCall& c, std::ostream* os) {
    *os << "pin " << c.pin << " state " << c.state << " @" << c.clock;
}

// HC_SET_PIN_STATUS calls of one instance since the last clear_calls().
std::vector<StatusCall> StatusCalls(const sehost::Patch& patch, int id) {
    std::vector<StatusCall> result;
    for (const sehost::HostCall& c : patch.checks().calls(id)) {
        if (!c.gui && c.opcode == HC_SET_PIN_STATUS) {
            result.push_back({c.index, c.value, static_cast<uint32_t>(c.ptr)});
        }
    }
    return result;
}

std::vector<uint32_t> CallClocks(const sehost::Patch& patch, int id, int32_t opcode) {
    std::vector<uint32_t> clocks;
    for (const sehost::HostCall& c : patch.checks().calls(id)) {
        if (!c.gui && c.opcode == opcode) {
            clocks.push_back(c.clock);
        }
    }
    return clocks;
}

// The five coefficient pins reporting `state` at `clock`, in pin order.
std::vector<StatusCall> CoefficientReports(int32_t state, uint32_t clock) {
    std::vector<StatusCall> reports;
    for (int pin = kA0; pin <= kB2; ++pin) {
        reports.push_back({pin, state, clock});
    }
    return reports;
}
std::vector<StatusCall> Concat(std::vector<StatusCall> a, const std::vector<StatusCall>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- exports -----------------------------------------------------------------------------------------

TEST(BiquadDescription, ExportsRefuseOtherIndexesAndKinds) {
    SEModuleProperties properties;
    std::memset(&properties, 0xA5, sizeof properties);
    const SEModuleProperties untouched = properties;
    EXPECT_FALSE(Library()->get_module_properties()(1, &properties));
    EXPECT_EQ(std::memcmp(&properties, &untouched, sizeof properties), 0) << "nothing is written past the last module";
    EXPECT_EQ(Library()->make_module()(1, SE_KIND_AUDIO, nullptr, nullptr), nullptr);
    EXPECT_EQ(Library()->make_module()(0, 3, nullptr, nullptr), nullptr);
}

// ---- coefficients at a quarter of the sample rate --------------------------------------------------

struct QuarterCase {
    const char* name;
    int type;
    float res;
    float gain;
    double a0, a1, a2, b1, b2;  // kAny: not checked
};
void PrintTo(const QuarterCase& c, std::ostream* os) { *os << c.name; }

// At θ = π/4 tan θ = 1/tan θ, so each high-pass of a bilinear pair equals its low-pass with a1 negated.
const QuarterCase kQuarterCases[] = {
    {"LPF A R=0", kLpfA, 0.0f, 0.5f, 0.285917, 0.571835, 0.285917, 0.0, 0.137980},
    {"LPF A R=1", kLpfA, 1.0f, 0.5f, 0.250620, kAny, 0.250620, 0.0, 0.985112},
    {"LPF B R=0", kLpfB, 0.0f, 0.5f, 0.285592, 0.571184, 0.285592, 0.0, 0.142368},
    {"LPF C R=0.5", kLpfC, 0.5f, 0.5f, 0.442418, kAny, 0.442418, 0.0, 0.769670},
    {"LPF D R=0", kLpfD, 0.0f, 0.5f, kAny, kAny, kAny, 0.0, -0.993297},
    {"LPF E R=0", kLpfE, 0.0f, 0.5f, 0.25, 0.5, 0.25, 0.0, 0.0},
    {"HPF A R=0", kHpfA, 0.0f, 0.5f, 0.285917, -0.571835, 0.285917, 0.0, 0.137980},
    {"HPF B R=0", kHpfB, 0.0f, 0.5f, 0.284495, -0.568990, 0.284495, 0.0, 0.137980},
    {"HPF C R=0.5", kHpfC, 0.5f, 0.5f, 0.442418, kAny, 0.442418, 0.0, 0.769670},
    {"HPF D R=0", kHpfD, 0.0f, 0.5f, kAny, kAny, kAny, 0.0, -0.993297},
    {"HPF E R=0", kHpfE, 0.0f, 0.5f, -0.25, 0.5, -0.25, 0.0, 0.0},
    {"BPF R=0.5", kBpf, 0.5f, 0.5f, 0.25, 0.0, -0.1875, 0.0, 0.5625},
    {"BPF R=0", kBpf, 0.0f, 0.5f, 1.0, 0.0, 0.0, 0.0, 0.0},
    {"BPF Peak R=0.5", kBpfPeak, 0.5f, 0.5f, 0.5, 0.0, -0.375, 0.0, 0.5625},
    {"Notch R=0.5", kNotch, 0.5f, 0.5f, 0.624950, 0.0, 0.624950, 0.0, 0.249900},
    // r = 0.9999 − 1 is slightly negative, with 0.9999 at its 32-bit value.
    {"Notch R=1", kNotch, 1.0f, 0.5f, 0.5, 0.0, 0.5, 0.0, (0.9999f - 1.0) * (0.9999f - 1.0)},
    {"Notch 2 R=0", kNotch2, 0.0f, 0.5f, 0.984616, 0.0, 0.984616, 0.0, 0.969231},
    {"Notch 2 R=0.5", kNotch2, 0.5f, 0.5f, 0.500250, 0.0, 0.500250, 0.0, 0.000499750},
    {"Parametric G=0", kParametric, 0.5f, 0.0f, 0.559225, 0.0, 0.559225, 0.0, 0.118450},
    {"Parametric G=0.5", kParametric, 0.5f, 0.5f, 0.999435, 0.0, 0.434783, 0.0, 0.434218},
    {"Parametric G=1", kParametric, 0.5f, 1.0f, 1.78600, 0.0, 0.212431, 0.0, 0.998426},
    {"Allpass R=0", kAllpass, 0.0f, 0.5f, 0.333555, 0.0, 1.0, 0.0, 0.333555},
    {"Allpass R=1", kAllpass, 1.0f, 0.5f, -0.998002, 0.0, 1.0, 0.0, -0.998002},
};

class BiquadQuarterRate : public ::testing::TestWithParam<QuarterCase> {};

TEST_P(BiquadQuarterRate, MatchesTheQuotedCoefficients) {
    const QuarterCase& c = GetParam();
    const Coeffs got = Measure(QuarterRate(c.type, c.res, c.gain));
    const double expected[] = {c.a0, c.a1, c.a2, c.b1, c.b2};
    const float actual[] = {got.a0, got.a1, got.a2, got.b1, got.b2};
    const char* names[] = {"a0", "a1", "a2", "b1", "b2"};
    for (int k = 0; k < 5; ++k) {
        if (!std::isnan(expected[k])) {
            EXPECT_NEAR(actual[k], expected[k], SixDigits(expected[k])) << names[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, BiquadQuarterRate, ::testing::ValuesIn(kQuarterCases));

// x as a 32-bit float rounded toward zero.
float TowardZero(double x) {
    const float nearest = static_cast<float>(x);
    return std::fabs(static_cast<double>(nearest)) > std::fabs(x) ? std::nextafter(nearest, 0.0f) : nearest;
}

// Coefficients are computed and stored with rounding toward zero; the caller's rounding mode is back
// in place afterwards. HPF B at θ = π/4, R = 0: a0 = N and a1 = −2·N with N = 1/(2 + d),
// d = 1.5·1.01 held as a 32-bit float; both round to nearest differently.
TEST(BiquadTypes, CoefficientsAreRoundedTowardZero) {
    const double d = static_cast<float>(1.5 * static_cast<double>(1.01f));
    const double n = 1.0 / (2.0 + d);
    ASSERT_NE(static_cast<float>(n), TowardZero(n));
    ASSERT_NE(static_cast<float>(-2.0 * n), TowardZero(-2.0 * n));
    const Coeffs got = Measure(QuarterRate(kHpfB, 0.0f));
    EXPECT_EQ(got.a0, TowardZero(n));
    EXPECT_EQ(got.a1, TowardZero(-2.0 * n));
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(BiquadTypes, OffAndBypassWriteFixedSetsOnEverySample) {
    for (int type : {kOff, kBypass}) {
        SCOPED_TRACE(type);
        Settings s;
        s.type = type;
        Generator g(s);
        g.run(128);
        const Coeffs expected{type == kBypass ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (uint64_t i : {0u, 1u, 63u, 64u, 127u}) {
            EXPECT_EQ(g.at(i), expected) << "sample " << i;
        }
        EXPECT_EQ(g.patch().value(g.id(), kFilterFunction), type == kBypass ? 1.0 : 0.0);
    }
    Settings s;
    s.type = kHpfC;
    Generator g(s);
    g.run(64);
    EXPECT_EQ(g.patch().value(g.id(), kFilterFunction), 2.0) << "every design reports IIR(all)";
}

// ---- pitch modes --------------------------------------------------------------------------------------

struct PitchCase {
    int freq_mode;
    float pitch;
    double frequency;  // Hz at 44100 Hz
};
void PrintTo(const PitchCase& c, std::ostream* os) {
    *os << (c.freq_mode == kOct ? "Oct " : c.freq_mode == kKhz ? "Khz " : "Hz ") << c.pitch;
}

class BiquadPitch : public ::testing::TestWithParam<PitchCase> {};

// Positions: Khz w = |p|·928.798 (p = 0.1 → 92.88, 1 kHz); Hz w = |p|·0.928798; Oct w = |1 + p|·890.435
// (p = 0.5 → 1335.65, 440 Hz; p = 0 → 890.43, 13.75 Hz; p = −1 → 0). Linear positions below 1 read
// entry 1, a 4096th of the sample rate. Interpolation keeps frequencies within 1e-4.
TEST_P(BiquadPitch, LandsOnItsTablePosition) {
    const PitchCase& c = GetParam();
    Settings s;
    s.type = kLpfB;
    s.freq_mode = c.freq_mode;
    s.pitch = c.pitch;
    const Coeffs got = Measure(s);
    EXPECT_NEAR(LpfBFrequency(got, s.sample_rate), c.frequency, c.frequency * 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Modes, BiquadPitch,
                         ::testing::Values(PitchCase{kKhz, 0.1f, 1000.0}, PitchCase{kKhz, 1.0f, 10000.0},
                                           PitchCase{kKhz, -0.1f, 1000.0}, PitchCase{kKhz, 0.0f, 44100.0 / 4096},
                                           PitchCase{kHz, 100.0f, 1000.0}, PitchCase{kHz, 0.1f, 44100.0 / 4096},
                                           PitchCase{kOct, 0.5f, 440.0}, PitchCase{kOct, 0.0f, 13.75},
                                           PitchCase{kOct, 0.1f, 27.5}, PitchCase{kOct, 0.8f, 3520.0},
                                           PitchCase{kOct, -1.0f, 13.75 / 1024}, PitchCase{kOct, -2.0f, 13.75},
                                           PitchCase{kOct, -0.5f, 13.75 / 32}, PitchCase{kOct, -1.5f, 13.75 / 32},
                                           PitchCase{kOct, 1.05f, 13.75 * std::pow(2.0, 10.5)}));

// At 44100 Hz the octave axis reaches Nyquist at 10.647 V (position 1838.5): from entry 1839 on every
// entry holds 0.995 × Nyquist, up to 13 V and beyond.
TEST(BiquadTables, OctaveAxisStopsJustBelowNyquist) {
    Settings s;
    s.type = kLpfB;
    s.freq_mode = kOct;
    s.pitch = 1.07f;
    const Coeffs limited = Measure(s);
    EXPECT_NEAR(LpfBFrequency(limited, s.sample_rate), 21939.75, 0.05);
    for (float pitch : {1.1f, 1.2f, 1.29f, 1.3f, 1.5f, 1000.0f, std::numeric_limits<float>::infinity()}) {
        s.pitch = pitch;
        EXPECT_EQ(Measure(s), limited) << "pitch " << pitch;
    }
}

// Positions past the end of a table are held just below 2048; a pitch that is not a number reads
// position 0. Every design stays finite there.
TEST(BiquadTables, PositionsOutsideTheTablesStayInside) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Settings s;
    s.type = kLpfB;
    s.freq_mode = kKhz;
    s.pitch = 3.0f;  // 30 kHz
    const Coeffs top = Measure(s);
    EXPECT_NEAR(LpfBFrequency(top, s.sample_rate), 22050.0, 22050.0 * 1e-4);
    s.pitch = 1e9f;
    EXPECT_EQ(Measure(s), top);
    s.pitch = -inf;
    EXPECT_EQ(Measure(s), top);

    for (int mode : {kKhz, kOct}) {
        s.freq_mode = mode;
        s.pitch = mode == kOct ? -1.0f : 0.0f;  // position 0
        const Coeffs bottom = Measure(s);
        s.pitch = nan;
        EXPECT_EQ(Measure(s), bottom) << "mode " << mode;
    }

    for (int type = kLpfA; type <= kAllpass; ++type) {
        for (int mode : {kKhz, kOct}) {
            for (float pitch : {nan, inf, 1e30f}) {
                Settings t;
                t.type = type;
                t.freq_mode = mode;
                t.pitch = pitch;
                t.res = 0.5f;
                EXPECT_TRUE(Measure(t).finite()) << "type " << type << " mode " << mode << " pitch " << pitch;
            }
        }
    }
}

// Tables and scales are plug-in-wide: an open at another sample rate rebuilds them for every instance.
// The reference host therefore runs one plug-in file at one rate at a time and refuses a second rate;
// the sharing itself shows through a second object opened with the raw dispatcher opcodes.
TEST(BiquadTables, OpenAtAnotherRateRebuildsThemForEveryInstance) {
    Settings s;
    s.type = kLpfB;
    s.freq_mode = kOct;
    s.pitch = 0.5f;  // 440 Hz
    Generator first(s);
    first.run(64);
    EXPECT_NEAR(LpfBFrequency(first.at(0), 44100.0f), 440.0, 0.05);

    Settings other = s;
    other.sample_rate = 48000.0f;
    EXPECT_THROW(Generator second(other), sehost::HostError);

    sehost::Patch raw;
    const int second = raw.add(Library(), 0);
    raw.checks().dispatch(second, MD_SET_SAMPLERATE, 0, 0, nullptr, 48000.0f);
    raw.checks().dispatch(second, MD_SET_BLOCKSIZE, 0, 64);
    raw.checks().dispatch(second, MD_OPEN);

    // The first instance now reads the tables built for 48 kHz: 440 Hz at 48 kHz is the angle that
    // 403.3 Hz has at 44.1 kHz.
    first.patch().set_audio(first.id(), kRes, 0.0f, 64);
    first.run(64);
    EXPECT_NEAR(LpfBFrequency(first.at(64), 44100.0f), 440.0 * 44100.0 / 48000.0, 0.05);
}

// ---- resonance balance ---------------------------------------------------------------------------

// LPF B at θ = π/4 and R = 1: b2 = (2 − d)/(2 + d) with d = 1.5·(1.001 − rb), which gives rb back.
double BalanceFromLpfB(const Coeffs& c) {
    const double d = 2.0 * (1.0 - c.b2) / (1.0 + c.b2);
    return 1.001f - d / 1.5;
}

TEST(BiquadBalance, AutoFactorByCascadeAndManualAlwaysOne) {
    const double expected[8] = {1.0, 0.918367, 0.816326, 0.725624, 0.649729, 0.586735, 0.534140, 0.489796};
    for (int cascade = 0; cascade < 8; ++cascade) {
        Settings s = QuarterRate(kLpfB, 1.0f);
        s.cascade = cascade;
        s.balancing = kAuto;
        EXPECT_NEAR(BalanceFromLpfB(Measure(s)), expected[cascade], 1e-6) << "Auto, cascade " << cascade + 1;
        s.balancing = kManual;
        EXPECT_NEAR(BalanceFromLpfB(Measure(s)), 1.0, 1e-6) << "Manual, cascade " << cascade + 1;
    }
    // Cascade 8: LPF C's resonance term becomes R·rb² = 0.2399 (q = (0.9 + u)⁴, 1/q = 2(1 − b2)/(1 + b2)).
    Settings c = QuarterRate(kLpfC, 1.0f);
    c.cascade = 7;
    c.balancing = kAuto;
    const Coeffs lpf_c = Measure(c);
    const double q = (1.0 + lpf_c.b2) / (2.0 * (1.0 - lpf_c.b2));
    EXPECT_NEAR(std::pow(q, 0.25) - 0.9f, 0.2399, 5e-5);
}

TEST(BiquadBalance, AppliesToTheLowAndHighPassFamiliesAndBpfPeakOnly) {
    for (int type = kLpfA; type <= kAllpass; ++type) {
        Settings s;
        s.type = type;
        s.res = 0.7f;
        s.gain = 0.8f;
        const Coeffs manual = Measure(s);
        s.cascade = 7;
        s.balancing = kAuto;
        const Coeffs balanced = Measure(s);
        const bool uses_balance = type <= kHpfE || type == kBpfPeak;
        EXPECT_EQ(manual != balanced, uses_balance) << "type " << type;
    }
}

// ---- evaluation: per sample, once per call, block filling -----------------------------------------

// Input ramps whose every step is exact in binary, so that the host's call and the test's call give the
// same float whatever the compiler folds or contracts.
float PitchRamp(uint64_t clock) { return 0.0625f + static_cast<float>(clock) / 8192.0f; }
float ResRamp(uint64_t clock) { return 0.1875f + static_cast<float>(clock) / 256.0f; }
float GainRamp(uint64_t clock) { return 0.125f + static_cast<float>(clock) / 512.0f; }

Coeffs StaticAt(Settings s, float pitch) {
    s.pitch = pitch;
    return Measure(s);
}

TEST(BiquadEvaluation, RealtimeFollowsAStreamingPitchSampleBySample) {
    Settings s;
    s.type = kLpfC;
    s.res = 0.3f;
    Generator g(s);
    g.patch().stream_audio(g.id(), kPitch, PitchRamp, 0);
    g.run(192);
    for (uint64_t i : {0u, 1u, 37u, 63u, 64u, 100u, 191u}) {
        EXPECT_EQ(g.at(i), StaticAt(s, PitchRamp(i))) << "sample " << i;
    }
    EXPECT_NE(g.at(1), g.at(0));
    for (int pin = kA0; pin <= kB2; ++pin) {
        EXPECT_EQ(g.patch().status_reports(g.id(), pin).back().state, ST_STREAMING);
    }
    EXPECT_TRUE(CallClocks(g.patch(), g.id(), HC_SLEEP).empty());
}

TEST(BiquadEvaluation, EconomyComputesOncePerCallAndFillsTheCall) {
    Settings s;
    s.type = kLpfC;
    s.res = 0.3f;
    s.quality = kEconomy;
    s.to_engine = kEngineNo;
    Generator g(s);
    g.patch().stream_audio(g.id(), kPitch, PitchRamp, 0);
    g.patch().set_value(g.id(), kCascade, 1, 100);  // splits the second block at 100; Manual: no effect
    g.run(192);
    const Coeffs first = StaticAt(s, PitchRamp(0));
    const Coeffs second = StaticAt(s, PitchRamp(64));
    const Coeffs third = StaticAt(s, PitchRamp(100));
    for (uint64_t i : {0u, 1u, 63u}) {
        EXPECT_EQ(g.at(i), first) << "sample " << i;
    }
    for (uint64_t i : {64u, 65u, 99u}) {
        EXPECT_EQ(g.at(i), second) << "sample " << i;
    }
    for (uint64_t i : {100u, 127u}) {
        EXPECT_EQ(g.at(i), third) << "sample " << i;
    }
    EXPECT_EQ(g.at(128), StaticAt(s, PitchRamp(128)));
    for (int pin = kA0; pin <= kB2; ++pin) {
        EXPECT_EQ(g.patch().status_reports(g.id(), pin).back().state, ST_STREAMING)
            << "Economy still reports a streaming input";
    }
    EXPECT_TRUE(CallClocks(g.patch(), g.id(), HC_SLEEP).empty());
}

// Economy with "Output to RZ_Filter_Engine?" Yes: one set per call, at element 0 whatever the offset;
// the rest of each buffer keeps what it held.
TEST(BiquadEvaluation, EconomyForAnEngineWritesElementZeroOnly) {
    constexpr float kSentinel = 7.0f;
    Settings s;
    s.type = kLpfC;
    s.res = 0.3f;
    s.quality = kEconomy;
    s.to_engine = kEngineYes;
    Generator g(s);
    for (int pin = kA0; pin <= kB2; ++pin) {
        float* buffer = g.patch().buffer(g.id(), pin);
        std::fill(buffer, buffer + s.block_size, kSentinel);
    }
    g.patch().stream_audio(g.id(), kPitch, PitchRamp, 0);
    g.patch().set_value(g.id(), kCascade, 1, 100);
    g.run(128);
    EXPECT_EQ(g.at(0), StaticAt(s, PitchRamp(0)));
    // The call from 100 wrote its set to element 0 as well, over the one from 64.
    EXPECT_EQ(g.at(64), StaticAt(s, PitchRamp(100)));
    const Coeffs untouched{kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    for (uint64_t i : {1u, 36u, 63u, 65u, 100u, 127u}) {
        EXPECT_EQ(g.at(i), untouched) << "sample " << i;
    }
}

// The LPF and HPF families and Notch 2 take "Res/Q 0:10" at the first sample of each call; BPF, BPF
// Peak, Notch, Parametric and Allpass follow it per sample in Realtime.
TEST(BiquadEvaluation, ResonanceIsTakenPerCallOrPerSampleByType) {
    for (int type = kLpfA; type <= kAllpass; ++type) {
        SCOPED_TRACE(type);
        const bool per_sample =
            type == kBpf || type == kBpfPeak || type == kNotch || type == kParametric || type == kAllpass;
        Settings s;
        s.type = type;
        s.pitch = 0.2f;
        s.gain = 0.7f;
        Generator g(s);
        g.patch().stream_audio(g.id(), kRes, ResRamp, 0);
        g.run(128);
        for (uint64_t i : {0u, 5u, 63u, 64u, 70u}) {
            Settings at = s;
            at.res = ResRamp(per_sample ? i : i / 64 * 64);
            EXPECT_EQ(g.at(i), Measure(at)) << "sample " << i;
        }
    }
}

TEST(BiquadEvaluation, ParametricFollowsAStreamingGainInRealtimeOnly) {
    for (int quality : {kRealtime, kEconomy}) {
        SCOPED_TRACE(quality);
        Settings s;
        s.type = kParametric;
        s.res = 0.4f;
        s.quality = quality;
        Generator g(s);
        g.patch().stream_audio(g.id(), kGain, GainRamp, 0);
        g.run(128);
        for (uint64_t i : {0u, 9u, 64u, 99u}) {
            Settings at = s;
            at.gain = GainRamp(quality == kRealtime ? i : i / 64 * 64);
            EXPECT_EQ(g.at(i), Measure(at)) << "sample " << i;
        }
    }
}

// ---- status transmissions -------------------------------------------------------------------------

class BiquadStatus : public ::testing::Test {
protected:
    // LPF B, active, static inputs, one block run.
    BiquadStatus() : g(Settings{}) { g.run(64); }

    // Sets a list pin at `clock`, runs to the end of that block and answers the status calls it caused.
    std::vector<StatusCall> Change(int pin, int value, uint64_t clock) {
        g.patch().checks().clear_calls();
        g.patch().set_value(g.id(), pin, value, clock);
        g.run(clock + 64 - g.patch().clock());
        return StatusCalls(g.patch(), g.id());
    }
    size_t ProcessChanges() const { return CallClocks(g.patch(), g.id(), HC_PROCESS_CHANGED).size(); }
    double FilterFunction() { return g.patch().value(g.id(), kFilterFunction); }

    Generator g;
};

TEST_F(BiquadStatus, DeactivationReportsTheFunctionPinFirstAndReactivationRestoresTheDesign) {
    const Coeffs lpf_b = g.at(0);
    EXPECT_EQ(Change(kActive, 0, 100),
              Concat({{kFilterFunction, ST_ONE_OFF, 100}}, CoefficientReports(ST_ONE_OFF, 100)));
    EXPECT_EQ(ProcessChanges(), 1u);
    EXPECT_EQ(FilterFunction(), 0.0);
    EXPECT_EQ(g.at(100), Coeffs{});

    // Inactive: type and pitch-mode changes install nothing and report nothing.
    EXPECT_TRUE(Change(kFilterType, kHpfA, 200).empty());
    EXPECT_TRUE(Change(kFilterType, kLpfB, 300).empty());
    EXPECT_TRUE(Change(kFreqMode, kOct, 400).empty());
    EXPECT_TRUE(Change(kFreqMode, kKhz, 500).empty());
    EXPECT_EQ(ProcessChanges(), 0u);
    EXPECT_EQ(FilterFunction(), 0.0);

    EXPECT_EQ(Change(kActive, 1, 600),
              Concat({{kFilterFunction, ST_ONE_OFF, 600}}, CoefficientReports(ST_ONE_OFF, 600)));
    EXPECT_EQ(ProcessChanges(), 1u);
    EXPECT_EQ(FilterFunction(), 2.0);
    EXPECT_EQ(g.at(600), lpf_b);
}

TEST_F(BiquadStatus, OffAndBypassReportTheCoefficientsFirst) {
    EXPECT_EQ(Change(kFilterType, kOff, 100),
              Concat(CoefficientReports(ST_ONE_OFF, 100), {{kFilterFunction, ST_ONE_OFF, 100}}));
    EXPECT_EQ(FilterFunction(), 0.0);
    EXPECT_EQ(Change(kFilterType, kBypass, 200),
              Concat(CoefficientReports(ST_ONE_OFF, 200), {{kFilterFunction, ST_ONE_OFF, 200}}));
    EXPECT_EQ(FilterFunction(), 1.0);
    EXPECT_EQ(g.at(200), (Coeffs{1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    // Back to a design: the function pin, then the coefficients from the tail.
    EXPECT_EQ(Change(kFilterType, kNotch, 300),
              Concat({{kFilterFunction, ST_ONE_OFF, 300}}, CoefficientReports(ST_ONE_OFF, 300)));
    EXPECT_EQ(FilterFunction(), 2.0);
}

TEST_F(BiquadStatus, PitchModeSwapsTheFunctionOnlyBetweenAxes) {
    const Coeffs khz = g.at(0);
    const std::vector<StatusCall> reports =
        Concat({{kFilterFunction, ST_ONE_OFF, 100}}, CoefficientReports(ST_ONE_OFF, 100));
    EXPECT_EQ(Change(kFreqMode, kHz, 100), reports);
    EXPECT_EQ(ProcessChanges(), 0u) << "Khz and Hz share the linear function";
    // 0.1 in Hz mode is 1 Hz, below entry 1: a 4096th of the sample rate.
    EXPECT_NEAR(LpfBFrequency(g.at(100), 44100.0f), 44100.0 / 4096, 1e-3);
    EXPECT_NE(g.at(100), khz);

    Change(kFreqMode, kOct, 200);
    EXPECT_EQ(ProcessChanges(), 1u);
    EXPECT_NEAR(LpfBFrequency(g.at(200), 44100.0f), 27.5, 27.5e-4) << "0.1 in Oct mode is 1 V";
    Change(kFreqMode, kKhz, 300);
    EXPECT_EQ(ProcessChanges(), 1u);
    EXPECT_EQ(g.at(300), khz);
}

TEST_F(BiquadStatus, UnknownTypeKeepsTheFunctionButReportsTheFunctionPin) {
    const Coeffs before = g.at(0);
    EXPECT_EQ(Change(kFilterType, 18, 100),
              Concat({{kFilterFunction, ST_ONE_OFF, 100}}, CoefficientReports(ST_ONE_OFF, 100)));
    EXPECT_EQ(ProcessChanges(), 0u);
    EXPECT_EQ(g.at(100), before);
}

TEST_F(BiquadStatus, OtherPinsRunOnlyTheTail) {
    for (int pin : {kQuality, kToEngine, kCascade, kResBalancing}) {
        SCOPED_TRACE(pin);
        const uint64_t at = g.patch().clock() + 10;
        EXPECT_EQ(Change(pin, 1, at), CoefficientReports(ST_ONE_OFF, static_cast<uint32_t>(at)));
        EXPECT_EQ(ProcessChanges(), 0u);
    }
    // With "Off" selected the tail reports nothing.
    Change(kFilterType, kOff, g.patch().clock() + 10);
    EXPECT_TRUE(Change(kCascade, 2, g.patch().clock() + 10).empty());
}

TEST_F(BiquadStatus, StreamingInputsReportStreamingInBothQualities) {
    for (int quality : {kRealtime, kEconomy}) {
        SCOPED_TRACE(quality);
        const uint64_t at = g.patch().clock() + 5;
        g.patch().checks().clear_calls();
        g.patch().set_value(g.id(), kQuality, quality, at);
        g.patch().stream_audio(g.id(), kRes, ResRamp, at + 1);
        g.run(at + 64 - g.patch().clock());
        EXPECT_EQ(StatusCalls(g.patch(), g.id()),
                  Concat(CoefficientReports(ST_ONE_OFF, static_cast<uint32_t>(at)),
                         CoefficientReports(ST_STREAMING, static_cast<uint32_t>(at + 1))));

        g.patch().checks().clear_calls();
        const uint64_t stop = g.patch().clock() + 3;
        g.patch().set_audio(g.id(), kRes, 0.5f, stop);
        g.run(stop + 64 - g.patch().clock());
        EXPECT_EQ(StatusCalls(g.patch(), g.id()), CoefficientReports(ST_ONE_OFF, static_cast<uint32_t>(stop)));
    }
}

// ---- sleep countdown ----------------------------------------------------------------------------------

TEST(BiquadSleep, DefaultsOutputOffAndSleepAfterTheFirstBlock) {
    sehost::Patch patch;
    patch.checks().set_record_calls(true);
    const int id = patch.add(Library(), 0);
    patch.start(44100.0f, 64);
    patch.run(64 * 3);
    for (int pin = kA0; pin <= kB2; ++pin) {
        for (float sample :
             std::vector<float>(patch.audio_output(id, pin).begin(), patch.audio_output(id, pin).begin() + 64)) {
            EXPECT_EQ(sample, 0.0f);
        }
    }
    EXPECT_EQ(patch.value(id, kFilterFunction), 0.0);
    const std::vector<uint32_t> sleeps = CallClocks(patch, id, HC_SLEEP);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), 0u) << "the status changes at clock 0 load a countdown of one block";
    EXPECT_TRUE(patch.sleeping(id));
}

// A status change at 300 (offset 44 of the block from 256) reloads the countdown: the call from 300
// covers 20 samples, the call from 320 the rest, and asks to sleep.
TEST(BiquadSleep, OneBlockAfterTheLastStatusChange) {
    for (int type : {kOff, kBypass, kLpfB, kAllpass}) {
        for (int freq_mode : {kKhz, kOct}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " mode " << freq_mode);
            Settings s;
            s.type = type;
            s.freq_mode = freq_mode;
            Generator g(s);
            g.run(256);
            EXPECT_TRUE(g.patch().sleeping(g.id()));
            g.patch().checks().clear_calls();
            g.patch().set_value(g.id(), kCascade, 2, 300);
            g.run(192);
            const std::vector<uint32_t> sleeps = CallClocks(g.patch(), g.id(), HC_SLEEP);
            ASSERT_FALSE(sleeps.empty());
            EXPECT_EQ(sleeps.front(), 320u);
        }
    }
}

TEST(BiquadSleep, StreamingDesignsStayAwakeUntilTheInputSettles) {
    for (int quality : {kRealtime, kEconomy}) {
        SCOPED_TRACE(quality);
        Settings s;
        s.quality = quality;
        Generator g(s);
        g.patch().stream_audio(g.id(), kPitch, PitchRamp, 0);
        g.run(640);
        EXPECT_TRUE(CallClocks(g.patch(), g.id(), HC_SLEEP).empty());
        g.patch().set_audio(g.id(), kPitch, 0.3f, 640);
        g.run(128);
        const std::vector<uint32_t> sleeps = CallClocks(g.patch(), g.id(), HC_SLEEP);
        ASSERT_FALSE(sleeps.empty());
        EXPECT_EQ(sleeps.front(), 640u);
    }
    // Off and Bypass count down whatever their inputs do.
    Settings off;
    off.type = kBypass;
    Generator g(off);
    g.patch().stream_audio(g.id(), kPitch, PitchRamp, 0);
    g.run(128);
    ASSERT_FALSE(CallClocks(g.patch(), g.id(), HC_SLEEP).empty());
    EXPECT_EQ(CallClocks(g.patch(), g.id(), HC_SLEEP).front(), 0u);
}

}  // namespace
}  // namespace biquad_test
