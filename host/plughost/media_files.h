// Audio and MIDI files: WAV through libsndfile; Standard MIDI Files written through libsmf and read
// by a reader of our own that turns every damaged file into a message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sehost/host.h"

namespace plughost {

// One channel (1 = first) of a WAV file as sample values, at the file's own rate. Throws
// std::runtime_error with the library's reason when the file cannot be read.
struct WavChannel {
    std::vector<float> samples;
    int sample_rate = 0;
    int channels = 0;
};
WavChannel read_wav_channel(const std::string& path, int channel);

// Writes 32-bit float WAV, one channel per vector, `frames` frames (shorter vectors are padded with 0).
void write_wav(const std::string& path, const std::vector<const std::vector<float>*>& channels, int sample_rate,
               uint64_t frames);

// The channel-voice messages (status 0x80 to 0xEF) of a Standard MIDI File as packed short messages at
// sample clocks, in time order, through the file's tempo changes. `track` (1 = first) and `channel`
// (1 to 16) select when given. Throws std::runtime_error naming the fault when the file cannot be read.
std::vector<sehost::MidiMessage> read_midi_file(const std::string& path, std::optional<int> track,
                                                std::optional<int> channel, double sample_rate);
// Number of tracks of a readable MIDI file (for checking a "track" selection).
int midi_file_tracks(const std::string& path);

// Writes a format-1 Standard MIDI File (960 ticks per quarter note, 120 beats per minute): one track
// per entry, named by its first member. Throws std::runtime_error on failure.
void write_midi_file(const std::string& path,
                     const std::vector<std::pair<std::string, std::vector<sehost::MidiMessage>>>& tracks,
                     double sample_rate);

}  // namespace plughost
