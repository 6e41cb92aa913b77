// Fingerprints of everything the processing paths produce, to prove that a speed change left every
// result bit-identical. Each scenario runs a plug-in in the reference host through many settings and
// hostile inputs, with events that split blocks at odd places, and hashes (FNV-1a, 64 bits) the bits of
// every output sample, every status report and MIDI message with its clock, and every processing call
// and event delivery with its offset and length. One line per group of scenarios:
//
//   se_bit_exact [--plugins DIR]               prints the fingerprints (of the plug-ins in DIR)
//   se_bit_exact [--plugins DIR] --write FILE  writes them to FILE
//   se_bit_exact [--plugins DIR] --check FILE  compares with FILE; exit status 1 and the differing
//                                              groups on a mismatch
//
// The coefficient generator's tables come from the platform's math library, so fingerprints compare
// only with fingerprints made on the same machine; bit_exact.sh compares the working tree with a
// reference revision that way.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RZ_BiQuad_Filter_Coeff/Pins.h"
#include "RZ_Glide/Pins.h"
#include "sehost/host.h"
#if __has_include("sehost/patch_checks.h")
#  include "sehost/patch_checks.h"
#endif

namespace {

// The host's log of processing calls and event deliveries, which the fingerprint hashes. bit_exact.sh
// builds this file against older revisions too, whose Patch held the log itself rather than behind
// Patch::checks().
template <class P>
auto Checks(P& patch, int) -> decltype(patch.checks()) {
    return patch.checks();
}
template <class P>
P& Checks(P& patch, long) {
    return patch;
}

std::string g_plugin_dir = SE_PLUGIN_DIR;

std::shared_ptr<sehost::PluginLibrary> Plugin(const char* name) {
    static std::map<std::string, std::shared_ptr<sehost::PluginLibrary>> loaded;
    auto& library = loaded[name];
    if (!library) {
        library = sehost::PluginLibrary::Load(g_plugin_dir + "/" + name + ".sem");
    }
    return library;
}

class Fingerprint {
public:
    void Bytes(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            m_hash = (m_hash ^ p[i]) * 0x100000001B3ull;
        }
    }
    template <class T>
    void Value(const T& value) {
        Bytes(&value, sizeof value);
    }
    // Sample values bit for bit, except that every NaN counts as the same value: which NaN an
    // operation on NaNs answers (sign, payload) follows the order of the operands in the instruction,
    // which the compiler chooses freely, and means nothing to a reader of the output.
    void Samples(const std::vector<float>& samples) {
        Value(samples.size());
        for (float sample : samples) {
            Value(std::isnan(sample) ? std::numeric_limits<float>::quiet_NaN() : sample);
        }
    }
    uint64_t hash() const { return m_hash; }

private:
    uint64_t m_hash = 0xCBF29CE484222325ull;
};

// What the host saw an instance do: its processing calls and event deliveries, and what its outputs
// reported and sent.
void Record(Fingerprint& f, const sehost::Patch& patch, int id) {
    for (const auto& a : Checks(patch, 0).activity(id)) {
        f.Value(static_cast<int>(a.kind));
        f.Value(a.clock);
        f.Value(a.buffer_offset);
        f.Value(a.sample_frames);
        f.Value(a.event.event_type);
        f.Value(a.event.int_value1);
        f.Value(a.event.int_value2);
    }
    const sehost::ModuleInfo& info = patch.info(id);
    for (const sehost::PinInfo& pin : info.pins) {
        if (!pin.is_output() || pin.audio_index < 0) {
            continue;
        }
        if (pin.datatype == DT_FSAMPLE) {
            f.Samples(patch.audio_output(id, pin.index));
        }
        for (const sehost::StatusReport& s : patch.status_reports(id, pin.index)) {
            f.Value(s.clock);
            f.Value(s.state);
        }
        for (const sehost::MidiMessage& m : patch.midi_output(id, pin.index)) {
            f.Value(m.clock);
            f.Value(m.message);
        }
    }
    f.Value(patch.sleeping(id));
    f.Value(patch.faults().size());
}

// A deterministic value in [low, high) for a clock and a seed, with an occasional NaN or infinity when
// `hostile` is set.
float Noise(uint64_t clock, uint64_t seed, float low, float high, bool hostile) {
    uint64_t z = clock * 0x9E3779B97F4A7C15ull + seed * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    if (hostile) {
        if (z % 997 == 0) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (z % 991 == 0) {
            return (z & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        }
    }
    const double unit = static_cast<double>(z >> 11) / 9007199254740992.0;
    return static_cast<float>(low + (high - low) * unit);
}

// A signal that wanders smoothly (a modulation) with noise on top.
sehost::SignalFn Wander(uint64_t seed, float low, float high, bool hostile) {
    return [=](uint64_t clock) {
        const double phase = 6.283185307179586 * static_cast<double>(clock) / (97.0 + static_cast<double>(seed % 300));
        const float base = static_cast<float>(0.5 * (low + high) + 0.45 * (high - low) * std::sin(phase));
        return base + 0.05f * Noise(clock, seed, low, high, hostile);
    };
}

// ---- coefficient generator ------------------------------------------------------------------------

namespace coeff {

using namespace biquad_pins;

// Which inputs stream: bit 0 "Pitch/Freq", bit 1 "Res/Q 0:10", bit 2 "Gain 0:10".
void Scenario(Fingerprint& f, float rate, int32_t block, int type, int mode, int quality, int to_engine, int streams,
              int balance) {
    sehost::Patch patch;
    Checks(patch, 0).set_record_calls(true);
    const int id = patch.add(Plugin("RZ_BiQuad_Filter_Coeff"), 0);
    const uint64_t seed = static_cast<uint64_t>(type * 1000 + mode * 100 + streams * 10 + quality);
    const float pitch_high = mode == 0 ? 1.4f : (mode == 1 ? 2.5f : 2500.0f);
    if (streams & 1) {
        patch.stream_audio(id, kPitch, Wander(seed, -0.3f, pitch_high, true));
    } else {
        patch.set_audio(id, kPitch, 0.3f * pitch_high);
    }
    if (streams & 2) {
        patch.stream_audio(id, kRes, Wander(seed + 1, -0.2f, 1.2f, true));
    } else {
        patch.set_audio(id, kRes, 0.35f);
    }
    if (streams & 4) {
        patch.stream_audio(id, kGain, Wander(seed + 2, -0.1f, 1.1f, true));
    } else {
        patch.set_audio(id, kGain, 0.8f);
    }
    patch.set_value(id, kFilterType, type);
    patch.set_value(id, kFreqMode, mode);
    patch.set_value(id, kQuality, quality);
    patch.set_value(id, kToEngine, to_engine);
    patch.set_value(id, kCascade, balance ? 7 : 2);
    patch.set_value(id, kResBalancing, balance);
    patch.start(rate, block);
    patch.run(37);
    // Events that split blocks at odd places, and changes of every kind mid-run.
    patch.set_value(id, kCascade, balance ? 3 : 0, 101);
    patch.set_audio(id, kPitch, 0.11f * pitch_high, 233);
    patch.set_value(id, kQuality, 1 - quality, 301);
    patch.set_value(id, kQuality, quality, 302);
    patch.set_audio(id, kRes, 0.9f, 415);
    patch.set_value(id, kActive, 0, 520);
    patch.set_value(id, kActive, 1, 521);
    patch.set_value(id, kFreqMode, (mode + 1) % 3, 640);
    patch.set_value(id, kFreqMode, mode, 700);
    if (streams & 1) {
        patch.stream_audio(id, kPitch, Wander(seed + 3, -2.0f, 1.3f * pitch_high, true), 777);
    }
    patch.run(1100);
    patch.set_value(id, kFilterType, (type + 5) % 18);
    patch.run(3 * static_cast<uint64_t>(block) + 5);
    Record(f, patch, id);
    f.Value(patch.value(id, 11));
}

}  // namespace coeff

// ---- glide ----------------------------------------------------------------------------------------

namespace glide {

using namespace glide_pins;

// times: 0 defaults, 1 zero, 2 negative, 3 NaN, 4 streaming, 5 long.
void SetTimes(sehost::Patch& patch, int id, int times) {
    switch (times) {
        case 1:
            patch.set_audio(id, kRise, 0.0f);
            patch.set_audio(id, kFall, 0.0f);
            break;
        case 2:
            patch.set_audio(id, kRise, -0.3f);
            patch.set_audio(id, kFall, -0.01f);
            break;
        case 3:
            patch.set_audio(id, kRise, std::numeric_limits<float>::quiet_NaN());
            patch.set_audio(id, kFall, 0.2f);
            break;
        case 4:
            patch.stream_audio(id, kRise, Wander(11, 0.0f, 2.0f, false));
            patch.stream_audio(id, kFall, Wander(12, 0.0f, 3.0f, false));
            break;
        case 5:
            patch.set_audio(id, kRise, 30.0f);
            patch.set_audio(id, kFall, 70.0f);
            break;
        default:
            break;
    }
}

void Scenario(Fingerprint& f, int system, int linear_mode, int output_mode, int off_mode, int reset_mode,
              bool streaming, int times) {
    sehost::Patch patch;
    Checks(patch, 0).set_record_calls(true);
    const int id = patch.add(Plugin("RZ_Glide"), 0);
    patch.set_value(id, kGlideSystem, system);
    patch.set_value(id, kLinearMode, linear_mode);
    patch.set_value(id, kOutputMode, output_mode);
    patch.set_value(id, kOffMode, off_mode);
    patch.set_value(id, kResetMode, reset_mode);
    SetTimes(patch, id, times);
    if (streaming) {
        patch.stream_audio(id, kInput, Wander(static_cast<uint64_t>(times) + 5, -0.8f, 0.8f, false));
    } else {
        patch.set_audio(id, kInput, 0.5f);
    }
    patch.start(44100.0f, 128);
    patch.run(150);
    patch.set_audio(id, kInput, -0.4f, 150);
    patch.set_audio(id, kResetLevel, 0.25f, 400);
    patch.set_audio(id, kInput, 0.0f, 650);
    patch.set_audio(id, kGate, 0.8f, 900);
    patch.set_audio(id, kGate, 0.0f, 905);
    patch.set_value(id, kGlideActive, 0, 1000);
    patch.set_audio(id, kInput, 0.7f, 1050);
    patch.set_value(id, kOffMode, 1 - off_mode, 1150);
    patch.set_audio(id, kResetLevel, -0.6f, 1200);
    patch.set_value(id, kGlideActive, 1, 1300);
    patch.set_audio(id, kInput, -0.9f, 1301);
    patch.set_value(id, kOutputMode, 1 - output_mode, 1700);
    if (streaming) {
        patch.stream_audio(id, kInput, Wander(99, -1.0f, 1.0f, false), 2100);
    }
    patch.set_audio(id, kInput, 0.3f, 3000);
    patch.run(6000);
    Record(f, patch, id);
}

}  // namespace glide

// ---- MIDI hold ------------------------------------------------------------------------------------

namespace midihold {

void Scenario(Fingerprint& f, int mode, uint64_t seed) {
    sehost::Patch patch;
    Checks(patch, 0).set_record_calls(true);
    const int id = patch.add(Plugin("kt_MidiHold"), 0);
    patch.set_value(id, 3, mode);
    patch.start(44100.0f, 64);
    static const uint32_t kStatuses[] = {0x90, 0x80, 0x91, 0x8F, 0xB0, 0xF0, 0xFE, 0xE3};
    for (uint64_t k = 0; k < 600; ++k) {
        const uint64_t z = static_cast<uint64_t>(Noise(k, seed, 0.0f, 16777216.0f, false));
        const uint32_t status = kStatuses[z % 8];
        const uint32_t note = static_cast<uint32_t>((z >> 3) % 140);  // a few above 127
        const uint32_t velocity = static_cast<uint32_t>((z >> 11) % 128);
        const int pin = ((z >> 18) % 5 == 0) ? 1 : 0;
        const uint64_t clock = patch.clock() + (z >> 20) % 3;
        patch.send_midi(id, pin, se_midi_pack(status, note, velocity), clock);
        if (k % 97 == 96) {
            patch.set_value(id, 3, (mode + static_cast<int>(k)) % 4, clock);
        }
        patch.run(1 + (z >> 22) % 5);
    }
    patch.run(64);
    Record(f, patch, id);
}

}  // namespace midihold

std::vector<std::pair<std::string, uint64_t>> Fingerprints() {
    std::vector<std::pair<std::string, uint64_t>> lines;
    static const char* const kModes[] = {"oct", "khz", "hz"};
    for (int type = 0; type < 18; ++type) {
        for (int mode = 0; mode < 3; ++mode) {
            Fingerprint f;
            for (int quality = 0; quality < 2; ++quality) {
                for (int to_engine = 0; to_engine < 2; ++to_engine) {
                    for (int streams : {0, 1, 2, 4, 7}) {
                        coeff::Scenario(f, 44100.0f, 256, type, mode, quality, to_engine, streams, streams & 1);
                        coeff::Scenario(f, 48000.0f, 100, type, mode, quality, to_engine, streams, 1 - (streams & 1));
                    }
                }
            }
            lines.emplace_back("coeff/type" + std::to_string(type) + "/" + kModes[mode], f.hash());
        }
    }
    for (int system = 0; system < 3; ++system) {
        for (int output_mode = 0; output_mode < 2; ++output_mode) {
            Fingerprint f;
            for (int linear_mode = 0; linear_mode < 2; ++linear_mode) {
                for (int off_mode = 0; off_mode < 2; ++off_mode) {
                    for (int reset_mode = 0; reset_mode < 4; ++reset_mode) {
                        for (bool streaming : {false, true}) {
                            for (int times = 0; times < 6; ++times) {
                                glide::Scenario(f, system, linear_mode, output_mode, off_mode, reset_mode, streaming,
                                                times);
                            }
                        }
                    }
                }
            }
            lines.emplace_back("glide/system" + std::to_string(system) + "/output" + std::to_string(output_mode),
                               f.hash());
        }
    }
    for (int mode = 0; mode < 4; ++mode) {
        Fingerprint f;
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            midihold::Scenario(f, mode, seed);
        }
        lines.emplace_back("midihold/mode" + std::to_string(mode), f.hash());
    }
    return lines;
}

std::string Format(const std::vector<std::pair<std::string, uint64_t>>& lines) {
    std::ostringstream out;
    for (const auto& line : lines) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(line.second));
        out << line.first << ' ' << hex << '\n';
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--plugins") == 0) {
        g_plugin_dir = argv[2];
        argc -= 2;
        argv += 2;
    }
    const std::string text = Format(Fingerprints());
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::ofstream(argv[2]) << text;
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        std::ifstream file(argv[2]);
        std::map<std::string, std::string> expected;
        std::string name, hash;
        while (file >> name >> hash) {
            expected[name] = hash;
        }
        if (expected.empty()) {
            std::cerr << "no fingerprints in " << argv[2] << "\n";
            return 1;
        }
        int differing = 0;
        std::istringstream actual(text);
        while (actual >> name >> hash) {
            if (expected[name] != hash) {
                std::cerr << name << ": " << hash << ", expected " << expected[name] << "\n";
                ++differing;
            }
        }
        std::cout << (differing == 0 ? "bit-exact" : "DIFFERENT") << "\n";
        return differing == 0 ? 0 : 1;
    }
    if (argc != 1) {
        std::cerr << "usage: se_bit_exact [--plugins DIR] [--write FILE | --check FILE]\n";
        return 2;
    }
    std::cout << text;
    return 0;
}
