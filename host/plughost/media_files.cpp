/*
 * Reads and writes WAV files through libsndfile and Standard MIDI Files through libsmf, converting
 * between file data and the host's float sample vectors and packed MIDI messages timed in sample
 * clocks. Library handles are held by unique_ptr with custom deleters, so every early throw still
 * closes or frees them. While libsmf works, a scoped GlibMessages object replaces glib's default
 * log handler and keeps the first message, which then becomes the text of the thrown
 * std::runtime_error. MIDI times pass through seconds: reading multiplies each event's time in
 * seconds by the sample rate, and writing divides each clock by it.
 */
#include "media_files.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <glib.h>
#include <smf.h>
#include <sndfile.h>

namespace plughost {
namespace {

// libsmf reports its reasons through glib logging. While a file is read or written the messages are
// collected here instead of going to stderr, and become the text of the exception.
class GlibMessages {
public:
    // Installs collect as glib's default handler with the address of m_text as its user data, and
    // keeps the handler that was there so the destructor can put it back when the scope ends.
    GlibMessages() { m_previous = g_log_set_default_handler(&GlibMessages::collect, &m_text); }
    ~GlibMessages() { g_log_set_default_handler(m_previous, nullptr); }
    // Copying is deleted because the installed handler points at this object's own m_text.
    GlibMessages(const GlibMessages&) = delete;
    GlibMessages& operator=(const GlibMessages&) = delete;
    // The first message, which names the cause; later ones are consequences.
    std::string reason(const char* fallback) const { return m_text.empty() ? fallback : m_text; }

private:
    // Domain and level are ignored, so a message at any level is collected, but only while nothing
    // is held yet; later messages are dropped.
    static void collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer text) {
        auto* collected = static_cast<std::string*>(text);
        if (collected->empty() && message) *collected = message;
    }
    GLogFunc m_previous = nullptr;
    std::string m_text;
};

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};
using SmfPtr = std::unique_ptr<smf_t, SmfDeleter>;

// Returns an owning pointer to the parsed file, or throws with the first message libsmf logged
// during the load, or with the fallback text when it logged nothing.
SmfPtr load_smf(const std::string& path) {
    GlibMessages messages;
    SmfPtr smf(smf_load(path.c_str()));
    if (!smf) throw std::runtime_error(messages.reason("not a Standard MIDI File"));
    return smf;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

WavChannel read_wav_channel(const std::string& path, int channel) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    // With a null handle, sf_strerror gives the reason the last open failed.
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    WavChannel out;
    out.sample_rate = info.samplerate;
    out.channels = info.channels;
    // The check comes after the open so that the message can quote the file's real channel count.
    if (channel < 1 || channel > info.channels) {
        throw std::runtime_error("has " + std::to_string(info.channels) + " channel(s), no channel " +
                                 std::to_string(channel));
    }
    // The whole file is read at once into one buffer of frames × channels interleaved floats.
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), frames.data(), info.frames);
    // A short read is reported as an error rather than returned as a truncated channel.
    if (read != info.frames) throw std::runtime_error("the file ends early: " + std::string(sf_strerror(file.get())));
    out.samples.resize(static_cast<size_t>(read));
    for (sf_count_t i = 0; i < read; ++i)
        out.samples[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels + channel - 1)];
    return out;
}

void write_wav(const std::string& path, const std::vector<const std::vector<float>*>& channels, int sample_rate,
               uint64_t frames) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    // The channel count is the number of vectors given, in their order.
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    // Interleaved in slices, so that a long render needs no second full-length buffer.
    constexpr uint64_t kSlice = 4096;
    std::vector<float> interleaved(kSlice * channels.size());
    // Example: 10000 frames are written as slices of 4096, 4096 and 1808 frames, all through the
    // one slice buffer.
    for (uint64_t start = 0; start < frames; start += kSlice) {
        const uint64_t count = std::min(kSlice, frames - start);
        for (uint64_t i = 0; i < count; ++i) {
            for (size_t c = 0; c < channels.size(); ++c) {
                const std::vector<float>& samples = *channels[c];
                // A vector shorter than `frames` contributes 0 for each frame past its end.
                interleaved[i * channels.size() + c] = start + i < samples.size() ? samples[start + i] : 0.0f;
            }
        }
        if (sf_writef_float(file.get(), interleaved.data(), static_cast<sf_count_t>(count)) !=
            static_cast<sf_count_t>(count))
            throw std::runtime_error(sf_strerror(file.get()));
    }
    // release() hands the handle to sf_close here, so the deleter does not close it a second time
    // and a failure to finish the file becomes an exception instead of going unseen.
    if (sf_close(file.release()) != 0) throw std::runtime_error("cannot finish the WAV file");
}

// The whole file is loaded only to read its track count.
int midi_file_tracks(const std::string& path) { return load_smf(path)->number_of_tracks; }

std::vector<sehost::MidiMessage> read_midi_file(const std::string& path, std::optional<int> track,
                                                std::optional<int> channel, double sample_rate) {
    SmfPtr smf = load_smf(path);
    std::vector<sehost::MidiMessage> out;
    GlibMessages messages;
    // smf_get_next_event walks the events of all tracks merged in time order, which gives the
    // result its order.
    for (smf_event_t* event = smf_get_next_event(smf.get()); event; event = smf_get_next_event(smf.get())) {
        // Events too short to hold a data byte are skipped.
        if (event->midi_buffer_length < 2) continue;
        const uint32_t status = event->midi_buffer[0];
        if (status < 0x80 || status >= 0xF0) continue;  // meta events, system exclusive and common
        // libsmf numbers tracks from 1, the same as the optional selection.
        if (track && event->track_number != *track) continue;
        // The low nibble 0 to 15 is compared with the 1-to-16 selection; status 0x93, for example,
        // is channel 4.
        if (channel && static_cast<int>(status & 0x0F) + 1 != *channel) continue;
        const uint32_t data1 = event->midi_buffer[1];
        // Messages with one data byte get 0 as their second byte.
        const uint32_t data2 = event->midi_buffer_length > 2 ? event->midi_buffer[2] : 0;
        // Example: an event at 0.5 s at 48000 Hz lands at clock 24000.
        const double clock = std::llround(event->time_seconds * sample_rate);
        out.push_back({static_cast<uint32_t>(clock), se_midi_pack(status, data1, data2)});
    }
    return out;
}

void write_midi_file(const std::string& path,
                     const std::vector<std::pair<std::string, std::vector<sehost::MidiMessage>>>& tracks,
                     double sample_rate) {
    GlibMessages messages;
    SmfPtr smf(smf_new());
    // 960 pulses per quarter note; no tempo event is added, so libsmf keeps its default tempo.
    if (!smf || smf_set_ppqn(smf.get(), 960) != 0) throw std::runtime_error(messages.reason("cannot make a MIDI file"));
    for (const auto& [name, track_messages] : tracks) {
        smf_track_t* track = smf_track_new();
        if (!track) throw std::runtime_error(messages.reason("cannot make a MIDI track"));
        smf_add_track(smf.get(), track);
        // Meta event type 0x03 names the track at pulse 0; when the event cannot be made, the
        // track is simply left unnamed.
        if (smf_event_t* title = smf_event_new_textual(0x03, name.c_str())) smf_track_add_event_pulses(track, title, 0);
        std::vector<sehost::MidiMessage> sorted = track_messages;
        // stable_sort keeps messages that share a clock in the order they were given, such as a
        // Note Off before a Note On at the same moment.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const sehost::MidiMessage& a, const sehost::MidiMessage& b) { return a.clock < b.clock; });
        for (const sehost::MidiMessage& message : sorted) {
            const uint32_t status = se_midi_status(message.message);
            // Program change and channel pressure carry one data byte; the other voice messages two.
            const bool one_data_byte = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0;
            smf_event_t* event = smf_event_new_from_bytes(static_cast<int>(status),
                                                          static_cast<int>(se_midi_data1(message.message)),
                                                          one_data_byte ? -1 : static_cast<int>(se_midi_data2(message.message)));
            if (!event) throw std::runtime_error(messages.reason("cannot encode a MIDI message"));
            // The clock goes in as seconds (clock / sample rate), and libsmf converts it to
            // pulses.
            smf_track_add_event_seconds(track, event, message.clock / sample_rate);
        }
    }
    if (smf_save(smf.get(), path.c_str()) != 0) throw std::runtime_error(messages.reason("cannot write the MIDI file"));
}

}  // namespace plughost
