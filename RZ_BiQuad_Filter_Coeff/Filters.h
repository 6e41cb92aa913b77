// The sixteen filter designs. Each is a struct with
//   Start Begin(res, balance)   terms computed once per processing call from "Res/Q 0:10" at the
//                               call's first sample and the resonance balance factor;
//   Compute(start, point, res, gain, store)
//                               one coefficient set from the table values at `point` and, for the
//                               designs that follow them per sample, "Res/Q 0:10" and "Gain 0:10" at
//                               the sample being computed, handed to store(a0, a1, a2, b1, b2):
//                               H(z) = (a0 + a1·z⁻¹ + a2·z⁻²) / (1 + b1·z⁻¹ + b2·z⁻²).
// Module::RunFilter supplies both (Filters.cpp) with a TablePoint, or with TablePoints for several
// consecutive samples at once; `point` may be any type that answers Tan(), Cot(), Sin() and Cos() and
// names its Value: double, or a vector of doubles with one lane per sample, in which case res and gain
// are lane vectors too and every lane takes exactly the operations of the one-sample evaluation.
// The set goes to `store` rather than being returned: a structure of five 32- or 64-byte lane vectors,
// laid out for the baseline instruction set, would be copied through the stack in 16-byte pieces inside
// the AVX2 and AVX-512 functions; five separate values stay in registers.
// Terms are computed in double precision; the terms that Start holds as float are rounded to 32 bits on
// purpose, as the designs are tuned with them.
//
// Table values at a point: K = tan θ, C = 1/tan θ, S = sin 2θ = sin ω0, Cs = cos 2θ = cos ω0, with θ
// the bilinear-transform angle π·f/fs. R is the resonance (0 to 1.0), rb the balance factor, G the gain.
#pragma once

#include <cmath>

#include "FrequencyTables.h"

namespace designs {

// 32-bit constants of the designs, used at their float values.
constexpr double k1_01 = 1.01f;
constexpr double k1_001 = 1.001f;
constexpr double k0_9 = 0.9f;
constexpr double k0_45 = 0.45f;
constexpr double k0_9999 = 0.9999f;
constexpr double k0_001 = 0.001f;

template <class T>
inline T Square(const T& x) {
    return x * x;
}

template <class Point>
using ValueOf = typename Point::Value;

struct NoStart {};

// Bilinear low-pass 1/(s² + d·s + 1), prewarped: C = cot θ maps the analog cutoff to 1. The damping
// d = 1.5·r falls as the resonance rises; the passband gain g = (r + 1)/2 falls with it.
struct LpfA {
    struct Start {
        float gain;
        float damping;
    };
    static Start Begin(float res, float balance) {
        const float r = static_cast<float>(k1_01 - static_cast<double>(res) * balance);
        return {static_cast<float>(0.5 * r + 0.5), static_cast<float>(1.5 * r)};
    }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const double d = s.damping;
        const T c = point.Cot();
        const T n = 1.0 / (1.0 + d * c + c * c);
        const T a = static_cast<double>(s.gain) * n;
        store(a, 2.0 * a, a, 2.0 * n * (1.0 - c * c), n * (1.0 - d * c + c * c));
    }
};

// As LpfA at unit passband gain, with damping 1.5·(1.001 − R·rb).
struct LpfB {
    struct Start {
        float damping;
    };
    static Start Begin(float res, float balance) {
        return {static_cast<float>(1.5 * (k1_001 - static_cast<double>(res) * balance))};
    }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const double d = s.damping;
        const T c = point.Cot();
        const T n = 1.0 / (1.0 + d * c + c * c);
        store(n, 2.0 * n, n, 2.0 * n * (1.0 - c * c), n * (1.0 - d * c + c * c));
    }
};

// Bilinear high-pass s²/(s² + d·s + 1) with LpfA's gain and damping; K = tan θ.
struct HpfA {
    using Start = LpfA::Start;
    static Start Begin(float res, float balance) { return LpfA::Begin(res, balance); }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const double d = s.damping;
        const T k = point.Tan();
        const T n = 1.0 / (1.0 + d * k + k * k);
        const T a = static_cast<double>(s.gain) * n;
        store(a, -2.0 * a, a, 2.0 * n * (k * k - 1.0), n * (1.0 - d * k + k * k));
    }
};

// Bilinear high-pass at unit gain, with damping 1.5·(1.01 − R·rb) (not LpfB's 1.001).
struct HpfB {
    using Start = LpfB::Start;
    static Start Begin(float res, float balance) {
        return {static_cast<float>(1.5 * (k1_01 - static_cast<double>(res) * balance))};
    }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const double d = s.damping;
        const T k = point.Tan();
        const T n = 1.0 / (1.0 + d * k + k * k);
        store(n, -2.0 * n, n, 2.0 * n * (k * k - 1.0), n * (1.0 - d * k + k * k));
    }
};

// Bilinear low-pass 1/(s² + s/q + 1) written on K = tan θ, with the quality factor q growing with the
// fourth power of 0.9 + R·rb².
struct LpfC {
    struct Start {
        float q;
    };
    static Start Begin(float res, float balance) {
        const float u = static_cast<float>(static_cast<double>(res) * balance * balance);
        const double squared = Square(k0_9 + u);
        return {static_cast<float>(Square(squared))};
    }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const double q = s.q;
        const T k = point.Tan();
        const T k2 = k * k;
        const T n = 1.0 / (1.0 + k2 + k / q);
        const T a = k2 * n;
        store(a, 2.0 * a, a, 2.0 * a - 2.0 * n, n * (1.0 + k2 - k / q));
    }
};

// LpfC with q = (0.45 + u)⁸, u = (R − 0.5)·rb² + 0.5: heavily overdamped at R = 0.
struct LpfD : LpfC {
    static Start Begin(float res, float balance) {
        const float u = static_cast<float>((static_cast<double>(res) - 0.5) * balance * balance + 0.5);
        const double squared = Square(k0_45 + u);
        return {static_cast<float>(Square(Square(squared)))};
    }
};

// Bilinear high-pass s²/(s² + s/q + 1) written on C = 1/tan θ, with LpfC's q.
struct HpfC {
    using Start = LpfC::Start;
    static Start Begin(float res, float balance) { return LpfC::Begin(res, balance); }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const double q = s.q;
        const T c = point.Cot();
        const T c2 = c * c;
        const T n = 1.0 / (1.0 + c2 + c / q);
        const T a = c2 * n;
        store(a, -2.0 * a, a, 2.0 * n - 2.0 * a, n * (1.0 + c2 - c / q));
    }
};

// HpfC with LpfD's q.
struct HpfD : HpfC {
    static Start Begin(float res, float balance) { return LpfD::Begin(res, balance); }
};

// The cookbook's low-pass and high-pass share α = S / 2Q with 2Q = (1 + R²·rb²)⁸; m = 1/2Q.
struct CookbookStart {
    float m;
};
inline CookbookStart CookbookBegin(float res, float balance) {
    const float u = static_cast<float>(static_cast<double>(res) * res * balance * balance);
    const double squared = Square(1.0 + u);
    return {static_cast<float>(1.0 / Square(Square(squared)))};
}

// Audio-EQ cookbook low-pass, normalised by its a0.
struct LpfE {
    using Start = CookbookStart;
    static Start Begin(float res, float balance) { return CookbookBegin(res, balance); }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T cs = point.Cos();
        const T alpha = point.Sin() * static_cast<double>(s.m);
        const T h = 0.5 / (1.0 + alpha);
        const T a = (1.0 - cs) * h;
        store(a, 2.0 * h * (1.0 - cs), a, -2.0 * cs * 2.0 * h, (1.0 - alpha) * 2.0 * h);
    }
};

// Audio-EQ cookbook high-pass, normalised by its a0, with the numerator's sign inverted.
struct HpfE {
    using Start = CookbookStart;
    static Start Begin(float res, float balance) { return CookbookBegin(res, balance); }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T cs = point.Cos();
        const T alpha = point.Sin() * static_cast<double>(s.m);
        const T h = 0.5 / (1.0 + alpha);
        const T a = -(1.0 + cs) * h;
        store(a, 2.0 * h * (1.0 + cs), a, -2.0 * cs * 2.0 * h, (1.0 - alpha) * 2.0 * h);
    }
};

// Poles at radius r = 1 − (1 − R)² and angle ±ω0, zeros at ±√r, input gain (1 − R)². R per set.
struct Bpf {
    using Start = NoStart;
    static Start Begin(float, float) { return {}; }
    template <class Point, class Store>
    static void Compute(const Start&, const Point& point, const ValueOf<Point>& res, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T r = 1.0 - Square(1.0 - res);
        store(1.0 - r, T{}, -r * (1.0 - r), -2.0 * r * point.Cos(), r * r);
    }
};

// As Bpf with the resonance scaled by rb and the numerator by s = 1 − R·rb instead of s².
struct BpfPeak {
    struct Start {
        float balance;
    };
    static Start Begin(float, float balance) { return {balance}; }
    template <class Point, class Store>
    static void Compute(const Start& st, const Point& point, const ValueOf<Point>& res, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T s = 1.0 - res * static_cast<double>(st.balance);
        const T r = 1.0 - s * s;
        store(s, T{}, -r * s, -2.0 * r * point.Cos(), r * r);
    }
};

// Zeros on the unit circle at ±ω0, poles at radius r = 0.9999 − R on the same angle; the numerator is
// scaled by g = (1 − r)²/(|k| + 2) + r. R per set.
struct Notch {
    using Start = NoStart;
    static Start Begin(float, float) { return {}; }
    template <class Point, class Store>
    static void Compute(const Start&, const Point& point, const ValueOf<Point>& res, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T r = k0_9999 - res;
        const T k = -2.0 * point.Cos();
        const T g = Square(1.0 - r) / (Abs(k) + 2.0) + r;
        store(g, g * k, g, k * r, r * r);
    }
};

// Audio-EQ cookbook notch, normalised by its a0, with 2Q = (2·(1 − R))⁶ + 0.001 taken once per call.
struct Notch2 {
    struct Start {
        double m;  // 1/2Q, kept in double precision
    };
    static Start Begin(float res, float) {
        const double x = 2.0 * (1.0 - static_cast<double>(res));
        return {1.0 / (Square(Square(x) * x) + k0_001)};
    }
    template <class Point, class Store>
    static void Compute(const Start& s, const Point& point, const ValueOf<Point>&, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T alpha = point.Sin() * static_cast<double>(s.m);
        const T n = 1.0 / (1.0 + alpha);
        const T a1 = -2.0 * point.Cos() * n;
        store(n, a1, n, a1, (1.0 - alpha) * n);
    }
};

// Bilinear peaking section (s² + (G/q)·s + 1) / (s² + ((1.001 − G)/q)·s + 1) on K = tan θ, with
// q = 10·(R⁴ + 0.001): centre gain G/(1.001 − G), unity at G = 0.5. R and G per set.
struct Parametric {
    using Start = NoStart;
    static Start Begin(float, float) { return {}; }
    template <class Point, class Store>
    static void Compute(const Start&, const Point& point, const ValueOf<Point>& res, const ValueOf<Point>& gain,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T q = 10.0 * (Square(Square(res)) + k0_001);
        const T k = point.Tan();
        const T k2 = k * k;
        const T v = k / q;
        const T peak = gain * v;
        const T damping = (k1_001 - gain) * v;
        const T dn = 1.0 + damping + k2;
        const T a1 = 2.0 * (k2 - 1.0) / dn;
        store((1.0 + k2 + peak) / dn, a1, (1.0 + k2 - peak) / dn, a1, (1.0 + k2 - damping) / dn);
    }
};

// Audio-EQ cookbook all-pass, normalised by its a0, with 2Q = 2·(1 − R) + 0.001. R per set.
struct Allpass {
    using Start = NoStart;
    static Start Begin(float, float) { return {}; }
    template <class Point, class Store>
    static void Compute(const Start&, const Point& point, const ValueOf<Point>& res, const ValueOf<Point>&,
                        Store&& store) {
        using T = ValueOf<Point>;
        const T alpha = point.Sin() / (2.0 * (1.0 - res) + k0_001);
        const T n = 1.0 / (1.0 + alpha);
        const T a0 = (1.0 - alpha) * n;
        const T a1 = -2.0 * point.Cos() * n;
        store(a0, a1, Splat<T>(1.0), a1, a0);
    }
};

}  // namespace designs
