// The coefficient generator at each vector level of its per-sample evaluation (one sample at a time,
// SSE2, AVX2, AVX-512), forced through SE_SIMD before the module opens: every level rounds toward zero
// and leaves the caller's rounding mode in place, and every level computes the same bits as the
// one-sample loop for every design, axis and hostile input. A level above what the processor offers runs
// the widest one it has, so on a smaller processor some cases repeat a narrower path.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "biquad_fixture.h"
#include "sehost/host.h"

namespace biquad_test {
namespace {

const char* const kLevels[] = {"scalar", "sse2", "avx2", "avx512"};

// SE_SIMD set for the lifetime of the object; the module reads it when it opens.
class ForcedLevel {
public:
    explicit ForcedLevel(const char* level) { Set(level); }
    ~ForcedLevel() { Set(""); }
    ForcedLevel(const ForcedLevel&) = delete;
    ForcedLevel& operator=(const ForcedLevel&) = delete;

private:
    static void Set(const char* level) {
#if defined(_WIN32)
        _putenv_s("SE_SIMD", level);
#else
        if (*level != '\0') {
            setenv("SE_SIMD", level, 1);
        } else {
            unsetenv("SE_SIMD");
        }
#endif
    }
};

float TowardZero(double x) {
    const float nearest = static_cast<float>(x);
    return std::fabs(static_cast<double>(nearest)) > std::fabs(x) ? std::nextafter(nearest, 0.0f) : nearest;
}

class BiquadDispatch : public ::testing::TestWithParam<const char*> {};

// HPF B at θ = π/4 (40 kHz, Khz mode, pitch 1.0) and R = 0: a0 = N and a1 = −2·N with N = 1/(2 + d),
// d = 1.5·1.01 held as a 32-bit float, both of which round to nearest differently. The pitch streams,
// so every sample is computed per sample; 61-sample blocks leave a remainder at every width.
TEST_P(BiquadDispatch, PerSampleCoefficientsAreRoundedTowardZero) {
    const double d = static_cast<float>(1.5 * static_cast<double>(1.01f));
    const double n = 1.0 / (2.0 + d);
    ASSERT_NE(static_cast<float>(n), TowardZero(n));
    ASSERT_NE(static_cast<float>(-2.0 * n), TowardZero(-2.0 * n));

    const ForcedLevel level(GetParam());
    Settings s;
    s.type = kHpfB;
    s.freq_mode = kKhz;
    s.sample_rate = 40000.0f;
    s.block_size = 61;
    Generator g(s);
    g.patch().stream_audio(
        g.id(), kPitch, [](uint64_t) { return 1.0f; }, 0);
    g.run(122);
    for (uint64_t i = 0; i < 122; ++i) {
        const Coeffs c = g.at(i);
        ASSERT_EQ(c.a0, TowardZero(n)) << "sample " << i;
        ASSERT_EQ(c.a1, TowardZero(-2.0 * n)) << "sample " << i;
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// A deterministic value in [low, high) with an occasional NaN or infinity.
float Noise(uint64_t clock, uint64_t seed, float low, float high) {
    uint64_t z = clock * 0x9E3779B97F4A7C15ull + seed * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    if (z % 211 == 0) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (z % 223 == 0) {
        return (z & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(low + (high - low) * (static_cast<double>(z >> 11) / 9007199254740992.0));
}

// The five coefficient streams of every design on both axes, with pitch (beyond both ends of the
// tables), resonance and gain streaming noise. Every NaN counts as the same value: which NaN an
// operation on two NaNs answers follows the instruction's operand order.
std::vector<uint32_t> AllDesigns() {
    std::vector<uint32_t> bits;
    for (int type = kLpfA; type <= kAllpass; ++type) {
        for (int mode : {kOct, kKhz, kHz}) {
            Settings s;
            s.type = type;
            s.freq_mode = mode;
            s.block_size = 61;
            Generator g(s);
            const uint64_t seed = static_cast<uint64_t>(type * 3 + mode);
            g.patch().stream_audio(
                g.id(), kPitch, [=](uint64_t t) { return Noise(t, seed, -2.5f, 3.0f); }, 0);
            g.patch().stream_audio(
                g.id(), kRes, [=](uint64_t t) { return Noise(t, seed + 100, -0.1f, 1.1f); }, 0);
            g.patch().stream_audio(
                g.id(), kGain, [=](uint64_t t) { return Noise(t, seed + 200, 0.0f, 1.0f); }, 0);
            g.run(183);
            for (int pin = kA0; pin <= kB2; ++pin) {
                for (float x : g.patch().audio_output(g.id(), pin)) {
                    const float v = std::isnan(x) ? std::numeric_limits<float>::quiet_NaN() : x;
                    uint32_t b;
                    std::memcpy(&b, &v, sizeof b);
                    bits.push_back(b);
                }
            }
        }
    }
    return bits;
}

TEST_P(BiquadDispatch, EveryDesignMatchesTheOneSampleLoopBitForBit) {
    std::vector<uint32_t> reference;
    {
        const ForcedLevel scalar("scalar");
        reference = AllDesigns();
    }
    const ForcedLevel level(GetParam());
    const std::vector<uint32_t> got = AllDesigns();
    ASSERT_EQ(got.size(), reference.size());
    size_t differing = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        differing += got[k] != reference[k] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "of " << got.size() << " coefficients";
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, BiquadDispatch, ::testing::ValuesIn(kLevels),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace biquad_test
