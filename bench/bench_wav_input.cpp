// A WAV input as a run reads it: 10 s at 48 kHz in blocks of 64 frames through the windowed reader,
// from a mono file and from the second channel of a stereo one (samples per second is the figure;
// the run's memory stays at the reader's window whatever the file's length).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "bench_support.h"
#include "media_input.h"

namespace bench {
namespace {

constexpr int kRate = 48000;
constexpr uint32_t kFrames = 10 * kRate;
constexpr int kBlock = 64;

void Put32(std::FILE* file, uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    std::fwrite(bytes, 1, 4, file);
}
void Put16(std::FILE* file, uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    std::fwrite(bytes, 1, 2, file);
}

// A 32-bit float WAV file of a sine per channel, written once per process under the temporary folder.
std::string SineWav(uint16_t channels) {
    const std::string path = (std::filesystem::temp_directory_path() / ("se_bench_wav_" + std::to_string(channels) +
                                                                        "ch_" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return path;
    const uint32_t data = kFrames * channels * 4u;
    std::fwrite("RIFF", 1, 4, file);
    Put32(file, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, file);
    Put32(file, 16);
    Put16(file, 3);  // IEEE float
    Put16(file, channels);
    Put32(file, kRate);
    Put32(file, kRate * channels * 4u);
    Put16(file, static_cast<uint16_t>(channels * 4));
    Put16(file, 32);
    std::fwrite("data", 1, 4, file);
    Put32(file, data);
    std::vector<float> frame(channels);
    for (uint32_t t = 0; t < kFrames; ++t) {
        for (uint16_t c = 0; c < channels; ++c) frame[c] = static_cast<float>(0.5 * std::sin(0.01 * (c + 1) * t));
        std::fwrite(frame.data(), sizeof(float), channels, file);
    }
    std::fclose(file);
    return path;
}

void StreamRead(benchmark::State& state, uint16_t channels, int channel) {
    const std::string path = SineWav(channels);
    {
        sepatch::WavChannelStream stream(path, channel);
        std::vector<float> block(kBlock);
        for (auto _ : state) {
            for (uint64_t clock = 0; clock < kFrames; clock += kBlock) {
                stream.read(clock, block.data(), kBlock);
                benchmark::DoNotOptimize(block.data());
            }
        }
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

bool RegisterAll() {
    Register("wav/stream/mono", [](benchmark::State& s, const std::string&) {
        StreamRead(s, 1, 1);
    })->Unit(benchmark::kMillisecond);
    Register("wav/stream/stereo_channel_2", [](benchmark::State& s, const std::string&) {
        StreamRead(s, 2, 2);
    })->Unit(benchmark::kMillisecond);
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
