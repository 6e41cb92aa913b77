#include "wav_writer.h"

#include <stdexcept>

#include <sndfile.h>

namespace plughost {

struct WavWriter::File {
    SNDFILE* handle = nullptr;
    int channels = 0;
    ~File() {
        if (handle) sf_close(handle);
    }
};

WavWriter::WavWriter(const std::string& path, int channels, int sample_rate) : m_file(std::make_unique<File>()) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    m_file->handle = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!m_file->handle) throw std::runtime_error(sf_strerror(nullptr));
    m_file->channels = channels;
    // No PEAK chunk: it is optional, some readers warn about it, and it would need the whole run.
    sf_command(m_file->handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

WavWriter::~WavWriter() = default;

void WavWriter::write(size_t frames, const std::vector<const float*>& channels) {
    const size_t count = channels.size();
    m_interleaved.resize(frames * count);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < count; ++c) m_interleaved[i * count + c] = channels[c][i];
    if (sf_writef_float(m_file->handle, m_interleaved.data(), static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames))
        throw std::runtime_error(sf_strerror(m_file->handle));
}

void WavWriter::finish() {
    SNDFILE* handle = m_file->handle;
    m_file->handle = nullptr;
    if (sf_close(handle) != 0) throw std::runtime_error("cannot finish the WAV file");
}

}  // namespace plughost
