// The processing function of the designs, one instance per design and axis, and the table that picks one.
#include <algorithm>
#include <cstddef>

#include "Filters.h"
#include "FrequencyTables.h"
#include "Module.h"
#include "VectorLevel.h"

#if RZ_COEFF_LANE_VECTORS
namespace {

// The pin buffers of one call.
struct LaneStreams {
    const float* pitch;
    const float* res;
    const float* gain;
    float* a0;
    float* a1;
    float* a2;
    float* b1;
    float* b2;
};

// Samples [i, end) N at a time, as far as whole steps reach; answers the first sample left over. The
// block-start terms, the axis and the stream pointers are copied first: the vector stores may alias
// anything, and the copies keep them in registers across every step.
template <class Design, class Pitch, int N>
RZ_LANE_INLINE int32_t StepLanes(const typename Design::Start& block_start, const FrequencyAxis& block_axis,
                                 float freq_scale, const LaneStreams& streams, int32_t i, int32_t end) {
    using Lanes = DoubleLanes<N>;
    const typename Design::Start start = block_start;
    const FrequencyAxis axis = block_axis;
    const LaneStreams s = streams;
    for (; end - i >= N; i += N) {
        const TablePoints<N> points(axis, Pitch::Position(LoadLanes<N>(s.pitch + i), freq_scale));
        Design::Compute(start, points, LoadLanes<N>(s.res + i), LoadLanes<N>(s.gain + i),
                        [&](const Lanes& a0, const Lanes& a1, const Lanes& a2, const Lanes& b1, const Lanes& b2)
                            RZ_LANE_LAMBDA_INLINE {
                                StoreLanes(s.a0 + i, a0);
                                StoreLanes(s.a1 + i, a1);
                                StoreLanes(s.a2 + i, a2);
                                StoreLanes(s.b1 + i, b1);
                                StoreLanes(s.b2 + i, b2);
                            });
    }
    return i;
}

#  if RZ_COEFF_WIDE_LANES
template <class Design, class Pitch>
RZ_TARGET_AVX512 int32_t StepLanesAvx512(const typename Design::Start& start, const FrequencyAxis& axis,
                                         float freq_scale, const LaneStreams& s, int32_t i, int32_t end) {
    return StepLanes<Design, Pitch, 8>(start, axis, freq_scale, s, i, end);
}

template <class Design, class Pitch>
RZ_TARGET_AVX2 int32_t StepLanesAvx2(const typename Design::Start& start, const FrequencyAxis& axis, float freq_scale,
                                     const LaneStreams& s, int32_t i, int32_t end) {
    return StepLanes<Design, Pitch, 4>(start, axis, freq_scale, s, i, end);
}
#  endif

// The per-sample evaluation at `lanes` samples per step (VectorLevel.h); 1 leaves every sample to the
// one-sample loop.
template <class Design, class Pitch>
int32_t ComputeLanes(int32_t lanes, const typename Design::Start& start, const FrequencyAxis& axis, float freq_scale,
                     const LaneStreams& s, int32_t i, int32_t end) {
    switch (lanes) {
#  if RZ_COEFF_WIDE_LANES
        case 8:
            return StepLanesAvx512<Design, Pitch>(start, axis, freq_scale, s, i, end);
        case 4:
            return StepLanesAvx2<Design, Pitch>(start, axis, freq_scale, s, i, end);
#  endif
        case 2:
            return StepLanes<Design, Pitch, 2>(start, axis, freq_scale, s, i, end);
        default:
            return i;
    }
}

}  // namespace
#endif

template <class Design, class Pitch>
void SE_CDECL Module::RunFilter(int32_t buffer_offset, int32_t sample_frames) {
    if (m_sleep_armed != 0) {
        SleepCountdownStep(sample_frames);
    }
    if (sample_frames <= 0) {
        return;  // nothing to write, and element buffer_offset may lie past the block
    }
    const int32_t first = buffer_offset;
    const int32_t end = buffer_offset + sample_frames;
    const typename Design::Start start = Design::Begin(m_res[first], m_res_balance);
    const FrequencyAxis& axis = Pitch::Axis();
    const float freq_scale = m_freq_scale;  // read once: a float member is reloaded after every float store

    // Rounding toward zero for the coefficient arithmetic and the stored floats; restored below.
    se_sdk2::WriteFpuControl(s_fpu_truncate);
    if (m_per_sample != 0) {
        int32_t i = first;
#if RZ_COEFF_LANE_VECTORS
        // Several samples at a time, then the rest one by one: the same values either way.
        const LaneStreams streams{m_pitch, m_res, m_gain, m_a0, m_a1, m_a2, m_b1, m_b2};
        i = ComputeLanes<Design, Pitch>(s_lanes, start, axis, freq_scale, streams, i, end);
#endif
        for (; i < end; ++i) {
            const TablePoint point(axis, Pitch::Position(static_cast<double>(m_pitch[i]), freq_scale));
            Design::Compute(start, point, m_res[i], m_gain[i],
                            [&](double a0, double a1, double a2, double b1, double b2) {
                                StoreCoefficients(i, a0, a1, a2, b1, b2);
                            });
        }
    } else {
        const TablePoint point(axis, Pitch::Position(static_cast<double>(m_pitch[first]), freq_scale));
        // An engine fed directly ("Output to RZ_Filter_Engine?" Yes, Economy) reads element 0 only.
        const int32_t written = m_fill_block != 0 ? first : 0;
        Design::Compute(start, point, m_res[first], m_gain[first],
                        [&](double a0, double a1, double a2, double b1, double b2) {
                            StoreCoefficients(written, a0, a1, a2, b1, b2);
                        });
        if (m_fill_block != 0) {
            for (float* out : {m_a0, m_a1, m_a2, m_b1, m_b2}) {
                std::fill(out + written + 1, out + end, out[written]);
            }
        }
    }
    se_sdk2::WriteFpuControl(s_fpu_control);
}

void Module::StoreCoefficients(int32_t sample, double a0, double a1, double a2, double b1, double b2) {
    m_a0[sample] = static_cast<float>(a0);
    m_a1[sample] = static_cast<float>(a1);
    m_a2[sample] = static_cast<float>(a2);
    m_b1[sample] = static_cast<float>(b1);
    m_b2[sample] = static_cast<float>(b2);
}

namespace {

// The designs in the order of the "Filter Type" list, from "LPF A" to "Allpass".
template <class... Designs>
struct DesignList {
    static constexpr size_t kCount = sizeof...(Designs);
    // Both axes of each design.
    static constexpr Module::DesignProcess kLinear[] = {&Module::RunFilter<Designs, LinearPitch>...};
    static constexpr Module::DesignProcess kOctave[] = {&Module::RunFilter<Designs, OctavePitch>...};
};

using namespace designs;
using Designs = DesignList<LpfA, LpfB, LpfC, LpfD, LpfE, HpfA, HpfB, HpfC, HpfD, HpfE, Bpf, BpfPeak, Notch, Notch2,
                           Parametric, Allpass>;
static_assert(Designs::kCount == Module::kDesignCount, "one processing function per design and axis");

}  // namespace

Module::DesignProcess Module::DesignFunction(int16_t design, bool octave) {
    return octave ? Designs::kOctave[design] : Designs::kLinear[design];
}
