/*
 * Sets up the plug-in-wide state that every filter call reads. PrepareForSampleRate records the
 * FPU control state and its truncating variant, picks the lane width, and derives Nyquist and the
 * pitch scales. It then rebuilds the eight tables through build_tables, but only when the
 * truncated rate has changed. build_tables fills the linear axis from fixed fractions of Nyquist
 * and the octave axis from volts converted to hertz, writing each entry through FillEntry.
 */
#include "FrequencyTables.h"

#include <cmath>

#include "VectorLevel.h"

float s_sample_rate = 0.0f;
float s_nyquist = 0.0f;
float s_nyquist_limit = 0.0f;
float s_khz_scale = 0.0f;
float s_hz_scale = 0.0f;
int32_t s_table_rate = 0;
se_sdk2::FpuControl s_fpu_control{};
se_sdk2::FpuControl s_fpu_truncate{};

float s_tan_linear[kTableEntries];
float s_cot_linear[kTableEntries];
float s_sin_linear[kTableEntries];
float s_cos_linear[kTableEntries];
float s_tan_octave[kTableEntries];
float s_cot_octave[kTableEntries];
float s_sin_octave[kTableEntries];
float s_cos_octave[kTableEntries];

const FrequencyAxis kLinearAxis{s_tan_linear, s_cot_linear, s_sin_linear, s_cos_linear};
const FrequencyAxis kOctaveAxis{s_tan_octave, s_cot_octave, s_sin_octave, s_cos_octave};

namespace {

constexpr double kPi = 3.14159265358979323846;
// Octave-axis entries per volt: the 32-bit float nearest 2048/23, so that 23 V span the 2048 steps.
constexpr double kEntriesPerVolt = 89.0434799194336;
constexpr double kBottomVolts = -10.0;
constexpr double kZeroVoltFrequency = 13.75;  // Hz; 5 V is 440 Hz
constexpr float kNyquistLimitRatio = 0.995f;

void FillEntry(int32_t entry, double theta, float* tan_table, float* cot_table, float* sin_table, float* cos_table) {
    const double tan_theta = std::tan(theta);
    tan_table[entry] = static_cast<float>(tan_theta);
    cot_table[entry] = static_cast<float>(1.0 / tan_theta);
    sin_table[entry] = static_cast<float>(std::sin(2.0 * theta));
    cos_table[entry] = static_cast<float>(std::cos(2.0 * theta));
}

}  // namespace

void PrepareForSampleRate(float sample_rate) {
    // Read first so that the truncating state is derived from it, and so that RunFilter can
    // restore exactly the state that open found.
    s_fpu_control = se_sdk2::ReadFpuControl();
    s_fpu_truncate = se_sdk2::TruncatingFpuControl(s_fpu_control);
    s_lanes = ChooseLanes();

    s_sample_rate = sample_rate;
    s_nyquist = 0.5f * s_sample_rate;
    s_nyquist_limit = kNyquistLimitRatio * s_nyquist;
    // 2048 positions span 0 to Nyquist; in Khz mode a sample value of 1.0 is 10 kHz.
    s_khz_scale = static_cast<float>(2048.0 / (0.5 * (static_cast<double>(s_sample_rate) * 0.0001)));
    // At 48000 Hz, Nyquist is 2.4 units of 10 kHz, so the Khz scale is 2048/2.4 = 853.33 positions
    // per unit and this Hz scale is 0.85333.
    s_hz_scale = static_cast<float>(0.001 * static_cast<double>(s_khz_scale));

    // The Nyquist values above must be set before this, because build_tables reads them.
    if (static_cast<double>(s_table_rate) != static_cast<double>(sample_rate)) {
        s_table_rate = static_cast<int32_t>(sample_rate);
        build_tables();
    }
}

void build_tables() {
    for (int32_t i = 0; i < kTableEntries; ++i) {
        const int32_t k = i == 0 ? 1 : i;
        FillEntry(i, kPi * k / 4096.0, s_tan_linear, s_cot_linear, s_sin_linear, s_cos_linear);
    }
    for (int32_t i = 0; i < kTableEntries; ++i) {
        // Entry 0 gives −10 V, which is 13.75/1024 ≈ 0.0134 Hz. Entry 2048 gives 13 V, which is
        // 112640 Hz; at 48000 Hz that is held at 0.995 × 24000 = 23880 Hz.
        const double volts = i / kEntriesPerVolt + kBottomVolts;
        double frequency = kZeroVoltFrequency * std::pow(2.0, volts);
        if (frequency >= s_nyquist) {
            frequency = s_nyquist_limit;
        }
        FillEntry(i, kPi * frequency / s_sample_rate, s_tan_octave, s_cot_octave, s_sin_octave, s_cos_octave);
    }
}
