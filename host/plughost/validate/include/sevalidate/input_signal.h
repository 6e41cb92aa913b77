// What the validator feeds an unwired audio input: a constant, or a stream that is a pure function of
// the sample index, so that a scenario replays bit for bit under any block size or call split.
#pragma once

#include <cstdint>

namespace sevalidate {

struct Signal {
    enum class Kind : uint8_t {
        Constant,  // `level` at every sample
        Sine,      // level + depth * sin(2π * sample * rate)
        Noise,     // level + depth * uniform noise in [-1, 1), from `seed`
        Hostile,   // values drawn from the hostile pool (NaN, infinities, denormals, huge ...), from `seed`
        Finite,    // the hostile pool without NaN and infinities, from `seed`
    };
    Kind kind = Kind::Constant;
    float level = 0.0f;
    float depth = 0.0f;
    double rate = 0.0;  // cycles per sample
    uint64_t seed = 0;

    static Signal Constant(float level) {
        Signal s;
        s.level = level;
        return s;
    }
    bool streaming() const { return kind != Kind::Constant; }
    // The sample at `sample` (counted from the start of the run, not the plug-in's clock).
    float At(uint64_t sample) const;
};

// A deterministic 64-bit mix, the source of every random choice the validator makes.
inline uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Seeded generator (splitmix64): cheap, portable, and identical on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next() { return Mix(m_state++); }
    // Uniform integer in [0, n).
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
    int64_t Between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo + 1)));
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    bool Chance(double p) { return Unit() < p; }

private:
    uint64_t m_state;
};

// A hostile sample value: NaN, infinities, the largest floats, denormals, signed zeros, huge and small
// magnitudes. With finite_only, NaN and infinities are left out.
float HostileFloat(Random& random, bool finite_only);

}  // namespace sevalidate
