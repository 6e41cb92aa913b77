// The parts of a per-sample coefficient set, each alone in a loop of eight AVX-512 lanes over a
// 1024-sample call, written with the plug-in's own lane code (LaneVectors.h): five float stores, five
// conversions to float with their stores, one table read (position, split, two entries per lane,
// interpolation) and one division. Set beside the bypass floor they show what a set must cost at least;
// README.md ("Targets") draws the bound from them. Registered only where the processor has AVX-512.
#include <cstdint>
#include <string>
#include <vector>

#include "LaneVectors.h"
#include "bench_support.h"

namespace bench {
namespace {

#if RZ_COEFF_WIDE_LANES

constexpr int32_t kBlock = 1024;
constexpr int N = 8;
using Lanes = DoubleLanes<N>;

struct PartStreams {
    const float* pitch;
    float* out[5];
};

// Five streams of constants, as Bypass writes them.
RZ_TARGET_AVX512 void FiveStores(PartStreams s) {
    const Lanes one = Splat<Lanes>(1.0);
    const Lanes zero = Splat<Lanes>(0.0);
    for (int32_t i = 0; i < kBlock; i += N) {
        StoreLanes(s.out[0] + i, one);
        for (int32_t k = 1; k < 5; ++k) {
            StoreLanes(s.out[k] + i, zero);
        }
    }
}

// Five distinct double vectors (one product each) converted to float and stored.
RZ_TARGET_AVX512 void FiveConversions(PartStreams s) {
    for (int32_t i = 0; i < kBlock; i += N) {
        const Lanes p = LoadLanes<N>(s.pitch + i);
        for (int32_t k = 0; k < 5; ++k) {
            StoreLanes(s.out[k] + i, p * (1.0 + k));
        }
    }
}

// One table value per sample, from the pitch to the interpolated entry, stored as one stream.
RZ_TARGET_AVX512 void TableRead(PartStreams s, FrequencyAxis axis, float freq_scale) {
    for (int32_t i = 0; i < kBlock; i += N) {
        const TablePoints<N> point(axis, LinearPitch::Position(LoadLanes<N>(s.pitch + i), freq_scale));
        StoreLanes(s.out[0] + i, point.Cot());
    }
}

// One division per sample, stored as one stream.
RZ_TARGET_AVX512 void Division(PartStreams s) {
    for (int32_t i = 0; i < kBlock; i += N) {
        StoreLanes(s.out[0] + i, 1.0 / (1.0 + LoadLanes<N>(s.pitch + i)));
    }
}

enum class Part { kFiveStores, kFiveConversions, kTableRead, kDivision };

void RunPart(benchmark::State& state, const std::string& name, Part part) {
    std::vector<float> pitch(kBlock);
    std::vector<std::vector<float>> out(5, std::vector<float>(kBlock));
    Sweep(pitch.data(), kBlock, 0.005f, 2.0f);
    // A cotangent-like table over the linear axis; its values do not change the cost.
    std::vector<float> table(kTableEntries);
    for (int32_t i = 0; i < kTableEntries; ++i) {
        table[static_cast<size_t>(i)] = 4096.0f / static_cast<float>(i > 0 ? i : 1);
    }
    const FrequencyAxis axis{table.data(), table.data(), table.data(), table.data()};
    const PartStreams s{pitch.data(), {out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data()}};
    const float khz_scale = 464.399f;  // 10 kHz at 44.1 kHz
    TimedLoop(state, name, kBlock, false, [&] {
        switch (part) {
            case Part::kFiveStores:
                FiveStores(s);
                break;
            case Part::kFiveConversions:
                FiveConversions(s);
                break;
            case Part::kTableRead:
                TableRead(s, axis, khz_scale);
                break;
            case Part::kDivision:
                Division(s);
                break;
        }
    });
}

bool RegisterAll() {
    __builtin_cpu_init();
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
          __builtin_cpu_supports("avx512vl"))) {
        return false;
    }
    const struct {
        const char* name;
        Part part;
    } kParts[] = {{"five_stores", Part::kFiveStores},
                  {"five_conversions", Part::kFiveConversions},
                  {"table_read", Part::kTableRead},
                  {"division", Part::kDivision}};
    for (const auto& p : kParts) {
        const Part part = p.part;
        Register(std::string("coeff/parts/") + p.name,
                 [part](benchmark::State& s, const std::string& n) { RunPart(s, n, part); });
    }
    return true;
}

const bool registered = RegisterAll();

#endif

}  // namespace
}  // namespace bench
