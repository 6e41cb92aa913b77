// <se_sdk2/dsp.h>: the helpers against the values a host may send and the numbers they promise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <se_sdk2/dsp.h>

namespace {

using se_sdk2::dsp::ClampFinite;
using se_sdk2::dsp::EdgeDetector;
using se_sdk2::dsp::FlushDenormal;
using se_sdk2::dsp::OnePole;

// Values no finite clamp can produce, used to check the replacement and pass-through paths.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Out-of-range finite values are clamped (1e30 gives 1.0), but NaN and both infinities take the
// fallback 0.5 instead of a bound, and the denormal 1e-40 lies inside the range and is kept.
TEST(Dsp, ClampFiniteKeepsValuesInRangeAndReplacesWhatIsNotANumber) {
    struct Case {
        float value;
        float want;
    };
    const Case cases[] = {
        {0.25f, 0.25f}, {-3.0f, -1.0f}, {7.0f, 1.0f},  {1e30f, 1.0f},    {-1e30f, -1.0f},
        {kNaN, 0.5f},   {kInf, 0.5f},   {-kInf, 0.5f}, {1e-40f, 1e-40f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampFinite(c.value, -1.0f, 1.0f, 0.5f), c.want) << c.value;
    }
}

// The smallest normal float survives with either sign; half of it, or the smallest denormal,
// becomes 0, and NaN stays NaN.
TEST(Dsp, FlushDenormalZeroesOnlyDenormals) {
    const float smallest_normal = std::numeric_limits<float>::min();
    EXPECT_EQ(FlushDenormal(smallest_normal), smallest_normal);
    EXPECT_EQ(FlushDenormal(-smallest_normal), -smallest_normal);
    EXPECT_EQ(FlushDenormal(smallest_normal / 2.0f), 0.0f);
    EXPECT_EQ(FlushDenormal(-std::numeric_limits<float>::denorm_min()), 0.0f);
    EXPECT_EQ(FlushDenormal(0.3f), 0.3f);
    EXPECT_TRUE(std::isnan(FlushDenormal(kNaN)));
}

TEST(Dsp, EdgeDetectorGivesOneEdgeEachWayThroughNoiseBetweenItsThresholds) {
    EdgeDetector gate;  // 1 V up, 0.5 V down
    // Noise around 1 V on the way up and around 0.5 V on the way down, NaN in between.
    const float input[] = {0.0f, 0.09f, 0.1f, 0.095f, 0.11f, 0.06f, kNaN, 0.3f, 0.051f, 0.05f, 0.07f, 0.099f, 0.0f};
    std::vector<int> rising;
    std::vector<int> falling;
    for (int i = 0; i < static_cast<int>(sizeof input / sizeof input[0]); ++i) {
        const EdgeDetector::Edge edge = gate.Next(input[i]);
        if (edge == EdgeDetector::Edge::Rising) rising.push_back(i);
        if (edge == EdgeDetector::Edge::Falling) falling.push_back(i);
    }
    EXPECT_EQ(rising, std::vector<int>{2});
    EXPECT_EQ(falling, std::vector<int>{9});
    EXPECT_FALSE(gate.High());
    // 1.0 rises from low; the second call is already high, so it gives no edge.
    EXPECT_TRUE(gate.Rises(1.0f));
    EXPECT_FALSE(gate.Rises(1.0f));
}

TEST(Dsp, OnePoleCoversItsTimeConstantAndSettlesExactly) {
    struct Case {
        float time_ms;
        float rate;
    };
    for (const Case& c : {Case{1.0f, 48000.0f}, Case{10.0f, 44100.0f}, Case{50.0f, 8000.0f}}) {
        OnePole smoother(c.time_ms, c.rate);
        // tau is one time constant in samples: 48 for 1 ms at 48 kHz, 441 for 10 ms at 44.1 kHz,
        // 400 for 50 ms at 8 kHz; after it the output is near 1 − e⁻¹ ≈ 0.632.
        const int tau = static_cast<int>(std::lround(c.time_ms * 0.001f * c.rate));
        float y = 0.0f;
        for (int i = 0; i < tau; ++i) y = smoother.Next(1.0f);
        EXPECT_NEAR(y, 1.0f - std::exp(-1.0f), 2e-3f) << c.time_ms << " ms at " << c.rate;
        // It reaches the target exactly, and stays there without moving.
        int steps = tau;
        // The 100 × tau cap keeps a smoother that never settles from looping forever; the test
        // then demands fewer than 20 × tau steps.
        while (!smoother.Settled(1.0f) && steps < 100 * tau) {
            smoother.Next(1.0f);
            ++steps;
        }
        EXPECT_TRUE(smoother.Settled(1.0f));
        EXPECT_LT(steps, 20 * tau);
        EXPECT_EQ(smoother.Next(1.0f), 1.0f);
    }
    // No time (or no usable one) follows at once; decaying to 0 never leaves a denormal.
    for (float time : {0.0f, -5.0f, kNaN, kInf}) {
        // Zero, negative, NaN and infinite times all give a smoother that outputs its input at
        // once.
        OnePole immediate(time, 48000.0f);
        EXPECT_EQ(immediate.Next(0.7f), 0.7f) << time;
    }
    OnePole decay(100.0f, 48000.0f);
    decay.Reset(1.0f);
    // Up to two million steps, each output checked to be not subnormal, until the value reaches
    // exactly 0.
    for (int i = 0; i < 2000000 && decay.Value() != 0.0f; ++i) {
        ASSERT_FALSE(std::fpclassify(decay.Next(0.0f)) == FP_SUBNORMAL) << i;
    }
    EXPECT_EQ(decay.Value(), 0.0f);
}

}  // namespace
