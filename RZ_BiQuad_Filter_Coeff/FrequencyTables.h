// Plug-in-wide values derived from the sample rate, and the eight frequency tables from which every
// filter function takes its trigonometric values, so that no processing call runs tan, sin or cos.
//
// Each table entry holds a function of the bilinear-transform angle θ = π·f/fs of the entry's
// frequency f: tan θ, 1/tan θ, sin 2θ (= sin ω0) or cos 2θ (= cos ω0). Two axes:
//   linear: entry i stands for i/2048 of the Nyquist frequency, θ = π·i/4096 (entry 0 repeats
//           entry 1, so that 1/tan stays finite); independent of the sample rate;
//   octave: entry i stands for V = i/89.04348 − 10 volts, f = 13.75 Hz · 2^V (0 V = 13.75 Hz,
//           5 V = 440 Hz, 13 V at entry 2048); frequencies at or above Nyquist are held at
//           s_nyquist_limit.
//
// Shared by every instance in the process and written only by Module::open, without locks: the host
// opens objects on one thread, and all instances use the values of the most recent open.
#pragma once

#include <cmath>
#include <cstdint>

#include <se_sdk2/platform.h>

constexpr int32_t kTableEntries = 2049;  // positions 0 to 2048; a lookup reads entries n and n + 1

extern float s_sample_rate;                 // Hz, at the most recent open
extern float s_nyquist;                     // Hz
extern float s_nyquist_limit;               // Hz: 0.995 × s_nyquist, where the octave axis stops rising
extern float s_khz_scale;                   // table position per unit of "Pitch/Freq" in Khz mode (1.0 = 10 kHz)
extern float s_hz_scale;                    // table position per unit of "Pitch/Freq" in Hz mode (1.0 = 10 Hz)
extern int32_t s_table_rate;                // sample rate, truncated, that the tables were built for; 0 before
extern se_sdk2::FpuControl s_fpu_control;   // the control state found at open
extern se_sdk2::FpuControl s_fpu_truncate;  // the same, rounding toward zero, exceptions masked

extern float s_tan_linear[kTableEntries];
extern float s_cot_linear[kTableEntries];
extern float s_sin_linear[kTableEntries];
extern float s_cos_linear[kTableEntries];
extern float s_tan_octave[kTableEntries];
extern float s_cot_octave[kTableEntries];
extern float s_sin_octave[kTableEntries];
extern float s_cos_octave[kTableEntries];

// Sets the plug-in-wide values for sample_rate (Hz) and rebuilds the tables when it differs from the
// rate they were built for. A rate with a fraction never equals s_table_rate and rebuilds every time.
void PrepareForSampleRate(float sample_rate);

// Fills the eight tables for s_sample_rate, s_nyquist and s_nyquist_limit.
void build_tables();

// The four tables of one axis.
struct FrequencyAxis {
    const float* tan;
    const float* cot;
    const float* sin;
    const float* cos;
};

extern const FrequencyAxis kLinearAxis;
extern const FrequencyAxis kOctaveAxis;

inline double Abs(double x) { return std::fabs(x); }

// x itself, or x in every lane of a lane vector (LaneVectors.h).
template <class T>
struct SplatOf {
    static T From(double x) { return x; }
};
template <class T>
inline T Splat(double x) {
    return SplatOf<T>::From(x);
}

// "Pitch/Freq" (sample value p, 1.0 = 10 V) to a position on an axis, for the two classes of pitch
// mode. A negative p reads like |p| (linear) or mirrors around −1 (octave). T is double, or a lane
// vector of p converted to double.
struct LinearPitch {
    // w = |p| × scale: in Khz mode 1.0 = 10 kHz, in Hz mode 1.0 = 10 Hz; w = 2048 at Nyquist.
    template <class T>
    static T Position(const T& pitch, float freq_scale) {
        return Abs(pitch) * static_cast<double>(freq_scale);
    }
    static const FrequencyAxis& Axis() { return kLinearAxis; }
};

struct OctavePitch {
    // Table position of one volt (0.1 of "Pitch/Freq") on the octave axis, times ten.
    static constexpr float kPositionPerUnit = 890.4347534f;
    // w = |1 + p| × 890.43475: 1 V per octave, 0 V = 13.75 Hz at position 890.43.
    template <class T>
    static T Position(const T& pitch, float /*freq_scale*/) {
        return Abs(1.0 + pitch) * static_cast<double>(kPositionPerUnit);
    }
    static const FrequencyAxis& Axis() { return kOctaveAxis; }
};

// The last position whose lookup stays inside the tables: just below 2048, where n = 2047 and the
// value is that of entry 2048 to within rounding.
constexpr double kLastPosition = 0x1.fffffffffffffp+10;

// One position on an axis, split into entry and fraction; every table read of one coefficient set
// goes through it, with linear interpolation between entries n and n + 1.
class TablePoint {
public:
    using Value = double;

    // Positions beyond the last one (frequencies above Nyquist, or above 13 V) are held at it; a
    // position that is not a number reads position 0, the lowest frequency of the axis.
    TablePoint(const FrequencyAxis& axis, double position) : m_axis(axis) {
        const double positive = position > 0.0 ? position : 0.0;  // NaN fails the comparison
        const double w = positive < kLastPosition ? positive : kLastPosition;
        m_entry = static_cast<int32_t>(w);
        m_fraction = w - m_entry;
    }

    double Tan() const { return At(m_axis.tan); }
    double Cot() const { return At(m_axis.cot); }
    double Sin() const { return At(m_axis.sin); }
    double Cos() const { return At(m_axis.cos); }

private:
    double At(const float* table) const {
        const double low = table[m_entry];
        return low + m_fraction * (static_cast<double>(table[m_entry + 1]) - low);
    }

    const FrequencyAxis& m_axis;
    int32_t m_entry;
    double m_fraction;
};
