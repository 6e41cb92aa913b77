/*
 * Writes a format-1 Standard MIDI File by hand, without a MIDI library. The constructor creates
 * the output exclusively and opens one spill file per track, starting each with a track-name meta
 * event. write() appends each channel-voice message to its track's spill file as a delta time
 * followed by the message bytes. finish() then writes the header chunk and copies every spill file
 * into an MTrk chunk closed by an End of Track event. Sample clocks become ticks at a fixed 1920
 * per second, and each Track keeps its spill handle, its byte count for the chunk length and its
 * last tick for the next delta.
 */
#include "midi_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace plughost {
namespace {

constexpr int kTicksPerQuarter = 960;
constexpr double kTicksPerSecond = kTicksPerQuarter * 2.0;  // at 120 beats per minute
// A variable-length quantity has four bytes of seven bits at most.
constexpr uint64_t kLongestDelta = (uint64_t{1} << 28) - 1;

// `value` at most kLongestDelta.
void append_variable_length(std::vector<uint8_t>& bytes, uint64_t value) {
    // Collects seven-bit groups least significant first, then emits them most significant first
    // with the high bit set on all but the last. Example: 200 gives groups 0x48 and 0x01, written
    // as 0x81 0x48; 0 gives the single byte 0x00.
    uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value && count < 4);
    while (count-- > 0) bytes.push_back(static_cast<uint8_t>(groups[count] | (count ? 0x80 : 0)));
}

void append_big_endian(std::vector<uint8_t>& bytes, uint32_t value, int count) {
    // Writes the low `count` bytes of value, most significant first; 960 in two bytes gives 0x03
    // 0xC0.
    for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An unnamed file beside the output (in the run's staging folder, the one place a sandboxed run may
// write), gone when closed; the system's temporary folder where the file system has no unnamed files.
std::FILE* SpillFile(const std::string& output_path) {
#if defined(O_TMPFILE)
    // The folder keeps its trailing slash, and a bare file name uses the current folder.
    const size_t slash = output_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : output_path.substr(0, slash + 1);
    // O_TMPFILE on a folder opens a file with no name in it, readable and writable only by the
    // owner.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // On success fdopen takes ownership of fd; if it fails, fd is closed here and the code
        // falls back to the system temporary file.
        if (std::FILE* file = ::fdopen(fd, "w+b")) return file;
        ::close(fd);
    }
#endif
    // Reached when O_TMPFILE is not defined, or when opening or fdopen failed.
    return std::tmpfile();
}

}  // namespace

MidiWriter::MidiWriter(const std::string& path, const std::vector<std::string>& track_names, double sample_rate,
                       uint64_t end_clock)
    : m_path(path), m_sample_rate(sample_rate), m_end_clock(end_clock) {
    // The file itself is made now, so that a folder that cannot take it fails before the run.
    std::FILE* probe = std::fopen(path.c_str(), "wbx");
    // The "x" in the mode makes fopen fail when the path already exists, so the errno text may
    // name an existing file as well as a folder that cannot be written.
    if (!probe) throw std::runtime_error(std::strerror(errno));
    std::fclose(probe);
    for (const std::string& name : track_names) {
        Track track;
        // Each track is pushed into m_tracks right after its spill file opens, so the destructor
        // closes that file even if writing the title throws.
        track.spill = SpillFile(path);
        if (!track.spill) throw std::runtime_error("cannot make a spill file: " + std::string(std::strerror(errno)));
        m_tracks.push_back(track);
        // Delta 0, meta marker 0xFF, type 0x03 (track name), then the name's length as a
        // variable-length quantity and its bytes.
        std::vector<uint8_t> title{0x00, 0xFF, 0x03};
        append_variable_length(title, name.size());
        title.insert(title.end(), name.begin(), name.end());
        put(m_tracks.back(), title);
    }
}

MidiWriter::~MidiWriter() {
    // Every spill file is closed here; being unnamed or from tmpfile, it disappears when closed.
    for (Track& track : m_tracks)
        if (track.spill) std::fclose(track.spill);
}

void MidiWriter::put(Track& track, const std::vector<uint8_t>& bytes) {
    // track.bytes counts everything written so far and later becomes the MTrk chunk length.
    if (std::fwrite(bytes.data(), 1, bytes.size(), track.spill) != bytes.size())
        throw std::runtime_error("cannot write a spill file: " + std::string(std::strerror(errno)));
    track.bytes += bytes.size();
}

void MidiWriter::write(size_t track_index, const sehost::MidiMessage& message) {
    const uint32_t status = se_midi_status(message.message);
    // Non-voice statuses and messages at or after end_clock are dropped without an error.
    if (status < 0x80 || status >= 0xF0 || message.clock >= m_end_clock) return;
    Track& track = m_tracks[track_index];
    // Rounded to the nearest tick; never before the track's last event.
    const uint64_t tick = std::max<uint64_t>(
        track.last_tick, static_cast<uint64_t>(std::llround(message.clock / m_sample_rate * kTicksPerSecond)));
    // Example: clock 24000 at 48000 Hz is 0.5 s, giving tick 960. A tick earlier than the track's
    // last is raised to it, so its delta is 0; a gap above 2^28 − 1 ticks throws before anything
    // is written.
    if (tick - track.last_tick > kLongestDelta)
        throw std::runtime_error("a MIDI message comes " + std::to_string(tick - track.last_tick) +
                                 " ticks after the one before it; a MIDI file holds at most " +
                                 std::to_string(kLongestDelta) + " (about 38 hours)");
    std::vector<uint8_t> bytes;
    append_variable_length(bytes, tick - track.last_tick);
    track.last_tick = tick;
    bytes.push_back(static_cast<uint8_t>(status));
    // Data bytes are masked to seven bits so that no data byte can read as a status byte.
    bytes.push_back(static_cast<uint8_t>(se_midi_data1(message.message) & 0x7F));
    // Program change and channel pressure carry one data byte; the other voice messages two.
    if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0)
        bytes.push_back(static_cast<uint8_t>(se_midi_data2(message.message) & 0x7F));
    put(track, bytes);
}

void MidiWriter::finish() {
    // Plain "wb" truncates and reuses the empty file the constructor created.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(m_path.c_str(), "wb"), &std::fclose);
    if (!out) throw std::runtime_error(std::strerror(errno));
    // Header: "MThd", length 6, format 1, track count and division 960 ticks per quarter note.
    std::vector<uint8_t> header{'M', 'T', 'h', 'd'};
    append_big_endian(header, 6, 4);
    append_big_endian(header, 1, 2);
    append_big_endian(header, static_cast<uint32_t>(m_tracks.size()), 2);
    append_big_endian(header, kTicksPerQuarter, 2);
    // Write failures are gathered in `good` instead of throwing at once, so the loop still runs
    // and the check happens together with the final fclose.
    bool good = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
    const std::vector<uint8_t> end_of_track{0x00, 0xFF, 0x2F, 0x00};
    for (Track& track : m_tracks) {
        // The MTrk length field has 32 bits, so the track bytes plus the 4-byte End of Track must
        // fit in it.
        if (track.bytes + end_of_track.size() > 0xFFFFFFFFu) throw std::runtime_error("a track is longer than 4 GB");
        std::vector<uint8_t> chunk{'M', 'T', 'r', 'k'};
        append_big_endian(chunk, static_cast<uint32_t>(track.bytes + end_of_track.size()), 4);
        good = good && std::fwrite(chunk.data(), 1, chunk.size(), out.get()) == chunk.size();
        // The spill file was left positioned at its end by the writes, so it is rewound before it
        // is copied.
        std::rewind(track.spill);
        char buffer[1 << 15];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, track.spill)) > 0)
            good = good && std::fwrite(buffer, 1, count, out.get()) == count;
        if (std::ferror(track.spill)) good = false;
        good = good && std::fwrite(end_of_track.data(), 1, end_of_track.size(), out.get()) == end_of_track.size();
    }
    // release() hands the stream to fclose here so that its result, which includes flushing the
    // buffered data, is checked.
    if (!good || std::fclose(out.release()) != 0) throw std::runtime_error("cannot write the MIDI file");
}

}  // namespace plughost
