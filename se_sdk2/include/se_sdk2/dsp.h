/// @file
/// Small signal helpers that modules otherwise write by hand: values a host may send (NaN, infinities,
/// huge numbers) made safe, denormals flushed, an edge detector with hysteresis, and a one-pole
/// smoother set by a time constant.
///
/// Header-only and allocation-free; every call is a few arithmetic operations, meant for the inner loop
/// of a processing function. Sample values are the host's (1.0 = 10 V) unless a comment says volts.
#pragma once

#include <cmath>
#include <cstdint>

namespace se_sdk2 {
namespace dsp {

/// `value` limited to [low, high]; NaN (which compares false with everything) and anything else that is
/// not finite, however large, becomes `fallback`. A pin a validator or a faulty host drives with NaN or
/// 1e30 then still gives a value the module can compute with. `fallback` should lie in [low, high].
inline float ClampFinite(float value, float low, float high, float fallback) {
    if (!std::isfinite(value)) {
        return fallback;
    }
    return value < low ? low : (value > high ? high : value);
}

/// Zero for a denormal (a magnitude below the smallest normal float, about 1.2e-38), else the value.
/// Recursive filters decaying towards zero otherwise spend their tail in denormals, which are slow on
/// many processors and which a module's contract may promise never to put out.
inline float FlushDenormal(float value) { return std::fabs(value) < 1.17549435e-38f ? 0.0f : value; }

/// A rising and a falling edge of a gate or trigger input, with hysteresis (a Schmitt trigger): the
/// state turns high when the input reaches `high` and low again only when it falls to `low` or below,
/// so that noise around one threshold gives one edge, not many. Thresholds in sample values (0.1 =
/// 1 V); the defaults, 0.1 and 0.05, are the usual 1 V and 0.5 V of a gate. NaN never crosses a
/// threshold: the state holds.
class EdgeDetector {
public:
    enum class Edge : uint8_t { None, Rising, Falling };

    explicit EdgeDetector(float high = 0.1f, float low = 0.05f) : m_high(high), m_low(low) {}

    /// The next sample: which edge, if any, it makes.
    Edge Next(float input) {
        if (!m_state && input >= m_high) {
            m_state = true;
            return Edge::Rising;
        }
        if (m_state && input <= m_low) {
            m_state = false;
            return Edge::Falling;
        }
        return Edge::None;
    }
    /// True at a rising edge only: a trigger.
    bool Rises(float input) { return Next(input) == Edge::Rising; }
    bool High() const { return m_state; }
    void Reset(bool high = false) { m_state = high; }

private:
    float m_high;
    float m_low;
    bool m_state = false;
};

/// A one-pole low-pass for smoothing a control (a gain, a cutoff) so that its changes do not click:
/// y += k (x - y). The time constant is the time to cover 63 % of a step (1 - 1/e); a step is within
/// 0.1 % after about seven of them. Once within `settle` of the target the output takes the target
/// exactly (or once a step no longer moves it), so that it stops moving (a module can then report it settled and sleep)
/// and never decays through denormals.
class OnePole {
public:
    OnePole() = default;
    OnePole(float time_ms, float sample_rate) { SetTime(time_ms, sample_rate); }

    /// k = 1 - e^(-1 / (time · rate)); 0 ms (or less, or not finite) follows the input at once.
    void SetTime(float time_ms, float sample_rate) {
        const double samples = static_cast<double>(time_ms) * 0.001 * static_cast<double>(sample_rate);
        m_k = std::isfinite(samples) && samples > 0.0 ? static_cast<float>(1.0 - std::exp(-1.0 / samples)) : 1.0f;
    }
    /// Closeness at which the output takes the target (sample values; default 1e-6, 10 µV).
    void SetSettle(float settle) { m_settle = settle; }
    void Reset(float value) { m_y = value; }

    /// The coefficient itself (0 to 1), for a smoother whose speed changes sample by sample (a filter
    /// whose cutoff streams).
    void SetCoefficient(float k) { m_k = k; }

    /// The next output towards `target`. Near the target a small coefficient's step can round to no
    /// step at all in float; the output then takes the target rather than stalling short of it.
    float Next(float target) {
        const float y = m_y + m_k * (target - m_y);
        m_y = std::fabs(target - y) <= m_settle || y == m_y ? target : y;
        return m_y;
    }
    float Value() const { return m_y; }
    /// Whether the output equals `target` (it has settled there).
    bool Settled(float target) const { return m_y == target; }
    float Coefficient() const { return m_k; }

private:
    float m_k = 1.0f;
    float m_y = 0.0f;
    float m_settle = 1e-6f;
};

}  // namespace dsp
}  // namespace se_sdk2
