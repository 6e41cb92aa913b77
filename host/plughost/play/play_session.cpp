#include "play_session.h"

#include <time.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include <jack/midiport.h>

#include "errors.h"
#include "jack_client.h"
#include "live_engine.h"
#include "live_patch.h"
#include "panel.h"
#include "panel_command.h"
#include "pin_text.h"
#include "sepatch/pin_key.h"
#include "terminal.h"
#include "text.h"

namespace plughost {

using sepatch::format_number;
using sepatch::is_value_pin;
using sepatch::join;
using sepatch::show_text;

namespace {

constexpr int kPanelRedrawMs = 100;

volatile std::sig_atomic_t g_stop_signal = 0;
void OnStopSignal(int) { g_stop_signal = 1; }

// SIGINT and SIGTERM end the run at the next turn of the main loop, for the duration of a run.
class StopSignals {
public:
    StopSignals() {
        g_stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_old_int);
        sigaction(SIGTERM, &action, &m_old_term);
    }
    ~StopSignals() {
        sigaction(SIGINT, &m_old_int, nullptr);
        sigaction(SIGTERM, &m_old_term, nullptr);
    }
    bool raised() const { return g_stop_signal != 0; }

private:
    struct sigaction m_old_int {};
    struct sigaction m_old_term {};
};

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// The ports of one period as JACK hands them over. Buffers are looked up at the start of each period
// into vectors sized once.
class JackPeriodIo : public PeriodIo {
public:
    std::vector<jack_port_t*> audio_ports, midi_out_ports, midi_in_ports;

    void size() {
        m_audio.assign(audio_ports.size(), nullptr);
        m_midi_out.assign(midi_out_ports.size(), nullptr);
        m_midi_in.assign(midi_in_ports.size(), nullptr);
        m_midi_in_next.assign(midi_in_ports.size(), 0);
    }

    void begin(jack_nframes_t frames) {
        for (size_t i = 0; i < audio_ports.size(); ++i)
            m_audio[i] = static_cast<float*>(jack_port_get_buffer(audio_ports[i], frames));
        for (size_t i = 0; i < midi_out_ports.size(); ++i) {
            m_midi_out[i] = jack_port_get_buffer(midi_out_ports[i], frames);
            jack_midi_clear_buffer(m_midi_out[i]);
        }
        for (size_t i = 0; i < midi_in_ports.size(); ++i) {
            m_midi_in[i] = jack_port_get_buffer(midi_in_ports[i], frames);
            m_midi_in_next[i] = 0;
        }
    }

    float* audio_output(size_t port) override { return m_audio[port]; }

    bool next_midi_input(size_t port, uint32_t& frame, uint32_t& message) override {
        void* buffer = m_midi_in[port];
        const uint32_t count = jack_midi_get_event_count(buffer);
        // Short channel messages only: system exclusive and real-time bytes have no pin to go to.
        while (m_midi_in_next[port] < count) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, m_midi_in_next[port]++) != 0) continue;
            if (event.size == 0 || event.size > 3 || event.buffer[0] < 0x80 || event.buffer[0] >= 0xF0) continue;
            message = event.buffer[0];
            if (event.size > 1) message |= static_cast<uint32_t>(event.buffer[1]) << 8;
            if (event.size > 2) message |= static_cast<uint32_t>(event.buffer[2]) << 16;
            frame = event.time;
            return true;
        }
        return false;
    }

    void write_midi_output(size_t port, uint32_t frame, uint32_t message) override {
        const uint8_t status = static_cast<uint8_t>(message & 0xFF);
        // Program change and channel pressure carry one data byte, the other channel messages two.
        const size_t size = (status & 0xE0) == 0xC0 ? 2 : 3;
        jack_midi_data_t* bytes = jack_midi_event_reserve(m_midi_out[port], frame, size);
        if (bytes == nullptr) return;  // the port's buffer is full: the message is lost, as on a cable
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<jack_midi_data_t>((message >> (8 * i)) & 0xFF);
    }

private:
    std::vector<float*> m_audio;
    std::vector<void*> m_midi_out, m_midi_in;
    std::vector<uint32_t> m_midi_in_next;
};

// Everything the JACK process thread touches.
struct RealTime {
    LiveEngine* engine = nullptr;
    JackPeriodIo io;
    jack_client_t* client = nullptr;
    double period_ns = 0.0;
    std::atomic<bool> started{false};
    std::atomic<uint32_t> first_frame{0};
    std::atomic<uint32_t> load_permille{0};       // of the last period
    std::atomic<uint32_t> peak_load_permille{0};  // since the panel last read it

    static void OnPeriod(void* self, jack_nframes_t frames) {
        auto* rt = static_cast<RealTime*>(self);
        const uint64_t begin = monotonic_ns();
        if (!rt->started.load(std::memory_order_relaxed)) {
            rt->first_frame.store(jack_last_frame_time(rt->client), std::memory_order_relaxed);
            rt->started.store(true, std::memory_order_release);
        }
        rt->io.begin(frames);
        rt->engine->process(frames, rt->io);
        const uint32_t load =
            static_cast<uint32_t>(static_cast<double>(monotonic_ns() - begin) * 1000.0 / rt->period_ns);
        rt->load_permille.store(load, std::memory_order_relaxed);
        if (load > rt->peak_load_permille.load(std::memory_order_relaxed))
            rt->peak_load_permille.store(load, std::memory_order_relaxed);
    }
};

// The panel's layout: every module's GUI pins and list pins, the decoders (modules with GUI inputs
// "A" to "I") as digits, and the MIDI streams.
void lay_out_panel(const LivePatch& live, LiveLayout& layout, PanelLayout& panel) {
    const sepatch::PatchDescription& patch = live.description();
    for (size_t module = 0; module < patch.modules.size(); ++module) {
        const sehost::ModuleInfo& info = *patch.modules[module].info;
        PanelModule shown;
        shown.name = patch.modules[module].name;
        shown.module = show_text(info.name);
        std::array<size_t, 9> segments{};
        int segments_found = 0;
        for (const sehost::PinInfo& pin : info.pins) {
            const bool gui_value = pin.is_gui() && pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE;
            if (!(gui_value || (is_value_pin(pin) && pin.datatype == DT_ENUM))) continue;
            const std::string label = sepatch::pin_key(info, pin);
            const size_t index = layout.shown.size();
            layout.shown.push_back(live.address({static_cast<int>(module), pin.index, ""}));
            panel.pins.push_back({label, &pin});
            shown.pins.push_back(index);
            if (pin.is_gui() && !pin.is_output() && pin.label.size() == 1 && pin.label[0] >= 'A' &&
                pin.label[0] <= 'I') {
                segments[static_cast<size_t>(pin.label[0] - 'A')] = index;
                ++segments_found;
            }
        }
        // A decoder is drawn as its digit rather than listed.
        if (segments_found == 9) {
            panel.digits.push_back(segments);
        } else if (!shown.pins.empty()) {
            panel.modules.push_back(shown);
        }
    }
    for (const LivePort& port : live.midi_inputs()) panel.streams.push_back(port.name + " (in)");
    for (const LivePort& port : live.midi_outputs()) panel.streams.push_back(port.name);
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

int play_patch(const PlayOptions& options) {
    if (!(options.seconds >= 0.0)) throw PlayError("--seconds must be 0 (until stopped) or more");

    JackClient client(options.client_name, options.server);
    LiveOptions live_options;
    live_options.plugin_dirs = options.plugin_dirs;
    live_options.sample_rate = client.sample_rate();
    live_options.block_size = static_cast<int32_t>(client.period_frames());
    LivePatch live(options.patch, live_options);

    LiveLayout layout;
    for (const LivePort& port : live.audio_outputs()) layout.audio_outputs.push_back(port.pins.front());
    for (const LivePort& port : live.midi_outputs()) layout.midi_outputs.push_back(port.pins.front());
    for (const LivePort& port : live.midi_inputs()) {
        layout.midi_inputs.emplace_back();
        for (const sepatch::PinRef& pin : port.pins) layout.midi_inputs.back().push_back(live.address(pin));
    }
    PanelLayout panel;
    lay_out_panel(live, layout, panel);

    RealTime rt;
    rt.client = client.handle();
    rt.period_ns = 1e9 * live_options.block_size / live_options.sample_rate;
    for (const LivePort& port : live.audio_outputs()) rt.io.audio_ports.push_back(client.add_audio_output(port.name));
    for (const LivePort& port : live.midi_outputs()) rt.io.midi_out_ports.push_back(client.add_midi_output(port.name));
    for (const LivePort& port : live.midi_inputs()) rt.io.midi_in_ports.push_back(client.add_midi_input(port.name));
    rt.io.size();
    LiveEngine engine(live.run(), layout, static_cast<uint32_t>(live_options.block_size));
    rt.engine = &engine;
    // Declared after everything the process thread touches, so that it goes first: no period runs
    // while the engine and the patch are taken down.
    struct CloseClientFirst {
        JackClient& client;
        ~CloseClientFirst() { client.close(); }
    } close_client_first{client};

    const std::string patch_name = std::filesystem::path(options.patch).filename().string();
    const std::string timing = format_number(live_options.sample_rate) + " Hz, " +
                               std::to_string(live_options.block_size) + " frames a period";
    std::string overridden;
    if (live.own_sample_rate() != live_options.sample_rate || live.own_block_size() != live_options.block_size)
        overridden = " (the server's; the patch's own " + format_number(live.own_sample_rate()) + " Hz and " +
                     std::to_string(live.own_block_size()) + " frames are overridden)";
    panel.title = "plughost play " + patch_name + " as JACK client \"" + client.name() + "\": " + timing + overridden;

    StopSignals signals;
    const bool draw = !options.quiet && Terminal::interactive();
    client.activate(&RealTime::OnPeriod, &rt);
    std::vector<std::string> notes;
    if (options.connect) notes = client.connect_physical(rt.io.audio_ports, rt.io.midi_in_ports);
    if (!options.quiet && !draw) {
        std::cout << "plughost: playing " << patch_name << " as JACK client \"" << client.name() << "\" at " << timing
                  << overridden << "\n";
        for (const std::string& note : notes) std::cout << "plughost: " << note << "\n";
        std::cout.flush();
    }

    Terminal terminal(draw);
    PanelFrame frame;
    frame.values.assign(layout.shown.size(), std::numeric_limits<double>::quiet_NaN());
    frame.notes.assign(panel.streams.size(), {});
    PanelStatus status;
    status.message =
        notes.empty() ? "type: set MODULE.LABEL VALUE (e.g. set glide.\"Glide Active\" OFF), quit" : join(notes, "; ");
    bool announced_start = false;
    const uint64_t stop_clock = static_cast<uint64_t>(options.seconds * live_options.sample_rate);
    int exit_status = 0;
    std::string ending;
    for (;;) {
        if (signals.raised()) break;
        if (client.server_gone()) {
            const std::string reason = client.shutdown_reason();
            ending = "the JACK server went away" + (reason.empty() ? std::string() : " (" + reason + ")") +
                     "; stopped after " +
                     seconds_text(static_cast<double>(engine.periods()) * live_options.block_size /
                                  live_options.sample_rate) +
                     " s";
            exit_status = 1;
            break;
        }
        if (engine.odd_periods() > 0) {
            ending =
                "the JACK server changed its period while playing (a patch's block size is fixed once it "
                "runs); stopped. Start play again to run at the new period";
            exit_status = 1;
            break;
        }
        const uint64_t clock = engine.periods() * static_cast<uint64_t>(live_options.block_size);
        if (stop_clock > 0 && clock >= stop_clock) break;
        if (!announced_start && rt.started.load(std::memory_order_acquire)) {
            announced_start = true;
            const std::string text = "first period at JACK frame " + std::to_string(rt.first_frame.load());
            if (!options.quiet && !draw) std::cout << "plughost: " << text << std::endl;
        }

        bool quit = false;
        for (const std::string& line : terminal.poll(draw ? kPanelRedrawMs : 20)) {
            if (options.quiet && !draw) continue;
            try {
                const TypedCommand command = read_typed_command(line);
                if (command.kind == TypedCommand::Kind::Quit) quit = true;
                if (command.kind != TypedCommand::Kind::Set) continue;
                const PinChange change =
                    live.resolve_change(command.module, command.label, command.value, command.value_quoted);
                status.message = engine.submit(change)
                                     ? "set " + command.module + "." + command.label + " " + command.value
                                     : "too many changes at once; this one was dropped";
            } catch (const std::exception& e) {
                status.message = e.what();
            }
            if (!draw) std::cout << "plughost: " << status.message << std::endl;
        }
        if (quit) break;
        if (draw) {
            engine.take_frame(frame);
            status.seconds = static_cast<double>(frame.clock) / live_options.sample_rate;
            status.load_percent = static_cast<float>(rt.peak_load_permille.exchange(0)) / 10.0f;
            status.xruns = client.xruns();
            status.typing = terminal.typing();
            terminal.draw(draw_panel(panel, frame, status));
        }
    }
    if (!ending.empty()) std::cerr << "plughost: " << ending << std::endl;
    return exit_status;
}

}  // namespace plughost
