/*
 * Reads the inputs a run takes from files: one channel of a WAV file, streamed through libsndfile
 * into a window of frames, and the channel messages of a Standard MIDI File, parsed here byte by
 * byte and timed in seconds. WavChannelStream::read serves requests from its window and calls load
 * to refill it whenever the clock falls outside. load seeks only when the file position differs
 * from the clock. SmfReader checks the whole file in its constructor, collecting events and tempo
 * changes; read_midi_file filters those by track and channel, sorts them and turns their times
 * into sample clocks. Both readers open files through open_input_file.
 */
#include "media_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <sndfile.h>

#include "input_file.h"

namespace sepatch {
namespace {

// Deleter that lets unique_ptr close a libsndfile handle.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// A WAV file opened for reading, when it is a regular file.
std::unique_ptr<SNDFILE, SndfileCloser> open_wav(const std::string& path, SF_INFO& info) {
    // With SF_TRUE, libsndfile closes the descriptor from open_input_file when the handle is
    // closed.
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(open_input_file(path), SFM_READ, &info, SF_TRUE));
    // sf_strerror(nullptr) gives libsndfile's message for the last failed open.
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    return file;
}

}  // namespace

// Holds the open handle; destroying it closes the file through SndfileCloser.
struct WavChannelStream::File {
    std::unique_ptr<SNDFILE, SndfileCloser> handle;
};

namespace {
// Interleaved samples read at once from a file of several channels, whose other channels are dropped.
constexpr size_t kInterleavedSamples = 65536;
}  // namespace

// Opens the file, records its channel count, rate and length, then sizes the buffers. Channels are
// numbered from 1.
WavChannelStream::WavChannelStream(const std::string& path, int channel, size_t window_frames)
    : m_file(std::make_unique<File>()), m_channel(channel) {
    SF_INFO info{};
    m_file->handle = open_wav(path, info);
    m_channels = info.channels;
    m_sample_rate = info.samplerate;
    m_frames = static_cast<uint64_t>(std::max<sf_count_t>(info.frames, 0));
    if (channel < 1 || channel > info.channels) {
        throw std::runtime_error("has " + std::to_string(info.channels) + " channel(s), no channel " +
                                 std::to_string(channel));
    }
    // Example: window_frames 0 on a file of 1000 frames gives a window of 1 frame, and
    // window_frames 4096 gives 1000. An empty file gives a window of 0, which read never loads
    // because every clock is past the end.
    const size_t window = static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(window_frames, 1), m_frames));
    m_window.resize(window);
    if (m_channels > 1) {
        // Example: 6 channels and a window of 48000 give min(48000, 65536 / 6 = 10922) = 10922
        // frames per piece, or 65532 samples. A window smaller than the quotient becomes the whole
        // piece.
        const size_t piece =
            std::max<size_t>(1, std::min(window, kInterleavedSamples / static_cast<size_t>(m_channels)));
        m_interleaved.resize(piece * static_cast<size_t>(m_channels));
    }
}

WavChannelStream::~WavChannelStream() = default;

// Fills count samples of the channel starting at frame clock, copying from the window and
// reloading it when clock falls outside. Frames past the file's end read as silence, so a request
// straddling the end gets samples, then zeros.
void WavChannelStream::read(uint64_t clock, float* out, size_t count) {
    while (count > 0) {
        if (clock >= m_frames) {
            std::fill(out, out + count, 0.0f);
            return;
        }
        // load starts the window at clock itself, so afterwards offset is 0 and n is at least 1
        // whenever clock lies within the file; the loop always advances.
        if (clock < m_window_start || clock >= m_window_start + m_window_used) load(clock);
        const size_t offset = static_cast<size_t>(clock - m_window_start);
        const size_t n = std::min(count, m_window_used - offset);
        std::copy_n(m_window.data() + offset, n, out);
        out += n;
        clock += n;
        count -= n;
    }
}

// Fills the window from frame clock. It seeks only when m_file_at differs from clock, so reading
// forward in order never seeks.
void WavChannelStream::load(uint64_t clock) {
    SNDFILE* file = m_file->handle.get();
    if (clock != m_file_at) {
        if (sf_seek(file, static_cast<sf_count_t>(clock), SEEK_SET) < 0)
            throw std::runtime_error("cannot seek in the file: " + std::string(sf_strerror(file)));
        m_file_at = clock;
    }
    m_window_used = 0;  // nothing valid should a read below fail
    // want stops at the file's end: at clock 900 of 1000 frames with a 256-frame window it is 100.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_window.size(), m_frames - clock));
    size_t got = 0;
    // A mono file reads straight into the window. Otherwise frames are read in pieces of the
    // interleaved buffer, and only the chosen channel's column is copied out.
    if (m_channels == 1) {
        got = static_cast<size_t>(
            std::max<sf_count_t>(sf_readf_float(file, m_window.data(), static_cast<sf_count_t>(want)), 0));
    } else {
        const size_t channels = static_cast<size_t>(m_channels);
        const size_t piece = m_interleaved.size() / channels;
        const size_t column = static_cast<size_t>(m_channel - 1);
        while (got < want) {
            const size_t ask = std::min(piece, want - got);
            const sf_count_t read = sf_readf_float(file, m_interleaved.data(), static_cast<sf_count_t>(ask));
            if (read <= 0) break;
            for (size_t i = 0; i < static_cast<size_t>(read); ++i)
                m_window[got + i] = m_interleaved[i * channels + column];
            got += static_cast<size_t>(read);
        }
    }
    // m_file_at advances by what was read even on a short read, so it keeps matching the position
    // libsndfile reached for the next seek decision.
    m_file_at += got;
    if (got != want) throw std::runtime_error("the file ends early: " + std::string(sf_strerror(file)));
    // The window is marked valid only after a full read. A short read leaves m_window_used at 0,
    // so the next read call loads again.
    m_window_start = clock;
    m_window_used = want;
}

// Opens the file only for its header; the handle closes when file leaves scope.
WavFileInfo wav_file_info(const std::string& path) {
    SF_INFO info{};
    const auto file = open_wav(path, info);
    return {info.samplerate, info.channels, static_cast<uint64_t>(info.frames)};
}

namespace {

// A Standard MIDI File read in full: every channel-voice message with its track and tick, and the
// tempo changes. Written here rather than taken from libsmf, whose reader aborts or loses memory on
// damaged files; every fault becomes an exception that names it.
class SmfReader {
public:
    // A channel message packed through se_midi_pack from its status and data bytes, with its track
    // and its absolute tick.
    struct Event {
        int track;  // 1 = first MTrk chunk
        uint64_t tick;
        uint32_t message;
    };

    // Reads the whole file and checks the MThd header, a format of 0 to 2 and the time division.
    // It then walks every chunk by its length, parsing MTrk chunks in order and skipping other
    // chunks. Finally the file must hold at least as many tracks as the header declares.
    explicit SmfReader(const std::string& path) {
        const std::string content = read_input_file(path);
        m_bytes.assign(content.begin(), content.end());
        if (m_bytes.size() < 4 || std::memcmp(m_bytes.data(), "MThd", 4) != 0)
            throw std::runtime_error("not a Standard MIDI File (no MThd header)");
        if (m_bytes.size() < 14) throw std::runtime_error("the file is cut off inside the MThd header");
        const uint32_t header_length = big_endian(4, 4);
        // The size is at least 14 here, so size - 8 cannot wrap; the test keeps the declared
        // header inside the file.
        if (header_length < 6 || header_length > m_bytes.size() - 8)
            throw std::runtime_error("the MThd header is damaged");
        const uint32_t format = big_endian(8, 2);
        if (format > 2) throw std::runtime_error("unknown file format " + std::to_string(format));
        const uint32_t division = big_endian(12, 2);
        // Example: division 0xE728 has high byte 0xE7, which is -25 as int8. That gives 25 frames
        // per second and 0x28 = 40 ticks per frame, so 1/1000 second per tick.
        if (division & 0x8000) {
            // SMPTE time: frames per second (negative, 29 meaning 29.97) times ticks per frame.
            const int frames = -static_cast<int8_t>(division >> 8);
            const double fps = frames == 29 ? 29.97 : frames;
            if (fps <= 0 || (division & 0xFF) == 0) throw std::runtime_error("the time division is damaged");
            m_seconds_per_tick = 1.0 / (fps * (division & 0xFF));
        } else {
            if (division == 0) throw std::runtime_error("the time division is 0");
            m_ticks_per_quarter = division;
        }
        // Chunks start after the header's declared length, so a longer MThd is skipped over.
        size_t at = 8 + header_length;
        while (at < m_bytes.size()) {
            if (m_bytes.size() - at < 8) throw std::runtime_error("the file is cut off inside a chunk header");
            const uint64_t length = big_endian(at + 4, 4);
            if (length > m_bytes.size() - at - 8) throw std::runtime_error("the file is cut off inside a chunk");
            // Only MTrk chunks get a track number, counted from 1; other chunks are passed over
            // unnumbered.
            if (std::memcmp(&m_bytes[at], "MTrk", 4) == 0) read_track(++m_tracks, at + 8, at + 8 + length);
            at += 8 + length;
        }
        const uint32_t declared = big_endian(10, 2);
        // More tracks than declared are kept; only fewer are refused.
        if (m_tracks < static_cast<int>(declared))
            throw std::runtime_error("the header declares " + std::to_string(declared) + " tracks, the file holds " +
                                     std::to_string(m_tracks));
    }

    int tracks() const { return m_tracks; }
    const std::vector<Event>& events() const { return m_events; }

    // Seconds from the start at a tick, through the tempo changes (120 beats per minute until the first).
    double seconds(uint64_t tick) const {
        // Under SMPTE time, tempo changes do not apply: every tick lasts m_seconds_per_tick.
        if (m_ticks_per_quarter == 0) return tick * m_seconds_per_tick;
        double seconds = 0.0;
        uint64_t from = 0;
        uint32_t tempo = 500000;  // microseconds per quarter note
        auto span = [this](uint64_t ticks, uint32_t tempo) {
            return static_cast<double>(ticks) * tempo / (1e6 * m_ticks_per_quarter);
        };
        // Example: at 480 ticks per quarter with no tempo change, tick 960 is 960 * 500000 / (1e6
        // * 480) = 1 second. Each change before tick adds the span up to it at the tempo then in
        // force. A change at tick itself adds nothing, and the walk relies on m_tempo being
        // sorted.
        for (const auto& [change_tick, change_tempo] : m_tempo) {
            if (change_tick >= tick) break;
            seconds += span(change_tick - from, tempo);
            from = change_tick;
            tempo = change_tempo;
        }
        return seconds + span(tick - from, tempo);
    }

private:
    // Reads count bytes at `at` as a big-endian number; each caller has already checked that those
    // bytes lie within the file.
    uint32_t big_endian(size_t at, int count) const {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | m_bytes[at + static_cast<size_t>(i)];
        return value;
    }

    // Parses one MTrk chunk between at and end, accumulating delta times into an absolute tick.
    // Meta events are skipped, except set-tempo, which is recorded, and end-of-track stops the
    // chunk. SysEx events are skipped. Any other status must be a channel message, which is stored
    // as an Event.
    void read_track(int track, size_t at, size_t end) {
        const std::string where = "track " + std::to_string(track) + ": ";
        auto need = [&](size_t count) {
            // The test compares against the bytes left in the chunk, so a length taken from the
            // file cannot carry at past end.
            if (end - at < count) throw std::runtime_error(where + "an event is cut off at the end of the track");
        };
        auto variable_length = [&]() {
            // Example: bytes 0x81 0x00 give (1 << 7) | 0 = 128. A fourth byte that still has its
            // high bit set is refused.
            uint64_t value = 0;
            for (int i = 0; i < 4; ++i) {
                need(1);
                const uint8_t byte = m_bytes[at++];
                value = (value << 7) | (byte & 0x7F);
                if (!(byte & 0x80)) return value;
            }
            throw std::runtime_error(where + "a length or delta time is longer than four bytes");
        };
        uint64_t tick = 0;
        uint8_t running = 0;
        while (at < end) {
            tick += variable_length();
            need(1);
            uint8_t status = m_bytes[at];
            if (status == 0xFF) {
                ++at;
                need(1);
                const uint8_t type = m_bytes[at++];
                const uint64_t length = variable_length();
                need(length);
                // A set-tempo meta event carries three big-endian bytes of microseconds per
                // quarter note; other lengths are passed over.
                if (type == 0x51 && length == 3) m_tempo.emplace_back(tick, big_endian(at, 3));
                at += length;
                if (type == 0x2F) break;  // end of track
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                ++at;
                const uint64_t length = variable_length();
                need(length);
                at += length;
                // SysEx cancels running status, so a data byte right after it is refused.
                running = 0;
                continue;
            }
            if (status >= 0xF0) throw std::runtime_error(where + "a system message has no place in a MIDI file");
            // A status byte is consumed and remembered. A data byte in its place reuses the last
            // status (running status) and stays to be read as data.
            if (status & 0x80) {
                ++at;
                running = status;
            } else if (running) {
                status = running;
            } else {
                throw std::runtime_error(where + "a data byte comes before any status byte");
            }
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other
            // channel messages carry two.
            const size_t data_bytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            need(data_bytes);
            for (size_t i = 0; i < data_bytes; ++i)
                if (m_bytes[at + i] & 0x80) throw std::runtime_error(where + "a message is cut short by a status byte");
            const uint32_t data1 = m_bytes[at];
            const uint32_t data2 = data_bytes == 2 ? m_bytes[at + 1] : 0;
            at += data_bytes;
            m_events.push_back({track, tick, se_midi_pack(status, data1, data2)});
        }
        // Tempo changes gathered across tracks are sorted again after each track. The sort is
        // stable, so equal ticks keep their file order, the order that seconds walks in.
        std::stable_sort(m_tempo.begin(), m_tempo.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    std::vector<unsigned char> m_bytes;
    uint32_t m_ticks_per_quarter = 0;  // 0: SMPTE time, m_seconds_per_tick applies
    double m_seconds_per_tick = 0.0;
    int m_tracks = 0;
    std::vector<Event> m_events;
    std::vector<std::pair<uint64_t, uint32_t>> m_tempo;  // (tick, microseconds per quarter note)
};

}  // namespace

// Parses the whole file just to count MTrk chunks, so a damaged file throws here too.
int midi_file_tracks(const std::string& path) { return SmfReader(path).tracks(); }

// track and channel, when given, select by 1-based numbers. Each kept event's tick becomes seconds
// through the tempo map, then a sample clock at sample_rate.
std::vector<sehost::MidiMessage> read_midi_file(const std::string& path, std::optional<int> track,
                                                std::optional<int> channel, double sample_rate) {
    const SmfReader file(path);
    std::vector<std::pair<double, uint32_t>> timed;
    for (const SmfReader::Event& event : file.events()) {
        if (track && event.track != *track) continue;
        // The low four bits of the status give the channel counted from 0, hence the + 1.
        if (channel && static_cast<int>(se_midi_status(event.message) & 0x0F) + 1 != *channel) continue;
        timed.emplace_back(file.seconds(event.tick), event.message);
    }
    // Tracks merged in time order; at equal times, in file order.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<sehost::MidiMessage> out;
    for (const auto& [seconds, message] : timed) {
        // An event past the last clock the host can count comes after the end of any run.
        const double clock = std::round(seconds * sample_rate);
        // The list is in time order, so the first clock that does not fit in uint32_t ends it.
        if (!(clock < 4294967296.0)) break;
        out.push_back({static_cast<uint32_t>(clock), message});
    }
    return out;
}

}  // namespace sepatch
