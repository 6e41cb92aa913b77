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
// instruction set named in a target attribute (below); a raw vector wider than 16 bytes could not
// cross from them into a function compiled for the baseline (the calling conventions differ), a class
// can, and every helper here is forced inline so that no such call remains.
//
// The loads, stores, conversions and table reads of a level go through LaneOps<N>. For 4 and 8 lanes
// they are written with the instruction set's intrinsics in functions carrying its target attribute:
// the compiler's generic vector code converts a 32- or 64-byte vector (whose type is laid out for the
// baseline) in 16-byte halves where one instruction will do, and reads the table one float at a time
// where one 8-byte load reads an entry together with the next. Those functions cannot be forced inline
// into the baseline code that calls them (the designs, the step loop); the loop function of each level
// is flattened instead, which inlines them where the instruction set is enabled, and they take and give
// vectors by reference, so that even a call that remained would pass nothing in a vector register.
#pragma once

#include <cstdint>
#include <cstring>

#include "FrequencyTables.h"

#if defined(__GNUC__) && defined(__SSE2_MATH__)
#  define RZ_COEFF_LANE_VECTORS 1
#  include <emmintrin.h>

#  define RZ_LANE_INLINE inline __attribute__((always_inline))
#  define RZ_LANE_LAMBDA_INLINE __attribute__((always_inline))

// AVX2 and AVX-512 code is compiled next to the baseline code, in functions whose target attribute names
// the instruction set, and called only after the processor has reported it (VectorLevel.h). Neither
// attribute enables fused multiply-add (the project builds with -ffp-contract=off besides): every lane
// must round each product and sum on its own, as the one-sample code does. They are left out where
// GCC targets Windows: it does not keep the stack aligned for the 32-byte values that AVX code spills;
// and where the build defines RZ_COEFF_NO_WIDE_LANES (GCC's sanitizer builds, whose checks misread them).
#  if (defined(__x86_64__) || defined(__i386__)) && !(defined(_WIN32) && !defined(__clang__)) && \
      !defined(RZ_COEFF_NO_WIDE_LANES)
#    define RZ_COEFF_WIDE_LANES 1
#    define RZ_TARGET_AVX2_NAMES "avx2"
#    define RZ_TARGET_AVX512_NAMES "avx512f,avx512dq,avx512vl"
// The step loop of a level: everything it calls is inlined into it, with the instruction set enabled.
#    define RZ_TARGET_AVX2 __attribute__((target(RZ_TARGET_AVX2_NAMES), flatten, noinline))
#    define RZ_TARGET_AVX512 __attribute__((target(RZ_TARGET_AVX512_NAMES), flatten, noinline))
// A helper written with the level's intrinsics, inlined by the flattened loop.
#    define RZ_LANE_AVX2 inline __attribute__((target(RZ_TARGET_AVX2_NAMES)))
#    define RZ_LANE_AVX512 inline __attribute__((target(RZ_TARGET_AVX512_NAMES)))
#    include <immintrin.h>
#  else
#    define RZ_COEFF_WIDE_LANES 0
#  endif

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

// Entries first, first + 1 in lanes 0, 1 and second, second + 1 in lanes 2, 3: two 8-byte loads. The
// entries lie in [0, 2047]; as unsigned numbers they index without a sign extension.
RZ_LANE_INLINE __m128 TablePairs(const float* table, uint32_t first, uint32_t second) {
    return _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(table + first))),
                        reinterpret_cast<const __m64*>(table + second));
}

// The entries of N lanes stored to `e`, to be read back one by one as addresses. The array is volatile
// so that the compiler keeps the store and the loads rather than taking each entry out of the vector
// register (a transfer to a general register per lane): for eight lanes one store and eight loads
// measured 7 % faster over the designs; for four lanes the two ways measured the same.
template <class Entries, int N>
RZ_LANE_INLINE void EntriesInMemory(const Entries& entry, volatile uint32_t (&e)[N]) {
    static_assert(sizeof(Entries) == sizeof e, "one entry per lane");
    *reinterpret_cast<volatile Entries*>(e) = entry;
}

// Loads, stores and table reads of N lanes: lane by lane in the compiler's generic vectors, which for
// two lanes is what SSE2 offers anyway.
template <int N>
struct LaneOps {
    using Lanes = DoubleLanes<N>;
    using Vector = typename Lanes::Vector;
    using Entries = typename Lanes::Entries;
    using Floats = typename Lanes::Floats;

    // Samples [0, N) of a float buffer, each converted to double.
    RZ_LANE_INLINE static void Load(const float* samples, Lanes& lanes) {
        Floats floats;
        std::memcpy(&floats, samples, sizeof floats);
        lanes.v = __builtin_convertvector(floats, Vector);
    }
    // Each lane rounded to float (in the present rounding mode) into samples [0, N).
    RZ_LANE_INLINE static void Store(float* samples, const Lanes& lanes) {
        const Floats floats = __builtin_convertvector(lanes.v, Floats);
        std::memcpy(samples, &floats, sizeof floats);
    }
    // A position held within [0, kLastPosition] (a NaN reads 0, as in TablePoint) and split into its
    // entry, truncated, and the fraction left.
    RZ_LANE_INLINE static void Split(const Vector& position, Entries& entry, Vector& fraction) {
        const Vector zero{};
        const Vector last = Splat<Lanes>(kLastPosition).v;
        const Vector positive = position > zero ? position : zero;  // NaN fails the comparison
        const Vector w = positive < last ? positive : last;
        entry = __builtin_convertvector(w, Entries);
        fraction = w - __builtin_convertvector(entry, Vector);
    }
    // table[entry] + fraction · (table[entry + 1] − table[entry]) in each lane, as TablePoint reads it.
    RZ_LANE_INLINE static void Read(const float* table, const Entries& entry, const Vector& fraction, Lanes& value) {
        Vector low, high;
        for (int32_t k = 0; k < N; ++k) {
            low[k] = table[entry[k]];
            high[k] = table[entry[k] + 1];
        }
        value.v = low + fraction * (high - low);
    }
};

#  if RZ_COEFF_WIDE_LANES
// Four lanes in AVX2. An entry and the next one are read together by one 8-byte load (TablePairs), and
// two shuffles part the pairs into the lows and the highs. The processor's gather instructions measured
// slower than these loads: Notch 2 and Allpass took twice as long with a 64-bit gather per table.
template <>
struct LaneOps<4> {
    using Lanes = DoubleLanes<4>;
    using Vector = Lanes::Vector;
    using Entries = Lanes::Entries;

    RZ_LANE_AVX2 static void Load(const float* samples, Lanes& lanes) {
        lanes.v = reinterpret_cast<Vector>(_mm256_cvtps_pd(_mm_loadu_ps(samples)));
    }
    RZ_LANE_AVX2 static void Store(float* samples, const Lanes& lanes) {
        _mm_storeu_ps(samples, _mm256_cvtpd_ps(reinterpret_cast<__m256d>(lanes.v)));
    }
    // maxpd answers its second operand unless the first is greater, and minpd unless the first is less:
    // the comparisons of the generic Split, NaN and signed zeros included.
    RZ_LANE_AVX2 static void Split(const Vector& position, Entries& entry, Vector& fraction) {
        const __m256d positive = _mm256_max_pd(reinterpret_cast<__m256d>(position), _mm256_setzero_pd());
        const __m256d w = _mm256_min_pd(positive, _mm256_set1_pd(kLastPosition));
        const __m128i truncated = _mm256_cvttpd_epi32(w);
        entry = reinterpret_cast<Entries>(truncated);
        fraction = reinterpret_cast<Vector>(_mm256_sub_pd(w, _mm256_cvtepi32_pd(truncated)));
    }
    RZ_LANE_AVX2 static void Read(const float* table, const Entries& entry, const Vector& fraction, Lanes& value) {
        const __m128 pairs01 = TablePairs(table, entry[0], entry[1]);
        const __m128 pairs23 = TablePairs(table, entry[2], entry[3]);
        const Vector low = reinterpret_cast<Vector>(_mm256_cvtps_pd(_mm_shuffle_ps(pairs01, pairs23, 0x88)));
        const Vector high = reinterpret_cast<Vector>(_mm256_cvtps_pd(_mm_shuffle_ps(pairs01, pairs23, 0xdd)));
        value.v = low + fraction * (high - low);
    }
};

// Eight lanes in AVX-512, the same way, with the pairs of lanes 4 to 7 in the upper halves. GCC 12's
// AVX-512 intrinsics give their unmasked forms an undefined pass-through operand (a variable initialised
// with itself), which its uninitialised-use checks report wherever they are inlined; nothing reads it.
#    pragma GCC diagnostic push
#    pragma GCC diagnostic ignored "-Wuninitialized"
#    pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <>
struct LaneOps<8> {
    using Lanes = DoubleLanes<8>;
    using Vector = Lanes::Vector;
    using Entries = Lanes::Entries;

    RZ_LANE_AVX512 static void Load(const float* samples, Lanes& lanes) {
        lanes.v = reinterpret_cast<Vector>(_mm512_cvtps_pd(_mm256_loadu_ps(samples)));
    }
    RZ_LANE_AVX512 static void Store(float* samples, const Lanes& lanes) {
        _mm256_storeu_ps(samples, _mm512_cvtpd_ps(reinterpret_cast<__m512d>(lanes.v)));
    }
    RZ_LANE_AVX512 static void Split(const Vector& position, Entries& entry, Vector& fraction) {
        const __m512d positive = _mm512_max_pd(reinterpret_cast<__m512d>(position), _mm512_setzero_pd());
        const __m512d w = _mm512_min_pd(positive, _mm512_set1_pd(kLastPosition));
        const __m256i truncated = _mm512_cvttpd_epi32(w);
        entry = reinterpret_cast<Entries>(truncated);
        fraction = reinterpret_cast<Vector>(_mm512_sub_pd(w, _mm512_cvtepi32_pd(truncated)));
    }
    RZ_LANE_AVX512 static void Read(const float* table, const Entries& entry, const Vector& fraction, Lanes& value) {
        alignas(32) volatile uint32_t e[8];
        EntriesInMemory(entry, e);
        const __m256 pairs0145 = _mm256_set_m128(TablePairs(table, e[4], e[5]), TablePairs(table, e[0], e[1]));
        const __m256 pairs2367 = _mm256_set_m128(TablePairs(table, e[6], e[7]), TablePairs(table, e[2], e[3]));
        const Vector low = reinterpret_cast<Vector>(_mm512_cvtps_pd(_mm256_shuffle_ps(pairs0145, pairs2367, 0x88)));
        const Vector high = reinterpret_cast<Vector>(_mm512_cvtps_pd(_mm256_shuffle_ps(pairs0145, pairs2367, 0xdd)));
        value.v = low + fraction * (high - low);
    }
};
#    pragma GCC diagnostic pop
#  endif

template <int N>
RZ_LANE_INLINE DoubleLanes<N> LoadLanes(const float* samples) {
    DoubleLanes<N> lanes;
    LaneOps<N>::Load(samples, lanes);
    return lanes;
}

template <int N>
RZ_LANE_INLINE void StoreLanes(float* samples, const DoubleLanes<N>& lanes) {
    LaneOps<N>::Store(samples, lanes);
}

// N positions at once, lane by lane as TablePoint.
template <int N>
class TablePoints {
public:
    using Value = DoubleLanes<N>;

    RZ_LANE_INLINE TablePoints(const FrequencyAxis& axis, const Value& position) : m_axis(axis) {
        LaneOps<N>::Split(position.v, m_entry, m_fraction);
    }

    RZ_LANE_INLINE Value Tan() const { return At(m_axis.tan); }
    RZ_LANE_INLINE Value Cot() const { return At(m_axis.cot); }
    RZ_LANE_INLINE Value Sin() const { return At(m_axis.sin); }
    RZ_LANE_INLINE Value Cos() const { return At(m_axis.cos); }

private:
    RZ_LANE_INLINE Value At(const float* table) const {
        Value value;
        LaneOps<N>::Read(table, m_entry, m_fraction, value);
        return value;
    }

    const FrequencyAxis& m_axis;
    typename Value::Entries m_entry;
    typename Value::Vector m_fraction;
};

#else
#  define RZ_COEFF_LANE_VECTORS 0
#  define RZ_COEFF_WIDE_LANES 0
#endif
