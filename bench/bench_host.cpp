// The reference host: a block of 1024 samples for one module, unsplit, with one event at its start, and
// split by one event every N samples (N = 64, 8, 1); and the block of a settled, sleeping glide.
//
// The module is a glide in Hold (glide off): its processing function only fills its output and never
// asks to sleep, and all its inputs are constant, so what is timed is the host's block loop, its event
// queue and delivery, and one cheap processing call per run. The events are status changes of "Reset
// Level Mode", queued with Patch::set_value through a value pin handle, to which the module does not
// react beyond its status-change tail.
//
// The host records every output sample since start() in a growing vector. Growing it costs a copy and
// the first touch of fresh memory, which is slow on some machines (page faults in a virtual machine);
// the rigs start a fresh patch every 64 blocks, outside the timing, so that the figures are about the
// block loop. host/block/long_session keeps one patch for 8192 blocks and shows what recording costs.
#include <memory>
#include <string>

#include "RZ_Glide/Pins.h"
#include "bench_support.h"
#include "direct_module.h"
#include "sehost/host.h"

namespace bench {
namespace {

using namespace glide_pins;

constexpr float kSampleRate = 44100.0f;
constexpr int32_t kBlock = 1024;
constexpr int64_t kBlocksPerPatch = 64;
constexpr int64_t kLongSessionBlocks = 8192;

class HostRig {
public:
    enum class Kind { Hold, SleepingGlide };

    HostRig(benchmark::State& state, Kind kind, int64_t blocks_per_patch = kBlocksPerPatch)
        : m_state(state), m_kind(kind), m_blocks_per_patch(blocks_per_patch) {
        Build();
    }

    // One block with an event every `every` samples from its first (0: none).
    void Block(int every, bool single_event = false) {
        if (++m_blocks == m_blocks_per_patch) {
            m_state.PauseTiming();
            PauseAllocationCount();
            Build();
            ResumeAllocationCount();
            m_state.ResumeTiming();
        }
        const uint64_t start = m_patch->clock();
        if (single_event) {
            m_patch->set_value(m_reset_mode, 0.0, start);
        } else if (every > 0) {
            for (uint64_t t = start; t < start + kBlock; t += static_cast<uint64_t>(every)) {
                m_patch->set_value(m_reset_mode, 0.0, t);
            }
        }
        m_patch->run(kBlock);
    }

    bool sleeping() const { return m_patch->sleeping(m_id); }

private:
    void Build() {
        m_patch.reset();
        m_patch = std::make_unique<sehost::Patch>();
        m_id = m_patch->add(LoadPlugin("RZ_Glide"), 0);
        m_reset_mode = m_patch->value_pin(m_id, kResetMode);
        if (m_kind == Kind::Hold) {
            m_patch->set_value(m_id, kGlideActive, 0.0);
            m_patch->set_value(m_id, kOffMode, 1.0);
        } else {
            // Defaults: Linear Time, 1 ms rise; the output reaches 0.5 within the first block, settles,
            // and sleeps from the block after.
            m_patch->set_audio(m_id, kInput, 0.5f);
        }
        m_patch->start(kSampleRate, kBlock);
        m_patch->run(4 * kBlock);
        m_blocks = 0;
    }

    benchmark::State& m_state;
    Kind m_kind;
    int64_t m_blocks_per_patch;
    std::unique_ptr<sehost::Patch> m_patch;
    int m_id = -1;
    sehost::Patch::ValuePin m_reset_mode;
    int64_t m_blocks = 0;
};

void SplitBlock(benchmark::State& state, const std::string& name, int every) {
    HostRig rig(state, HostRig::Kind::Hold);
    TimedLoop(state, name, kBlock, false, [&] { rig.Block(every); });
}

void EventAtStart(benchmark::State& state, const std::string& name) {
    HostRig rig(state, HostRig::Kind::Hold);
    TimedLoop(state, name, kBlock, false, [&] { rig.Block(0, true); });
}

void SleepingGlide(benchmark::State& state, const std::string& name) {
    HostRig rig(state, HostRig::Kind::SleepingGlide);
    if (!rig.sleeping()) {
        state.SkipWithError("the glide did not settle and sleep");
        return;
    }
    TimedLoop(state, name, kBlock, false, [&] { rig.Block(0); });
}

void LongSession(benchmark::State& state, const std::string& name) {
    HostRig rig(state, HostRig::Kind::Hold, kLongSessionBlocks + 1);
    TimedLoop(state, name, kBlock, false, [&] { rig.Block(0); });
}

bool RegisterAll() {
    Register("host/block/unsplit", [](benchmark::State& s, const std::string& n) { SplitBlock(s, n, 0); });
    Register("host/block/event_at_start", EventAtStart);
    for (int every : {64, 8, 1}) {
        Register("host/block/split_every/" + std::to_string(every),
                 [every](benchmark::State& s, const std::string& n) { SplitBlock(s, n, every); });
    }
    Register("host/block/sleeping_glide", SleepingGlide);
    Register("host/block/long_session", LongSession)->Iterations(kLongSessionBlocks);
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
