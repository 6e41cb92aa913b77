// Instances per core: what one instance of each module costs per block in a patch of the reference
// host at 48 kHz with 64-sample blocks, from which the tables derive how many instances one core runs in
// real time (a 64-sample block lasts 1333 µs at 48 kHz). The patch holds kInstances instances of one
// module, so that the host's per-block work is shared out as it would be in a full patch; the time of a
// block is divided by kInstances. Inputs that stream are computed by the host per sample, as an upstream
// module would write them.
//
//   instances/glide_streaming        Non-Linear glide chasing a streaming input (rise 0.5 ms, fall 1 ms)
//   instances/coeff_per_sample       LPF B, Realtime, "Pitch/Freq" streaming in Khz mode
//   instances/coeff_economy          the same in Economy (engine link "Yes": element 0 only)
//   instances/midihold_note_per_block four notes held; a gate Note On or Off every block sends them
//   instances/glide_sleeping         a glide that has settled on a static input and sleeps
//
// As in bench_host.cpp, a fresh patch is built every kBlocksPerPatch blocks outside the timing: the host
// records every output sample since start() in a growing vector.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "direct_module.h"
#include "sehost/host.h"

namespace bench {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int32_t kBlock = 64;
constexpr int kInstances = 32;
constexpr int64_t kBlocksPerPatch = 256;

// A slow sine (period 300 samples) of a modulation source, read from a table so that the signal costs
// the host no more than an upstream module's buffer would.
sehost::SignalFn Modulation(float centre, float depth) {
    constexpr uint64_t kPeriod = 300;
    auto table = std::make_shared<std::vector<float>>(kPeriod);
    Sine(table->data(), static_cast<int32_t>(kPeriod), centre, depth, static_cast<float>(kPeriod));
    return [table](uint64_t clock) { return (*table)[clock % kPeriod]; };
}

struct Scenario {
    const char* plugin;
    // Sets up one instance before start().
    std::function<void(sehost::Patch&, int id)> setup;
    // Queues what one instance receives in the block starting at `clock` (may be empty).
    std::function<void(sehost::Patch&, int id, uint64_t clock, int64_t block)> per_block;
    bool must_sleep = false;
    // Queues what one instance receives at the start (after start()), if anything.
    std::function<void(sehost::Patch&, int id)> after_start = nullptr;
};

class InstanceRig {
public:
    InstanceRig(benchmark::State& state, const Scenario& scenario) : m_state(state), m_scenario(scenario) { Build(); }

    void Block() {
        if (++m_blocks == kBlocksPerPatch) {
            m_state.PauseTiming();
            PauseAllocationCount();
            Build();
            ResumeAllocationCount();
            m_state.ResumeTiming();
        }
        if (m_scenario.per_block) {
            const uint64_t clock = m_patch->clock();
            for (int id : m_ids) {
                m_scenario.per_block(*m_patch, id, clock, m_total_blocks);
            }
        }
        ++m_total_blocks;
        m_patch->run(kBlock);
    }

    bool all_sleeping() const {
        for (int id : m_ids) {
            if (!m_patch->sleeping(id)) {
                return false;
            }
        }
        return true;
    }

private:
    void Build() {
        m_blocks = 0;
        m_patch.reset();
        m_patch = std::make_unique<sehost::Patch>();
        m_ids.clear();
        for (int k = 0; k < kInstances; ++k) {
            const int id = m_patch->add(LoadPlugin(m_scenario.plugin), 0);
            m_scenario.setup(*m_patch, id);
            m_ids.push_back(id);
        }
        m_patch->start(kSampleRate, kBlock);
        if (m_scenario.after_start) {
            for (int id : m_ids) {
                m_scenario.after_start(*m_patch, id);
            }
        }
        for (int k = 0; k < 8; ++k) {
            Block();
        }
        m_blocks = 0;
    }

    benchmark::State& m_state;
    const Scenario& m_scenario;
    std::unique_ptr<sehost::Patch> m_patch;
    std::vector<int> m_ids;
    int64_t m_blocks = 0;
    int64_t m_total_blocks = 0;
};

void Instances(benchmark::State& state, const std::string& name, const Scenario& scenario) {
    InstanceRig rig(state, scenario);
    if (scenario.must_sleep && !rig.all_sleeping()) {
        state.SkipWithError("the instances did not settle and sleep");
        return;
    }
    // frames: instances per block, so that the table's time per unit is the time of one instance-block.
    TimedLoop(state, name, kInstances, false, [&] { rig.Block(); });
}

namespace glide {
enum Pin : int { kInput = 0, kRise = 2, kFall = 3, kGlideSystem = 4 };
}
namespace coeff {
enum Pin : int { kPitch = 0, kRes = 1, kGain = 2, kFilterType = 3, kQuality = 4, kFreqMode = 12 };
constexpr double kLpfB = 3;
constexpr double kKhz = 1;
}  // namespace coeff
namespace midihold {
enum Pin : int { kNotesIn = 0, kGateIn = 1 };
}

const Scenario kGlideStreaming{"RZ_Glide",
                               [](sehost::Patch& p, int id) {
                                   p.set_value(id, glide::kGlideSystem, 0.0);  // Non-Linear
                                   p.set_audio(id, glide::kRise, 0.05f);
                                   p.set_audio(id, glide::kFall, 0.1f);
                                   p.stream_audio(id, glide::kInput, Modulation(0.5f, 0.3f));
                               },
                               nullptr};

const Scenario kGlideSleeping{"RZ_Glide",
                              // Defaults (Linear Time, 1 ms): the output reaches the static input within the first
                              // block, settles, and sleeps from the block after.
                              [](sehost::Patch& p, int id) { p.set_audio(id, glide::kInput, 0.5f); }, nullptr, true};

void CoefficientSetup(sehost::Patch& p, int id, double quality) {
    p.set_value(id, coeff::kFilterType, coeff::kLpfB);
    p.set_value(id, coeff::kFreqMode, coeff::kKhz);
    p.set_value(id, coeff::kQuality, quality);
    p.set_audio(id, coeff::kRes, 0.5f);
    p.set_audio(id, coeff::kGain, 0.5f);
    p.stream_audio(id, coeff::kPitch, Modulation(0.2f, 0.15f));  // 500 Hz to 3.5 kHz
}

const Scenario kCoeffPerSample{"RZ_BiQuad_Filter_Coeff", [](sehost::Patch& p, int id) { CoefficientSetup(p, id, 0.0); },
                               nullptr};
const Scenario kCoeffEconomy{"RZ_BiQuad_Filter_Coeff", [](sehost::Patch& p, int id) { CoefficientSetup(p, id, 1.0); },
                             nullptr};

const Scenario kMidiHold{"kt_MidiHold", [](sehost::Patch&, int) {},
                         [](sehost::Patch& p, int id, uint64_t clock, int64_t block) {
                             const uint32_t status = block % 2 == 0 ? 0x90 : 0x80;
                             p.send_midi(id, midihold::kGateIn, se_midi_pack(status, 48, block % 2 == 0 ? 100 : 0),
                                         clock);
                         },
                         false,
                         [](sehost::Patch& p, int id) {
                             for (uint32_t note : {60u, 64u, 67u, 71u}) {
                                 p.send_midi(id, midihold::kNotesIn, se_midi_pack(0x90, note, 100));
                             }
                         }};

bool RegisterAll() {
    const std::pair<const char*, const Scenario*> scenarios[] = {
        {"instances/glide_streaming", &kGlideStreaming}, {"instances/coeff_per_sample", &kCoeffPerSample},
        {"instances/coeff_economy", &kCoeffEconomy},     {"instances/midihold_note_per_block", &kMidiHold},
        {"instances/glide_sleeping", &kGlideSleeping},
    };
    for (const auto& s : scenarios) {
        const Scenario* scenario = s.second;
        Register(s.first, [scenario](benchmark::State& st, const std::string& n) { Instances(st, n, *scenario); });
    }
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
