// WAV inputs are read a window at a time as a run advances: the samples that reach a module are the
// file's, bit for bit, across window boundaries, on any channel, with 0 after the file's end.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media_input.h"
#include "sepatch/patch_error.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder of its own per test, removed afterwards.
class WavInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("wav_input_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

// A 32-bit float WAV file of `frames` frames whose every sample differs from its neighbours, in time
// and across channels (so a wrong channel, a shifted window or a lost sample all show).
void WriteWav(const std::string& path, int channels, int64_t frames, int rate = 48000) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    uint32_t state = 12345;
    for (float& sample : data) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
    }
    ASSERT_EQ(sf_writef_float(file, data.data(), frames), frames);
    sf_close(file);
}

// One channel of a file read whole with libsndfile: what a window-by-window read must reproduce.
std::vector<float> ReadWhole(const std::string& path, int channel) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, all.data(), info.frames), info.frames);
    sf_close(file);
    std::vector<float> out(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < out.size(); ++i) out[i] = all[i * static_cast<size_t>(info.channels) + channel - 1];
    return out;
}

// Bit for bit: the first differing index, or -1.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return static_cast<int64_t>(std::min(a.size(), b.size()));
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
    return -1;
}

// Small windows and reads of awkward sizes, on every channel of a file of odd length: reads in clock
// order, a jump back to the start (the reader seeks), and reads that run past the end (0 there).
TEST_F(WavInputTest, StreamMatchesTheWholeFileAcrossWindows) {
    const int64_t frames = 1001;
    const std::string path = Path("three.wav");
    WriteWav(path, 3, frames);
    struct Case {
        size_t window;
        size_t read;
    };
    for (const Case c : {Case{7, 13}, Case{64, 64}, Case{1, 5}, Case{1000, 3}, Case{65536, 333}}) {
        for (int channel = 1; channel <= 3; ++channel) {
            SCOPED_TRACE("window " + std::to_string(c.window) + ", reads of " + std::to_string(c.read) + ", channel " +
                         std::to_string(channel));
            sepatch::WavChannelStream stream(path, channel, c.window);
            EXPECT_EQ(stream.frames(), static_cast<uint64_t>(frames));
            EXPECT_EQ(stream.channels(), 3);
            std::vector<float> expected = ReadWhole(path, channel);
            expected.resize(static_cast<size_t>(frames) + 50, 0.0f);  // 0 after the end
            for (int pass = 0; pass < 2; ++pass) {
                std::vector<float> got(expected.size(), -9.0f);
                for (size_t at = 0; at < got.size(); at += c.read)
                    stream.read(at, got.data() + at, std::min(c.read, got.size() - at));
                EXPECT_EQ(FirstDifference(got, expected), -1) << "pass " << pass;
            }
        }
    }
}

TEST_F(WavInputTest, StreamRefusesWhatItCannotRead) {
    const std::string path = Path("mono.wav");
    WriteWav(path, 1, 10);
    EXPECT_THROW(sepatch::WavChannelStream(path, 2), std::runtime_error);
    EXPECT_THROW(sepatch::WavChannelStream(Path("missing.wav"), 1), std::runtime_error);
    std::ofstream(Path("junk.wav")) << "not a sound file";
    EXPECT_THROW(sepatch::WavChannelStream(Path("junk.wav"), 1), std::runtime_error);
}

// A rendered patch: two glides fed the two channels of one stereo file of odd length over three of
// the run's windows; what the host fills their inputs with is the file's channel, then 0. The same
// whether the inputs are read as the run goes or held whole from the start (as a real-time caller has
// them).
TEST_F(WavInputTest, PatchInputsCarryTheFileBitForBit) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held whole" : "read as the run goes");
        const int64_t frames = 2 * static_cast<int64_t>(sepatch::WavChannelStream::kDefaultWindow) + 4321;
        WriteWav(Path("in.wav"), 2, frames);
        const std::string text = R"({"sample_rate": 48000, "block_size": 64, "duration": 3.0, "modules": {
        "a": {"plugin": "RZ_Glide.sem", "set": {"Input": {"wav": {"file": "in.wav", "channel": 1}}}},
        "b": {"plugin": "RZ_Glide.sem", "set": {"Input": {"wav": {"file": "in.wav", "channel": 2}}}}}})";
        sepatch::ReadOptions options;
        options.plugin_dirs = {SE_PLUGIN_DIR};
        sepatch::PatchDescription patch = sepatch::read_patch_text(text, Path("p.json"), options);
        patch.hold_wav_inputs = held;
        sepatch::PatchRun run(std::move(patch));
        const uint64_t length = run.patch().frames;
        ASSERT_EQ(length, 144000u);
        std::vector<std::vector<float>> got(2);
        run.on_audio({run.patch().find_pin("a.Input"), run.patch().find_pin("b.Input")},
                     [&](uint64_t first, size_t count, const std::vector<const float*>& channels) {
                         for (size_t c = 0; c < 2; ++c) {
                             ASSERT_EQ(got[c].size(), first);
                             got[c].insert(got[c].end(), channels[c], channels[c] + count);
                         }
                     });
        run.run();
        for (int channel = 1; channel <= 2; ++channel) {
            std::vector<float> expected = ReadWhole(Path("in.wav"), channel);
            expected.resize(length, 0.0f);
            EXPECT_EQ(FirstDifference(got[static_cast<size_t>(channel - 1)], expected), -1) << "channel " << channel;
        }
    }
}

// The file is opened and checked when the run is made, before anything runs: one that turned
// unreadable after the patch was read stops it there, naming the file.
TEST_F(WavInputTest, RunRefusesAnInputThatBecameUnreadable) {
    WriteWav(Path("in.wav"), 1, 100);
    const std::string text = R"({"sample_rate": 48000, "duration": 0.01, "modules": {
        "a": {"plugin": "RZ_Glide.sem", "set": {"Input": {"wav": {"file": "in.wav"}}}}}})";
    sepatch::ReadOptions options;
    options.plugin_dirs = {SE_PLUGIN_DIR};
    sepatch::PatchDescription patch = sepatch::read_patch_text(text, Path("p.json"), options);
    std::ofstream(Path("in.wav"), std::ios::trunc) << "gone";
    try {
        sepatch::PatchRun run(std::move(patch));
        FAIL() << "the run was made";
    } catch (const sepatch::PatchError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read the WAV file"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("in.wav"), std::string::npos) << e.what();
    }
}

}  // namespace
