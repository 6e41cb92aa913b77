// A 32-bit float WAV file written as the samples come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plughost {

class WavWriter {
public:
    // Creates the file. Throws std::runtime_error with libsndfile's reason.
    WavWriter(const std::string& path, int channels, int sample_rate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // `frames` samples of every channel (channels[c] points at channel c's).
    void write(size_t frames, const std::vector<const float*>& channels);
    // Completes the header. Throws std::runtime_error when the file cannot be finished.
    void finish();

private:
    struct File;
    std::unique_ptr<File> m_file;
    std::vector<float> m_interleaved;
};

}  // namespace plughost
