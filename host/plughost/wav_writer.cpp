#include "wav_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace plughost {
namespace {

// The header written here: RIFF/WAVE, an 18-byte "fmt " chunk (IEEE float, 32 bits), the "fact"
// chunk that formats other than PCM carry, then "data". Nothing else: readers warn about chunks they
// do not know (a "PAD " or "PEAK" chunk), and every one of these chunks is a reader's minimum.
constexpr uint32_t kFmtSize = 18;
constexpr uint32_t kHeaderSize = 12 + (8 + kFmtSize) + (8 + 4) + 8;
constexpr uint16_t kFormatFloat = 3;  // WAVE_FORMAT_IEEE_FLOAT

void put16(unsigned char*& at, uint16_t value) {
    for (int i = 0; i < 2; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
}

void put32(unsigned char*& at, uint32_t value) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
}

void put_id(unsigned char*& at, const char* id) {
    std::memcpy(at, id, 4);
    at += 4;
}

std::string reason() { return std::strerror(errno); }

}  // namespace

struct WavWriter::File {
    std::FILE* handle = nullptr;
    int channels = 0;
    int sample_rate = 0;
    uint64_t frames = 0;
    std::vector<unsigned char> bytes;  // one write's samples, little-endian
    ~File() {
        if (handle) std::fclose(handle);
    }

    // The header for `frames` frames; sizes of zero while the file is being written.
    void write_header() {
        unsigned char header[kHeaderSize];
        unsigned char* at = header;
        const uint32_t block_align = static_cast<uint32_t>(channels) * 4;
        const uint64_t data_size = frames * block_align;
        put_id(at, "RIFF");
        put32(at, static_cast<uint32_t>(kHeaderSize - 8 + data_size));
        put_id(at, "WAVE");
        put_id(at, "fmt ");
        put32(at, kFmtSize);
        put16(at, kFormatFloat);
        put16(at, static_cast<uint16_t>(channels));
        put32(at, static_cast<uint32_t>(sample_rate));
        put32(at, static_cast<uint32_t>(sample_rate) * block_align);
        put16(at, static_cast<uint16_t>(block_align));
        put16(at, 32);
        put16(at, 0);  // no extension
        put_id(at, "fact");
        put32(at, 4);
        put32(at, static_cast<uint32_t>(frames));
        put_id(at, "data");
        put32(at, static_cast<uint32_t>(data_size));
        if (std::fseek(handle, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, handle) != sizeof header)
            throw std::runtime_error("cannot write the WAV header: " + reason());
    }
};

WavWriter::WavWriter(const std::string& path, int channels, int sample_rate) : m_file(std::make_unique<File>()) {
    if (channels < 1 || channels > 0xFFFF / 4) throw std::runtime_error("a WAV file holds 1 to 16383 channels");
    if (sample_rate < 1) throw std::runtime_error("the sample rate must be positive");
    m_file->channels = channels;
    m_file->sample_rate = sample_rate;
    m_file->handle = std::fopen(path.c_str(), "wb");
    if (!m_file->handle) throw std::runtime_error(reason());
    m_file->write_header();
}

WavWriter::~WavWriter() = default;

void WavWriter::write(size_t frames, const std::vector<const float*>& channels) {
    const size_t count = channels.size();
    // The sizes in the header are 32-bit: a file stops short of 4 GB rather than wrap.
    const uint64_t limit = (std::numeric_limits<uint32_t>::max() - kHeaderSize) / (count * 4);
    if (m_file->frames + frames > limit) throw std::runtime_error("the WAV file would pass the format's 4 GB");
    m_interleaved.resize(frames * count);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < count; ++c) m_interleaved[i * count + c] = channels[c][i];
    std::vector<unsigned char>& bytes = m_file->bytes;
    bytes.resize(m_interleaved.size() * 4);
    unsigned char* at = bytes.data();
    for (const float sample : m_interleaved) {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        put32(at, bits);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file->handle) != bytes.size())
        throw std::runtime_error("cannot write the WAV file: " + reason());
    m_file->frames += frames;
}

void WavWriter::finish() {
    m_file->write_header();
    std::FILE* handle = m_file->handle;
    m_file->handle = nullptr;
    if (std::fclose(handle) != 0) throw std::runtime_error("cannot finish the WAV file: " + reason());
}

}  // namespace plughost
