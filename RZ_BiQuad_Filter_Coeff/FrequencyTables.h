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

extern float s_sample_rate;    // Hz, at the most recent open
extern float s_nyquist;        // Hz
extern float s_nyquist_limit;  // Hz: 0.995 × s_nyquist, where the octave axis stops rising
extern float s_khz_scale;      // table position per unit of "Pitch/Freq" in Khz mode (1.0 = 10 kHz)
extern float s_hz_scale;       // table position per unit of "Pitch/Freq" in Hz mode (1.0 = 10 Hz)
extern int32_t s_table_rate;   // sample rate, truncated, that the tables were built for; 0 before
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

// Several consecutive samples at once. Where the compiler computes doubles with SSE2, the per-sample
// evaluation runs kLanes samples side by side in vectors of doubles: every lane takes the same IEEE
// operations, in the same rounding mode, as the one-sample code below, so each coefficient is the same
// bit for bit whichever way it was computed (except which NaN a NaN result is: with two NaN operands
// that follows the operand order of the instruction, the compiler's choice either way). Elsewhere (the
// x87 unit of 32-bit builds keeps excess precision, so a different instruction sequence could round
// differently) only the one-sample code runs.
#if defined(__GNUC__) && defined(__SSE2_MATH__)
#  define RZ_COEFF_LANES 2
#else
#  define RZ_COEFF_LANES 1
#endif

constexpr int32_t kLanes = RZ_COEFF_LANES;

inline double Abs(double x) { return std::fabs(x); }
// x itself, or x in every lane.
template <class T>
inline T Splat(double x) {
    return x;
}

#if RZ_COEFF_LANES > 1
typedef double DoubleLanes __attribute__((vector_size(8 * kLanes)));
typedef int64_t MaskLanes __attribute__((vector_size(8 * kLanes)));
typedef int32_t EntryLanes __attribute__((vector_size(4 * kLanes)));

inline DoubleLanes Abs(DoubleLanes x) {
    // Clears the sign bit, as fabs does.
    return reinterpret_cast<DoubleLanes>(reinterpret_cast<MaskLanes>(x) & INT64_MAX);
}
template <>
inline DoubleLanes Splat<DoubleLanes>(double x) {
    DoubleLanes lanes;
    for (int32_t k = 0; k < kLanes; ++k) {
        lanes[k] = x;
    }
    return lanes;
}
// Samples [0, kLanes) of a float buffer, each converted to double.
inline DoubleLanes LoadLanes(const float* samples) {
    DoubleLanes lanes;
    for (int32_t k = 0; k < kLanes; ++k) {
        lanes[k] = samples[k];
    }
    return lanes;
}
// Each lane rounded to float (in the present rounding mode) into samples [0, kLanes).
inline void StoreLanes(float* samples, DoubleLanes lanes) {
    for (int32_t k = 0; k < kLanes; ++k) {
        samples[k] = static_cast<float>(lanes[k]);
    }
}
#endif

// "Pitch/Freq" (sample value p, 1.0 = 10 V) to a position on an axis, for the two classes of pitch
// mode. A negative p reads like |p| (linear) or mirrors around −1 (octave). T is double, or a lane
// vector of p converted to double.
struct LinearPitch {
    // w = |p| × scale: in Khz mode 1.0 = 10 kHz, in Hz mode 1.0 = 10 Hz; w = 2048 at Nyquist.
    template <class T>
    static T Position(T pitch, float freq_scale) {
        return Abs(pitch) * static_cast<double>(freq_scale);
    }
    static const FrequencyAxis& Axis() { return kLinearAxis; }
};

struct OctavePitch {
    // Table position of one volt (0.1 of "Pitch/Freq") on the octave axis, times ten.
    static constexpr float kPositionPerUnit = 890.4347534f;
    // w = |1 + p| × 890.43475: 1 V per octave, 0 V = 13.75 Hz at position 890.43.
    template <class T>
    static T Position(T pitch, float /*freq_scale*/) {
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

#if RZ_COEFF_LANES > 1
// kLanes positions at once, lane by lane as TablePoint.
class TablePoints {
public:
    using Value = DoubleLanes;

    TablePoints(const FrequencyAxis& axis, DoubleLanes position) : m_axis(axis) {
        const DoubleLanes zero{};
        const DoubleLanes last = Splat<DoubleLanes>(kLastPosition);
        const DoubleLanes positive = position > zero ? position : zero;
        const DoubleLanes w = positive < last ? positive : last;
        m_entry = __builtin_convertvector(w, EntryLanes);
        m_fraction = w - __builtin_convertvector(m_entry, DoubleLanes);
    }

    DoubleLanes Tan() const { return At(m_axis.tan); }
    DoubleLanes Cot() const { return At(m_axis.cot); }
    DoubleLanes Sin() const { return At(m_axis.sin); }
    DoubleLanes Cos() const { return At(m_axis.cos); }

private:
    DoubleLanes At(const float* table) const {
        DoubleLanes low, high;
        for (int32_t k = 0; k < kLanes; ++k) {
            low[k] = table[m_entry[k]];
            high[k] = table[m_entry[k] + 1];
        }
        return low + m_fraction * (high - low);
    }

    const FrequencyAxis& m_axis;
    EntryLanes m_entry;
    DoubleLanes m_fraction;
};
#endif
