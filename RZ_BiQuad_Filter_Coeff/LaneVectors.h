// Several consecutive samples at once: vectors of doubles with one lane per sample, and the table
// lookup for them. The per-sample evaluation runs 2 (SSE2), 4 (AVX2) or 8 (AVX-512) samples side by side
// with these types; every lane takes the same IEEE operations, in the same rounding mode (MXCSR governs
// the SSE, AVX and AVX-512 instructions alike), as the one-sample code of FrequencyTables.h, so each
// coefficient is the same bit for bit whichever way it was computed (except which NaN a NaN result is:
// with two NaN operands that follows the operand order of the instruction, the compiler's choice either
// way). Builds whose doubles live on the x87 unit (its excess precision would let another instruction
// sequence round differently) compile none of this and keep the one-sample loop.
//
// A lane vector is a class around the compiler's vector type, handed between functions that are
// all inlined into the loop. Code for AVX2 and AVX-512 is compiled in functions of their own with the
// instruction set named in a target attribute (VectorLevel.h); a raw vector wider than 16 bytes could not
// cross from them into a function compiled for the baseline (the calling conventions differ), a class
// can, and every helper here is forced inline so that no such call remains.
#pragma once

#include <cstdint>
#include <cstring>

#include "FrequencyTables.h"

#if defined(__GNUC__) && defined(__SSE2_MATH__)
#  define RZ_COEFF_LANE_VECTORS 1

#  define RZ_LANE_INLINE inline __attribute__((always_inline))

// N doubles, one per sample.
template <int N>
struct DoubleLanes {
    typedef double Vector __attribute__((vector_size(8 * N)));
    typedef int64_t Bits __attribute__((vector_size(8 * N)));
    typedef int32_t Entries __attribute__((vector_size(4 * N)));
    typedef float Floats __attribute__((vector_size(4 * N)));
    static constexpr int kCount = N;

    Vector v;
};

template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator+(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    return {a.v + b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator-(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    return {a.v - b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator*(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    return {a.v * b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator/(const DoubleLanes<N>& a, const DoubleLanes<N>& b) {
    return {a.v / b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator-(const DoubleLanes<N>& a) {
    return {-a.v};
}
// A double operand takes part in every lane.
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator+(double a, const DoubleLanes<N>& b) {
    return {a + b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator-(double a, const DoubleLanes<N>& b) {
    return {a - b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator*(double a, const DoubleLanes<N>& b) {
    return {a * b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator/(double a, const DoubleLanes<N>& b) {
    return {a / b.v};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator+(const DoubleLanes<N>& a, double b) {
    return {a.v + b};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator-(const DoubleLanes<N>& a, double b) {
    return {a.v - b};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator*(const DoubleLanes<N>& a, double b) {
    return {a.v * b};
}
template <int N>
RZ_LANE_INLINE DoubleLanes<N> operator/(const DoubleLanes<N>& a, double b) {
    return {a.v / b};
}

template <int N>
RZ_LANE_INLINE DoubleLanes<N> Abs(const DoubleLanes<N>& x) {
    // Clears the sign bit, as fabs does.
    using Bits = typename DoubleLanes<N>::Bits;
    using Vector = typename DoubleLanes<N>::Vector;
    return {reinterpret_cast<Vector>(reinterpret_cast<Bits>(x.v) & INT64_MAX)};
}

template <int N>
struct SplatOf<DoubleLanes<N>> {
    RZ_LANE_INLINE static DoubleLanes<N> From(double x) {
        DoubleLanes<N> lanes;
        for (int32_t k = 0; k < N; ++k) {
            lanes.v[k] = x;
        }
        return lanes;
    }
};

// Samples [0, N) of a float buffer, each converted to double.
template <int N>
RZ_LANE_INLINE DoubleLanes<N> LoadLanes(const float* samples) {
    typename DoubleLanes<N>::Floats floats;
    std::memcpy(&floats, samples, sizeof floats);
    return {__builtin_convertvector(floats, typename DoubleLanes<N>::Vector)};
}

// Each lane rounded to float (in the present rounding mode) into samples [0, N).
template <int N>
RZ_LANE_INLINE void StoreLanes(float* samples, const DoubleLanes<N>& lanes) {
    const typename DoubleLanes<N>::Floats floats = __builtin_convertvector(lanes.v, typename DoubleLanes<N>::Floats);
    std::memcpy(samples, &floats, sizeof floats);
}

// N positions at once, lane by lane as TablePoint.
template <int N>
class TablePoints {
public:
    using Value = DoubleLanes<N>;

    RZ_LANE_INLINE TablePoints(const FrequencyAxis& axis, const Value& position) : m_axis(axis) {
        using Vector = typename Value::Vector;
        const Vector zero{};
        const Vector last = Splat<Value>(kLastPosition).v;
        const Vector positive = position.v > zero ? position.v : zero;  // NaN fails the comparison
        const Vector w = positive < last ? positive : last;
        m_entry = __builtin_convertvector(w, typename Value::Entries);
        m_fraction = w - __builtin_convertvector(m_entry, Vector);
    }

    RZ_LANE_INLINE Value Tan() const { return At(m_axis.tan); }
    RZ_LANE_INLINE Value Cot() const { return At(m_axis.cot); }
    RZ_LANE_INLINE Value Sin() const { return At(m_axis.sin); }
    RZ_LANE_INLINE Value Cos() const { return At(m_axis.cos); }

private:
    RZ_LANE_INLINE Value At(const float* table) const {
        using Vector = typename Value::Vector;
        if constexpr (N == 8) {
            // Gathered as floats and widened together: assembled lane by lane in doubles, the 8-lane
            // vector goes through the stack in halves.
            typename Value::Floats low, high;
            for (int32_t k = 0; k < N; ++k) {
                low[k] = table[m_entry[k]];
                high[k] = table[m_entry[k] + 1];
            }
            const Vector low_wide = __builtin_convertvector(low, Vector);
            return {low_wide + m_fraction * (__builtin_convertvector(high, Vector) - low_wide)};
        } else {
            Vector low, high;
            for (int32_t k = 0; k < N; ++k) {
                low[k] = table[m_entry[k]];
                high[k] = table[m_entry[k] + 1];
            }
            return {low + m_fraction * (high - low)};
        }
    }

    const FrequencyAxis& m_axis;
    typename Value::Entries m_entry;
    typename Value::Vector m_fraction;
};

#else
#  define RZ_COEFF_LANE_VECTORS 0
#endif
