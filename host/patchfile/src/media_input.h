// Input media of a patch: WAV files through libsndfile, and Standard MIDI Files through a reader of
// our own that turns every damaged file into a message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"

namespace sepatch {

// One channel (1 = first) of a WAV file as sample values, at the file's own rate. Throws
// std::runtime_error with the library's reason when the file cannot be read.
struct WavChannel {
    std::vector<float> samples;
    int sample_rate = 0;
    int channels = 0;
};
WavChannel read_wav_channel(const std::string& path, int channel);

// A WAV file's header: enough to check a selection without reading the samples.
struct WavFileInfo {
    int sample_rate = 0;
    int channels = 0;
    uint64_t frames = 0;
};
WavFileInfo wav_file_info(const std::string& path);

// The channel-voice messages (status 0x80 to 0xEF) of a Standard MIDI File as packed short messages at
// sample clocks, in time order, through the file's tempo changes. `track` (1 = first) and `channel`
// (1 to 16) select when given. Throws std::runtime_error naming the fault when the file cannot be read.
std::vector<sehost::MidiMessage> read_midi_file(const std::string& path, std::optional<int> track,
                                                std::optional<int> channel, double sample_rate);
// Number of tracks of a readable MIDI file (for checking a "track" selection).
int midi_file_tracks(const std::string& path);

}  // namespace sepatch
