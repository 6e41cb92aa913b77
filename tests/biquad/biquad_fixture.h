// One coefficient generator in a patch of its own, driven through the reference host, for the gtest
// suite and for the dump program that feeds the textbook comparison.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "RZ_BiQuad_Filter_Coeff/Pins.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace biquad_test {

using namespace biquad_pins;

// "Filter Type" entries.
enum Type : int {
    kOff = 0,
    kBypass = 1,
    kLpfA = 2,
    kLpfB = 3,
    kLpfC = 4,
    kLpfD = 5,
    kLpfE = 6,
    kHpfA = 7,
    kHpfB = 8,
    kHpfC = 9,
    kHpfD = 10,
    kHpfE = 11,
    kBpf = 12,
    kBpfPeak = 13,
    kNotch = 14,
    kNotch2 = 15,
    kParametric = 16,
    kAllpass = 17,
};

enum FreqMode : int { kOct = 0, kKhz = 1, kHz = 2 };
enum Quality : int { kRealtime = 0, kEconomy = 1 };
enum ToEngine : int { kEngineYes = 0, kEngineNo = 1 };
enum Balancing : int { kManual = 0, kAuto = 1 };

inline std::shared_ptr<sehost::PluginLibrary> Library() {
    static const std::shared_ptr<sehost::PluginLibrary> library =
        sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/RZ_BiQuad_Filter_Coeff.sem");
    return library;
}

// a0, a1, a2, b1, b2 of one output sample.
struct Coeffs {
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    bool operator==(const Coeffs& o) const {
        return a0 == o.a0 && a1 == o.a1 && a2 == o.a2 && b1 == o.b1 && b2 == o.b2;
    }
    bool operator!=(const Coeffs& o) const { return !(*this == o); }
    bool finite() const {
        return std::isfinite(a0) && std::isfinite(a1) && std::isfinite(a2) && std::isfinite(b1) && std::isfinite(b2);
    }
};

inline void PrintTo(const Coeffs& c, std::ostream* os) {
    *os << "{a0 " << c.a0 << ", a1 " << c.a1 << ", a2 " << c.a2 << ", b1 " << c.b1 << ", b2 " << c.b2 << "}";
}

// The pin values a generator starts with; the defaults are those of the pin table except the type,
// the pitch mode and the engine link.
struct Settings {
    int type = kLpfB;
    int freq_mode = kKhz;
    float pitch = 0.1f;  // 1.0 = 10 V
    float res = 0.0f;
    float gain = 0.5f;
    int quality = kRealtime;
    int to_engine = kEngineNo;
    int cascade = 0;  // stages − 1
    int balancing = kManual;
    int active = 1;
    float sample_rate = 44100.0f;
    int32_t block_size = 64;
};

class Generator {
public:
    explicit Generator(const Settings& s) {
        m_patch.checks().set_record_calls(true);  // the sleep and status tests read the host's log
        m_id = m_patch.add(Library(), 0);
        m_patch.set_value(m_id, kFilterType, s.type);
        m_patch.set_value(m_id, kFreqMode, s.freq_mode);
        m_patch.set_value(m_id, kQuality, s.quality);
        m_patch.set_value(m_id, kToEngine, s.to_engine);
        m_patch.set_value(m_id, kCascade, s.cascade);
        m_patch.set_value(m_id, kResBalancing, s.balancing);
        m_patch.set_value(m_id, kActive, s.active);
        m_patch.set_audio(m_id, kPitch, s.pitch);
        m_patch.set_audio(m_id, kRes, s.res);
        m_patch.set_audio(m_id, kGain, s.gain);
        m_patch.start(s.sample_rate, s.block_size);
    }

    sehost::Patch& patch() { return m_patch; }
    const sehost::Patch& patch() const { return m_patch; }
    int id() const { return m_id; }
    void run(uint64_t frames) { m_patch.run(frames); }

    // The coefficients written at one sample since start.
    Coeffs at(uint64_t sample) const {
        const auto out = [&](int pin) { return m_patch.audio_output(m_id, pin).at(sample); };
        return {out(kA0), out(kA1), out(kA2), out(kB1), out(kB2)};
    }

private:
    sehost::Patch m_patch;
    int m_id = -1;
};

// The coefficients of the first sample after start.
inline Coeffs Measure(const Settings& s) {
    Generator g(s);
    g.run(static_cast<uint64_t>(s.block_size));
    return g.at(0);
}

}  // namespace biquad_test
