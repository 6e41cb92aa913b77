// Input media of a patch: WAV files through libsndfile, and Standard MIDI Files through a reader of
// our own that turns every damaged file into a message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"

namespace sepatch {

// A WAV file's header: enough to check a selection without reading the samples.
struct WavFileInfo {
    int sample_rate = 0;
    int channels = 0;
    uint64_t frames = 0;
};
WavFileInfo wav_file_info(const std::string& path);

// One channel (1 = first) of a WAV file, read a window at a time as a run advances, so that what it
// holds stays bounded by the window whatever the file's length. The file stays open; it is opened and
// the channel checked on construction (std::runtime_error with the reason). Reads come in clock order
// as a rule; one outside the window held seeks, so any order gives the right samples.
class WavChannelStream {
public:
    static constexpr size_t kDefaultWindow = 65536;  // frames held per input

    WavChannelStream(const std::string& path, int channel, size_t window_frames = kDefaultWindow);
    ~WavChannelStream();
    WavChannelStream(const WavChannelStream&) = delete;
    WavChannelStream& operator=(const WavChannelStream&) = delete;

    uint64_t frames() const { return m_frames; }
    int sample_rate() const { return m_sample_rate; }
    int channels() const { return m_channels; }

    // Writes samples [clock, clock + count) to `out`, 0 past the file's end. Throws std::runtime_error
    // when the file yields fewer frames than its header declared.
    void read(uint64_t clock, float* out, size_t count);

private:
    void load(uint64_t clock);  // makes the window start at `clock`

    struct File;
    std::unique_ptr<File> m_file;
    int m_channel = 1;
    int m_channels = 0;
    int m_sample_rate = 0;
    uint64_t m_frames = 0;
    uint64_t m_file_at = 0;       // the frame the file would read next
    std::vector<float> m_window;  // the channel's samples from m_window_start
    uint64_t m_window_start = 0;
    size_t m_window_used = 0;          // valid samples in m_window
    std::vector<float> m_interleaved;  // scratch for files of several channels
};

// The channel-voice messages (status 0x80 to 0xEF) of a Standard MIDI File as packed short messages at
// sample clocks, in time order, through the file's tempo changes. `track` (1 = first) and `channel`
// (1 to 16) select when given. Throws std::runtime_error naming the fault when the file cannot be read.
std::vector<sehost::MidiMessage> read_midi_file(const std::string& path, std::optional<int> track,
                                                std::optional<int> channel, double sample_rate);
// Number of tracks of a readable MIDI file (for checking a "track" selection).
int midi_file_tracks(const std::string& path);

}  // namespace sepatch
