// The per-sample baseline for the coefficient generator: the same sixteen designs (the plug-in's own
// Filters.h, so the formulas are the ones measured) evaluated with std::tan, std::sin and std::cos of
// the exact angle at every sample instead of interpolated table lookups. The octave axis also needs
// std::exp2 per sample for the pitch-to-frequency curve. It runs in the default rounding mode: a design
// that calls the math library per sample has no use for the tables' truncating frame.
#pragma once

#include <cmath>
#include <cstdint>

#include "Filters.h"

namespace bench {

// A point on the frequency axis given by its bilinear-transform angle θ = π·f/fs; every value is
// computed when a design asks for it.
class TrigPoint {
public:
    using Value = double;

    explicit TrigPoint(double theta) : m_theta(theta) {}
    double Tan() const { return std::tan(m_theta); }
    double Cot() const { return 1.0 / std::tan(m_theta); }
    double Sin() const { return std::sin(2.0 * m_theta); }
    double Cos() const { return std::cos(2.0 * m_theta); }

private:
    double m_theta;
};

// The angle of a "Pitch/Freq" sample, on the same axes and within the same limits as the tables.
struct LinearAngle {
    // Khz/Hz: w = |p| × scale positions of 1/4096 of the sample rate; below position 1 the tables
    // repeat entry 1, above 2048 they hold the Nyquist entry.
    static double Theta(float pitch, float freq_scale, float /*sample_rate*/) {
        const double w = std::fabs(static_cast<double>(pitch)) * freq_scale;
        const double limited = w > 1.0 ? (w < 2048.0 ? w : 2048.0) : 1.0;
        return 3.14159265358979323846 * limited / 4096.0;
    }
};

struct OctaveAngle {
    // Oct: 1 V per octave from 13.75 Hz at 0 V; frequencies at or above Nyquist held at 0.995 × Nyquist.
    static double Theta(float pitch, float /*freq_scale*/, float sample_rate) {
        const double volts = std::fabs(1.0 + static_cast<double>(pitch)) * 10.0 - 10.0;
        const double nyquist = 0.5 * sample_rate;
        double frequency = 13.75 * std::exp2(volts < 13.0 ? volts : 13.0);
        if (frequency >= nyquist) {
            frequency = 0.995 * nyquist;
        }
        return 3.14159265358979323846 * frequency / sample_rate;
    }
};

// The buffers and settings of one call.
struct TrigFrame {
    const float* pitch;
    const float* res;
    const float* gain;
    float* a0;
    float* a1;
    float* a2;
    float* b1;
    float* b2;
    float freq_scale;
    float res_balance;
    float sample_rate;
};

// One call of n samples: block-start terms from the first resonance sample, then a coefficient set per
// sample, as the plug-in's Realtime frame does.
template <class Design, class Angle>
void TrigBaseline(const TrigFrame& f, int32_t n) {
    const typename Design::Start start = Design::Begin(f.res[0], f.res_balance);
    for (int32_t i = 0; i < n; ++i) {
        const TrigPoint point(Angle::Theta(f.pitch[i], f.freq_scale, f.sample_rate));
        Design::Compute(start, point, f.res[i], f.gain[i], [&](double a0, double a1, double a2, double b1, double b2) {
            f.a0[i] = static_cast<float>(a0);
            f.a1[i] = static_cast<float>(a1);
            f.a2[i] = static_cast<float>(a2);
            f.b1[i] = static_cast<float>(b1);
            f.b2[i] = static_cast<float>(b2);
        });
    }
}

using TrigBaselineFn = void (*)(const TrigFrame& frame, int32_t n);

}  // namespace bench
