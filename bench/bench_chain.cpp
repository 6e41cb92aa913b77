// What the reference host costs around the modules it drives, beside the same modules called directly.
//
//   chain/direct/<block>          32 Non-Linear glides called through their records (DirectModule), each
//                                 input pointed at the previous glide's output buffer, the first fed from a
//                                 buffer: the floor a host that wires through shared buffers can reach
//   chain/host/<block>            the same chain in one sehost::Patch (wired output to input, the first
//                                 input fed a block at a time by stream_audio_blocks), recording off
//   chain/direct_event/64         the direct chain with one list value stored and announced per block on
//   chain/host_event/64           every glide, and the same through Patch::set_value with value pin handles
//   chain/direct_event_paired/64  a block with the event and one without, in turn, each timed on this
//   chain/host_event_paired/64    thread's CPU clock: "event_ns", the median difference per glide, is what
//                                 the event adds, at the same moments of one run (the two benchmarks above
//                                 differ by the event and by whatever else the machine did between them)
//   chain/host_asleep/64          the patch chain settled on a constant input, every glide asleep
//   chain/host_recording/64       the patch chain with every output recorded, a consumer taking each
//                                 glide's output after every block into a vector of its own
//   parallel/...                  the same 32 glides unwired, each fed from the buffer: an event reaches one
//                                 glide only (in the chain, the status each glide repeats reaches the next)
//   patch1000/host                1000 instances of three plug-ins at 48 kHz / 64 (groups of ten: a glide
//                                 fed from a buffer into a coefficient generator, a glide on each of its
//                                 five coefficients, a MIDI hold with a gate message every block, two
//                                 settled glides); the "per_core" counter is how many such instances one
//                                 core runs in real time
//   wiring/chain/<n>              building, starting and running 4 blocks of a chain of n wired glides:
//                                 bytes and allocations per glide in the counters, time per glide
//
// The chain figures are per instance-block: frames = 32.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RZ_Glide/Pins.h"
#include "bench_support.h"
#include "direct_module.h"
#include "sealloc/allocation_watch.h"
#include "sehost/host.h"

namespace bench {
namespace {

using namespace glide_pins;

constexpr float kSampleRate = 48000.0f;
constexpr int kChain = 32;
constexpr uint64_t kPeriod = 300;  // of the feeding sine, in samples
constexpr double kBlockNs = 1e9 * 64 / 48000.0;

// A slow sine, longer than the longest block past any phase, so a block is one copy.
const std::vector<float>& FeedTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kPeriod + 4096);
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = 0.5f + 0.3f * static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(i % kPeriod) /
                                                             static_cast<double>(kPeriod)));
        }
        return t;
    }();
    return table;
}

void Feed(uint64_t clock, float* out, int32_t frames) {
    std::memcpy(out, FeedTable().data() + clock % kPeriod, static_cast<size_t>(frames) * sizeof(float));
}

// ---- the direct chain -----------------------------------------------------------------------------------

class DirectChain {
public:
    DirectChain(int32_t block, bool wired) : m_block(block), m_wired(wired) {
        for (int k = 0; k < kChain; ++k) {
            auto m = std::make_unique<DirectModule>(LoadPlugin("RZ_Glide"), 0, kSampleRate, block);
            Fill(m->buffer(kRise), block, 0.05f);
            Fill(m->buffer(kFall), block, 0.1f);
            if (wired && !m_modules.empty()) {
                m->Bind(kInput, m_modules.back()->buffer(kGlideOut));
            }
            m->SetList(kGlideSystem, 0);  // Non-Linear
            m->Announce({kInput});
            m_modules.push_back(std::move(m));
        }
        for (int k = 0; k < 8; ++k) {
            Block(false);
        }
    }

    void Block(bool event) {
        for (const auto& m : m_modules) {
            Feed(m_clock, m->buffer(kInput), m_block);
            if (m_wired) {
                break;
            }
        }
        m_clock += static_cast<uint64_t>(m_block);
        for (const auto& m : m_modules) {
            if (event) {
                m->SetList(kResetMode, 0);
            }
            m->function()(m->object(), 0, m_block);
        }
    }

private:
    int32_t m_block;
    bool m_wired;
    uint64_t m_clock = 0;
    std::vector<std::unique_ptr<DirectModule>> m_modules;
};

// ---- the chain in a patch ----------------------------------------------------------------------------

class HostChain {
public:
    enum class Kind { Streaming, Asleep, Recording };

    HostChain(int32_t block, Kind kind, bool wired = true) : m_block(block), m_kind(kind) {
        for (int k = 0; k < kChain; ++k) {
            const int id = m_patch.add(LoadPlugin("RZ_Glide"), 0);
            if (kind != Kind::Asleep) {
                m_patch.set_value(id, kGlideSystem, 0.0);  // Non-Linear
                m_patch.set_audio(id, kRise, 0.05f);
                m_patch.set_audio(id, kFall, 0.1f);
            }
            if (wired && !m_ids.empty()) {
                m_patch.connect(m_ids.back(), kGlideOut, id, kInput);
            } else if (!wired) {
                m_patch.stream_audio_blocks(id, kInput, Feed);
            }
            m_ids.push_back(id);
        }
        if (kind == Kind::Asleep) {
            // Defaults (Linear Time, 1 ms): each glide settles within a few blocks of its input.
            m_patch.set_audio(m_ids.front(), kInput, 0.5f);
        } else if (wired) {
            m_patch.stream_audio_blocks(m_ids.front(), kInput, Feed);
        }
        m_patch.set_record_outputs(kind == Kind::Recording);
        m_taken.resize(m_ids.size());
        for (int id : m_ids) {
            m_reset_modes.push_back(m_patch.value_pin(id, kResetMode));
        }
        m_patch.start(kSampleRate, block);
        for (int k = 0; k < 8 || (kind == Kind::Asleep && k < 48000 / block); ++k) {
            Block(false);
        }
    }

    void Block(bool event) {
        if (event) {
            const uint64_t clock = m_patch.clock();
            for (const sehost::Patch::ValuePin& pin : m_reset_modes) {
                m_patch.set_value(pin, 0.0, clock);
            }
        }
        m_patch.run(static_cast<uint64_t>(m_block));
        if (m_kind == Kind::Recording) {
            for (size_t k = 0; k < m_ids.size(); ++k) {
                m_patch.take_audio_output(m_ids[k], kGlideOut, m_taken[k]);
            }
        }
    }

    bool all_asleep() const {
        for (int id : m_ids) {
            if (!m_patch.sleeping(id)) {
                return false;
            }
        }
        return true;
    }

private:
    int32_t m_block;
    Kind m_kind;
    sehost::Patch m_patch;
    std::vector<int> m_ids;
    std::vector<sehost::Patch::ValuePin> m_reset_modes;
    std::vector<std::vector<float>> m_taken;
};

void Direct(benchmark::State& state, const std::string& name, int32_t block, bool event, bool wired = true) {
    DirectChain chain(block, wired);
    TimedLoop(state, name, kChain, true, [&] { chain.Block(event); });
}

void Host(benchmark::State& state, const std::string& name, int32_t block, HostChain::Kind kind, bool event,
          bool wired = true) {
    HostChain chain(block, kind, wired);
    if (kind == HostChain::Kind::Asleep && !chain.all_asleep()) {
        state.SkipWithError("the chain did not settle and sleep");
        return;
    }
    TimedLoop(state, name, kChain, true, [&] { chain.Block(event); });
}

// CPU time of this thread in ns: the other jobs on the machine do not count.
uint64_t ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// A block with the event and one without in each iteration, each timed: "event_ns" per glide is the
// median of the iterations' differences, which a burst of other work on the machine does not move.
template <class Chain>
void Paired(benchmark::State& state, const std::string& name, Chain& chain) {
    std::vector<int64_t> differences(1 << 18);
    size_t count = 0;
    TimedLoop(state, name, 2 * kChain, true, [&] {
        const uint64_t t0 = ThreadNs();
        chain.Block(true);
        const uint64_t t1 = ThreadNs();
        chain.Block(false);
        const uint64_t t2 = ThreadNs();
        if (count < differences.size()) {
            differences[count++] = static_cast<int64_t>(t1 - t0) - static_cast<int64_t>(t2 - t1);
        }
    });
    if (count == 0) {
        return;
    }
    std::nth_element(differences.begin(), differences.begin() + count / 2, differences.begin() + count);
    state.counters["event_ns"] = static_cast<double>(differences[count / 2]) / kChain;
}

// ---- 1000 instances ----------------------------------------------------------------------------------

namespace coeff {
enum Pin : int { kPitch = 0, kRes = 1, kGain = 2, kFilterType = 3, kFirstCoefficient = 6, kFreqMode = 12 };
}
namespace midihold {
enum Pin : int { kNotesIn = 0, kGateIn = 1 };
}

class MixedPatch {
public:
    static constexpr int kGroups = 100;
    static constexpr int kInstances = 10 * kGroups;

    MixedPatch() {
        for (int g = 0; g < kGroups; ++g) {
            const int lead = Glide();
            m_patch.stream_audio_blocks(lead, kInput, Feed);
            const int filter = m_patch.add(LoadPlugin("RZ_BiQuad_Filter_Coeff"), 0);
            m_patch.set_value(filter, coeff::kFilterType, 3.0);  // LPF B
            m_patch.set_value(filter, coeff::kFreqMode, 1.0);    // Khz
            m_patch.set_audio(filter, coeff::kRes, 0.5f);
            m_patch.set_audio(filter, coeff::kGain, 0.5f);
            m_patch.connect(lead, kGlideOut, filter, coeff::kPitch);
            for (int c = 0; c < 5; ++c) {
                m_patch.connect(filter, coeff::kFirstCoefficient + c, Glide(), kInput);
            }
            m_holds.push_back(m_patch.add(LoadPlugin("kt_MidiHold"), 0));
            for (int s = 0; s < 2; ++s) {
                const int settled = m_patch.add(LoadPlugin("RZ_Glide"), 0);
                m_patch.set_audio(settled, kInput, 0.25f);
            }
        }
        m_patch.set_record_outputs(false);
        m_patch.start(kSampleRate, 64);
        for (int hold : m_holds) {
            for (uint32_t note : {60u, 64u, 67u, 71u}) {
                m_patch.send_midi(hold, midihold::kNotesIn, se_midi_pack(0x90, note, 100));
            }
        }
        for (int k = 0; k < 16; ++k) {
            Block();
        }
    }

    void Block() {
        const uint64_t clock = m_patch.clock();
        const bool on = (clock / 64) % 2 == 0;
        for (int hold : m_holds) {
            m_patch.send_midi(hold, midihold::kGateIn, se_midi_pack(on ? 0x90 : 0x80, 48, on ? 100 : 0), clock);
        }
        m_patch.run(64);
    }

private:
    int Glide() {
        const int id = m_patch.add(LoadPlugin("RZ_Glide"), 0);
        m_patch.set_value(id, kGlideSystem, 0.0);
        m_patch.set_audio(id, kRise, 0.05f);
        m_patch.set_audio(id, kFall, 0.1f);
        return id;
    }

    sehost::Patch m_patch;
    std::vector<int> m_holds;
};

void Mixed(benchmark::State& state, const std::string& name) {
    MixedPatch patch;
    TimedLoop(state, name, MixedPatch::kInstances, true, [&] { patch.Block(); });
    state.counters["per_core"] =
        benchmark::Counter(kBlockNs * 1e-9 * MixedPatch::kInstances, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- wiring at scale ---------------------------------------------------------------------------------

void WiredChain(benchmark::State& state, const std::string& name, int n) {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const uint64_t count_before = sealloc::AllocationWatch::Count();
        const uint64_t bytes_before = sealloc::AllocationWatch::Bytes();
        {
            sehost::Patch patch;
            int previous = -1;
            for (int k = 0; k < n; ++k) {
                const int id = patch.add(LoadPlugin("RZ_Glide"), 0);
                if (previous >= 0) {
                    patch.connect(previous, kGlideOut, id, kInput);
                }
                previous = id;
            }
            patch.set_record_outputs(false);
            patch.start(kSampleRate, 64);
            patch.run(4 * 64);
        }
        allocations += sealloc::AllocationWatch::Count() - count_before;
        bytes += sealloc::AllocationWatch::Bytes() - bytes_before;
    }
    const double per = static_cast<double>(state.iterations()) * n;
    state.counters["frames"] = n;
    state.counters["allocs_per_glide"] = static_cast<double>(allocations) / per;
    state.counters["bytes_per_glide"] = static_cast<double>(bytes) / per;
    (void)name;
}

bool RegisterAll() {
    for (int32_t block : {16, 64, 256}) {
        const std::string b = std::to_string(block);
        Register("chain/direct/" + b,
                 [block](benchmark::State& s, const std::string& n) { Direct(s, n, block, false); });
        Register("chain/host/" + b, [block](benchmark::State& s, const std::string& n) {
            Host(s, n, block, HostChain::Kind::Streaming, false);
        });
    }
    Register("chain/direct_event/64", [](benchmark::State& s, const std::string& n) { Direct(s, n, 64, true); });
    Register("chain/host_event/64",
             [](benchmark::State& s, const std::string& n) { Host(s, n, 64, HostChain::Kind::Streaming, true); });
    Register("chain/direct_event_paired/64", [](benchmark::State& s, const std::string& n) {
        DirectChain chain(64, true);
        Paired(s, n, chain);
    });
    Register("chain/host_event_paired/64", [](benchmark::State& s, const std::string& n) {
        HostChain chain(64, HostChain::Kind::Streaming);
        Paired(s, n, chain);
    });
    Register("chain/host_asleep/64",
             [](benchmark::State& s, const std::string& n) { Host(s, n, 64, HostChain::Kind::Asleep, false); });
    Register("chain/host_recording/64",
             [](benchmark::State& s, const std::string& n) { Host(s, n, 64, HostChain::Kind::Recording, false); });
    for (bool event : {false, true}) {
        const std::string suffix = event ? "_event/64" : "/64";
        Register("parallel/direct" + suffix,
                 [event](benchmark::State& s, const std::string& n) { Direct(s, n, 64, event, false); });
        Register("parallel/host" + suffix, [event](benchmark::State& s, const std::string& n) {
            Host(s, n, 64, HostChain::Kind::Streaming, event, false);
        });
    }
    Register("patch1000/host", Mixed);
    for (int n : {500, 1000, 2000, 4000, 8000}) {
        Register("wiring/chain/" + std::to_string(n),
                 [n](benchmark::State& s, const std::string& name) { WiredChain(s, name, n); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
