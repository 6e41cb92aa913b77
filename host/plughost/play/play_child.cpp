/*
 * Runs a live patch in a child process: it opens a JACK client, builds the patch at the server's
 * rate and period, registers a port for each output and live MIDI input, and lets the JACK process
 * thread drive a LiveEngine every period through JackPeriodIo. The main thread talks to the parent
 * over a Link of JSON messages: "ready" with the panel's layout, "started", paced "frame" updates
 * and an "answer" for each typed line, then "end", "error" and "done" at the close. It stops on
 * "quit", a lost parent, the server going away, a period change or the set duration. SharedWatch
 * counts periods and marks whether one is running.
 */
#include "play_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include <jack/midiport.h>

#include "jack_client.h"
#include "plughost_child/errors.h"
#include "secontract/declared_views.h"
#include "sepatch/pin_key.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/text.h"
#include "seplay/live_engine.h"
#include "seplay/live_patch.h"
#include "seplay/panel.h"
#include "seplay/panel_command.h"
#include "seven_segment.h"

namespace plughost {

using sepatch::format_number;
using sepatch::in_quotes;
using sepatch::is_value_pin;
using sepatch::join;
using sepatch::show_text;
namespace {

using nlohmann::json;

// Panel frames are sent at most this often.
constexpr int kFrameEveryMs = 100;

// A monotonic clock is not moved by wall-clock changes, so durations of periods and of frame gaps
// stay true.
uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// The ports of one period as JACK hands them over. Buffers are looked up at the start of each period
// into vectors sized once.
class JackPeriodIo : public PeriodIo {
public:
    // Filled with the registered ports before size() and left unchanged afterwards.
    std::vector<jack_port_t*> audio_ports, midi_out_ports, midi_in_ports;

    // Sizes the buffers once, after the ports are added and before activation, so begin() in the
    // process thread only writes into existing slots.
    void size() {
        m_audio.assign(audio_ports.size(), nullptr);
        m_midi_out.assign(midi_out_ports.size(), nullptr);
        m_midi_in.assign(midi_in_ports.size(), nullptr);
        m_midi_in_next.assign(midi_in_ports.size(), 0);
    }

    // JACK buffers are valid only within one period, so they are fetched anew each time; MIDI
    // outputs are cleared before events are reserved, and the input cursors restart.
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

    // Hands a port's events out one at a time in buffer order, packed as status | data1 << 8 |
    // data2 << 16; e.g. note on 0x90 0x3C 0x64 gives 0x643C90.
    bool next_midi_input(size_t port, uint32_t& frame, uint32_t& message) override {
        void* buffer = m_midi_in[port];
        const uint32_t count = jack_midi_get_event_count(buffer);
        // Short channel messages only: system exclusive and real-time bytes have no pin to go to.
        while (m_midi_in_next[port] < count) {
            jack_midi_event_t event;
            // An event that cannot be read is skipped; the cursor has already moved past it.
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
    SharedWatch* watch = nullptr;
    JackPeriodIo io;
    jack_client_t* client = nullptr;
    // One period's length, e.g. 256 frames at 48000 Hz is about 5,333,333 ns.
    double period_ns = 0.0;
    // The first period stores its JACK frame time before a release store of `started`; the main
    // thread's acquire load of `started` then sees `first_frame`.
    std::atomic<bool> started{false};
    std::atomic<uint32_t> first_frame{0};
    std::atomic<uint32_t> peak_load_permille{0};  // since the frame last sent

    // in_period is 1 from entry until the release store at the end, so a period stuck in the
    // plug-in leaves it at 1 for the watcher.
    static void OnPeriod(void* self, jack_nframes_t frames) {
        auto* rt = static_cast<RealTime*>(self);
        rt->watch->in_period.store(1, std::memory_order_relaxed);
        const uint64_t begin = monotonic_ns();
        if (!rt->started.load(std::memory_order_relaxed)) {
            rt->first_frame.store(jack_last_frame_time(rt->client), std::memory_order_relaxed);
            rt->started.store(true, std::memory_order_release);
        }
        rt->io.begin(frames);
        rt->engine->process(frames, rt->io);
        // The load is the share of the period the patch's own work took (this callback, begin to end),
        // not the server's whole cycle.
        const uint32_t load =
            static_cast<uint32_t>(static_cast<double>(monotonic_ns() - begin) * 1000.0 / rt->period_ns);
        if (load > rt->peak_load_permille.load(std::memory_order_relaxed))
            rt->peak_load_permille.store(load, std::memory_order_relaxed);
        // Counted after processing, so `periods` only rises for finished periods.
        rt->watch->periods.fetch_add(1, std::memory_order_relaxed);
        rt->watch->in_period.store(0, std::memory_order_release);
    }
};

// GUI pins other than MIDI and audio, and list value pins.
bool shown_on_panel(const sehost::PinInfo& pin) {
    const bool gui_value = pin.is_gui() && pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE;
    return gui_value || (is_value_pin(pin) && pin.datatype == DT_ENUM);
}

// What `set` may reach: GUI pins, and inputs other than MIDI that no wire drives.
bool settable(const sepatch::PatchDescription& patch, int module, const sehost::PinInfo& pin) {
    // A GUI pin is settable whatever feeds it, unless it is MIDI; other pins need to be inputs
    // that no wire reaches.
    if (pin.is_gui()) return pin.datatype != DT_MIDI;
    if (pin.is_output() || pin.datatype == DT_MIDI) return false;
    return patch.wired_from({module, pin.index, ""}) == nullptr;
}

// What a pin takes, for help.
std::string takes(const sehost::PinInfo& pin) {
    switch (pin.datatype) {
        case DT_ENUM:
            return "one of " + sepatch::list_entries_text(pin);
        case DT_BOOL:
            return "true or false";
        case DT_FSAMPLE:
            return "volts, held";
        default:
            return "a number";
    }
}

// The panel as the parent draws it, the pins behind its values, and what help and completion offer.
struct ChildPanel {
    // The layout part of the "ready" message: module blocks, digit count, stream names, settable
    // names and an example line.
    json ready = json::object();
    std::vector<const sehost::PinInfo*> listed;                 // the first LiveLayout::shown entries, in order
    size_t digits = 0;                                          // then nine entries per digit
    std::vector<std::string> help_modules;                      // "name (module)"
    // Only modules with at least one settable pin get an entry.
    std::map<std::string, std::vector<std::string>> help_pins;  // module: "  LABEL  takes"
};

// Modules named as the digits of a display the patch declares are drawn as those digits, then, in the
// patch's order, those whose plug-in declares a seven-segment view; every other module lists its GUI and
// list pins.
ChildPanel lay_out_panel(const LivePatch& live, const sepatch::ViewFinder& views, LiveLayout& layout) {
    // Fills layout.shown in the order the frame loop reads it back: listed pins module by module,
    // then every digit's segment pins.
    const sepatch::PatchDescription& patch = live.description();
    ChildPanel panel;
    std::vector<bool> is_digit(patch.modules.size(), false);
    std::vector<sepatch::PinRef> segments;
    // Displays declared in the patch come first, each digit a run of segment pins.
    for (const sepatch::Plot& plot : patch.plots) {
        if (plot.kind != sepatch::Plot::Kind::Display) continue;
        for (const std::vector<sepatch::PinRef>& digit : plot.digits) {
            for (const sepatch::PinRef& pin : digit) {
                segments.push_back(pin);
                is_digit[static_cast<size_t>(pin.module)] = true;
            }
            ++panel.digits;
        }
    }
    // Without a view finder only the patch's displays become digits.
    for (size_t module = 0; module < patch.modules.size() && views; ++module) {
        if (is_digit[module]) continue;
        const std::optional<std::vector<int>> declared = views(patch.modules[module], sepatch::PinView::SevenSegment);
        if (!declared) continue;
        // The pins the plug-in declares for its view, in that order.
        for (const int pin : *declared) segments.push_back({static_cast<int>(module), pin, ""});
        is_digit[module] = true;
        ++panel.digits;
    }
    json modules = json::array();
    json names = json::array();
    std::string example;
    bool example_shown = false;
    for (size_t module = 0; module < patch.modules.size(); ++module) {
        const sehost::ModuleInfo& info = *patch.modules[module].info;
        const std::string& name = patch.modules[module].name;
        panel.help_modules.push_back(name + " (" + show_text(info.name) + ")");
        json settable_names = json::array();
        json labels = json::array();
        for (const sehost::PinInfo& pin : info.pins) {
            const std::string label = sepatch::pin_key(info, pin);
            // Settable and shown are separate tests: a pin may be in help and completion without a
            // panel value, or the other way round.
            if (settable(patch, static_cast<int>(module), pin)) {
                settable_names.push_back(label);
                panel.help_pins[name].push_back(label + "  " + takes(pin));
                // The example: the first pin the panel shows that can be set, else the first that can.
                if (example.empty() || (!example_shown && shown_on_panel(pin))) {
                    example_shown = shown_on_panel(pin);
                    TypedCommand command;
                    command.kind = TypedCommand::Kind::Set;
                    command.module = name;
                    command.label = label;
                    const std::vector<std::string> entries = pin.list_entries();
                    // The example value: the last list entry, "true" for a boolean, else 1.
                    command.value = pin.datatype == DT_ENUM && !entries.empty() ? entries.back()
                                    : pin.datatype == DT_BOOL                   ? "true"
                                                                                : "1";
                    example = command_text(command);
                }
            }
            // A digit module's pins are drawn as its digit, so none of them is listed, though its
            // settable pins still appear in help.
            if (is_digit[module] || !shown_on_panel(pin)) continue;
            // Pushed together with `listed`, so frame.values[i] belongs to listed[i].
            layout.shown.push_back(live.address({static_cast<int>(module), pin.index, ""}));
            panel.listed.push_back(&pin);
            labels.push_back(show_text(label));
        }
        names.push_back({{"module", name}, {"pins", settable_names}});
        if (!labels.empty())
            modules.push_back({{"name", show_text(name)}, {"module", show_text(info.name)}, {"labels", labels}});
    }
    // Segments follow the listed pins; the frame loop finds digit d at listed.size() +
    // kSegmentsPerDigit * d.
    for (const sepatch::PinRef& pin : segments) layout.shown.push_back(live.address(pin));
    json streams = json::array();
    // Live MIDI inputs come first, marked " (in)", then the MIDI outputs.
    for (const LivePort& port : live.midi_inputs()) streams.push_back(port.name + " (in)");
    for (const LivePort& port : live.midi_outputs()) streams.push_back(port.name);
    panel.ready = {
        {"modules", modules}, {"digits", panel.digits}, {"streams", streams}, {"names", names}, {"example", example}};
    return panel;
}

std::vector<std::string> help_lines(const ChildPanel& panel, const std::string& module) {
    if (module.empty())
        return {
            "set MODULE.LABEL VALUE changes a pin from the next period on; help MODULE lists what a module "
            "lets set; quit ends (so do Ctrl-C and Ctrl-D). Tab completes names, Up and Down recall lines, "
            "PgUp and PgDn page the panel.",
            "modules: " + join(panel.help_modules, ", ")};
    const auto found = panel.help_pins.find(module);
    if (found == panel.help_pins.end()) {
        // A module whose pins are all unsettable has no help_pins entry but is still found by its
        // "name (" prefix, which rfind at 0 tests.
        for (const std::string& shown : panel.help_modules)
            if (shown.rfind(module + " (", 0) == 0) return {module + " has no pin to set"};
        return {"no module named " + in_quotes(module) + "; modules: " + join(panel.help_modules, ", ")};
    }
    std::vector<std::string> lines{module + " lets set:"};
    for (const std::string& line : found->second) lines.push_back("  " + line);
    return lines;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Inside the child the link is where a contract breach goes.
int g_breach_fd = -1;
void ReportBreach(const char* what) {
    if (g_breach_fd >= 0) {
        Link link(g_breach_fd);
        link.send({{"t", "breach"}, {"text", what}});
    }
    // The breach travels as the message; the exit status is 0 either way and no destructor runs.
    _exit(0);
}

// The child's work; answers its exit status.
int serve(const PlayOptions& options, bool panel_wanted, SharedWatch& watch, Link& link) {
    JackClient client(options.client_name, options.server);
    LiveOptions live_options;
    live_options.plugin_dirs = options.plugin_dirs;
    // The server's rate and period become the patch's, whatever the file says.
    live_options.sample_rate = client.sample_rate();
    live_options.block_size = static_cast<int32_t>(client.period_frames());
    live_options.views = secontract::declared_views();
    LivePatch live(options.patch, live_options);

    LiveLayout layout;
    for (const LivePort& port : live.audio_outputs()) layout.audio_outputs.push_back(port.pins.front());
    for (const LivePort& port : live.midi_outputs()) layout.midi_outputs.push_back(port.pins.front());
    for (const LivePort& port : live.midi_inputs()) {
        layout.midi_inputs.emplace_back();
        for (const sepatch::PinRef& pin : port.pins) layout.midi_inputs.back().push_back(live.address(pin));
    }
    ChildPanel panel = lay_out_panel(live, live_options.views, layout);

    RealTime rt;
    rt.client = client.handle();
    rt.watch = &watch;
    // The nominal period length that the load is measured against.
    rt.period_ns = 1e9 * live_options.block_size / live_options.sample_rate;
    for (const LivePort& port : live.audio_outputs()) rt.io.audio_ports.push_back(client.add_audio_output(port.name));
    for (const LivePort& port : live.midi_outputs()) rt.io.midi_out_ports.push_back(client.add_midi_output(port.name));
    for (const LivePort& port : live.midi_inputs()) rt.io.midi_in_ports.push_back(client.add_midi_input(port.name));
    // After every port is registered and before activation.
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
    // Differing file values are named in the title, so it is visible that they were overridden.
    if (live.own_sample_rate() != live_options.sample_rate || live.own_block_size() != live_options.block_size)
        overridden = " (the server's; the patch's own " + format_number(live.own_sample_rate()) + " Hz and " +
                     std::to_string(live.own_block_size()) + " frames are overridden)";

    // Periods may begin from here on, so everything in `rt` must be set by now.
    client.activate(&RealTime::OnPeriod, &rt);
    std::vector<std::string> notes;
    // Connecting comes after activation, which JACK needs before it connects ports.
    if (options.connect) notes = client.connect_physical(rt.io.audio_ports, rt.io.midi_in_ports);

    json ready = panel.ready;
    ready["t"] = "ready";
    ready["title"] =
        "plughost play " + patch_name + " as JACK client \"" + client.name() + "\": " + timing + overridden;
    ready["intro"] = "playing " + patch_name + " as JACK client \"" + client.name() + "\" at " + timing + overridden;
    ready["notes"] = notes;
    ready["period_ms"] = 1000.0 * live_options.block_size / live_options.sample_rate;
    // A failed send means the parent is gone; there is nothing to report to.
    if (!link.send(ready)) return 0;

    PanelFrame frame;
    // NaN shows as "-" until the engine fills a value.
    frame.values.assign(layout.shown.size(), std::numeric_limits<double>::quiet_NaN());
    frame.notes.assign(layout.midi_inputs.size() + layout.midi_outputs.size(), {});
    // The run length in frames, e.g. 10 s at 48000 Hz stops at 480000; zero seconds means play
    // until stopped.
    const uint64_t stop_clock = static_cast<uint64_t>(options.seconds * live_options.sample_rate);
    bool announced_start = false;
    uint64_t last_frame_ns = 0;
    for (;;) {
        // The acquire load pairs with the release store in OnPeriod, so first_frame is read after
        // it was written.
        if (!announced_start && rt.started.load(std::memory_order_acquire)) {
            announced_start = true;
            link.send({{"t", "started"}, {"frame", rt.first_frame.load()}});
        }
        pollfd input{link.fd(), POLLIN, 0};
        // Waits at most 20 ms for a message, which paces the loop; receive() below drains whatever
        // came.
        poll(&input, 1, 20);
        const bool parent_there = link.receive();
        bool quit = !parent_there;
        // Every pending message is handled before a quit takes effect, so lines sent just before
        // it are still answered.
        while (std::optional<json> message = link.next()) {
            const std::string kind = message->value("t", "");
            if (kind == "quit") quit = true;
            if (kind != "line") continue;
            json answer = {{"t", "answer"}, {"ok", false}};
            try {
                const TypedCommand command = read_typed_command(message->value("text", ""));
                if (command.kind == TypedCommand::Kind::Help) {
                    answer["lines"] = help_lines(panel, command.module);
                    answer["ok"] = true;
                } else if (command.kind == TypedCommand::Kind::Set) {
                    const PinChange change =
                        live.resolve_change(command.module, command.label, command.value, command.value_quoted);
                    // submit refuses a change when too many are waiting; the line says it was
                    // dropped.
                    const bool taken = engine.submit(change);
                    answer["ok"] = taken;
                    answer["lines"] = {taken ? command_text(command)
                                             : "too many changes at once; this one was dropped"};
                }
            } catch (const std::exception& e) {
                answer["lines"] = {e.what()};
            }
            // Only help and set produce lines; a blank line or a typed quit sends nothing back.
            if (answer.contains("lines")) link.send(answer);
        }
        if (quit) break;

        if (client.server_gone()) {
            // A period that never returns keeps the server from calling again, and may get the client
            // thrown out: that is the plug-in's hang, which the parent reports, not the server's end.
            if (watch.in_period.load(std::memory_order_acquire) != 0) continue;
            const std::string reason = client.shutdown_reason();
            link.send({{"t", "end"},
                       {"status", 1},
                       {"text", "the JACK server went away" + (reason.empty() ? std::string() : " (" + reason + ")") +
                                    "; stopped after " +
                                    seconds_text(static_cast<double>(engine.periods()) * live_options.block_size /
                                                 live_options.sample_rate) +
                                    " s"}});
            return 1;
        }
        // Any period whose length differed from the block size ends the run.
        if (engine.odd_periods() > 0) {
            link.send({{"t", "end"},
                       {"status", 1},
                       {"text",
                        "the JACK server changed its period while playing (a patch's block size is fixed once it "
                        "runs); stopped. Start play again to run at the new period"}});
            return 1;
        }
        // The patch clock in frames, counted from finished periods.
        const uint64_t clock = engine.periods() * static_cast<uint64_t>(live_options.block_size);
        if (stop_clock > 0 && clock >= stop_clock) break;
        const uint64_t now = monotonic_ns();
        // Frames go out only with a panel and at most every kFrameEveryMs.
        if (panel_wanted && now - last_frame_ns >= kFrameEveryMs * 1000000ull) {
            last_frame_ns = now;
            engine.take_frame(frame);
            json values = json::array();
            for (size_t i = 0; i < panel.listed.size(); ++i)
                values.push_back(panel_value_text(*panel.listed[i], frame.values[i]));
            json lit = json::array();
            for (size_t digit = 0; digit < panel.digits; ++digit) {
                lit.push_back(lit_segments(&frame.values[panel.listed.size() + kSegmentsPerDigit * digit]));
            }
            json notes_now = json::array();
            for (const std::array<uint8_t, 128>& held : frame.notes) notes_now.push_back(notes_text(held));
            link.send({{"t", "frame"},
                       {"seconds", static_cast<double>(frame.clock) / live_options.sample_rate},
                       {"values", values},
                       {"lit", lit},
                       {"notes", notes_now},
                       {"load", rt.peak_load_permille.exchange(0)},
                       {"xruns", client.xruns()}});
        }
    }
    return 0;
}

}  // namespace

void run_play_child(const PlayOptions& options, bool panel, SharedWatch& watch, int link_fd) {
    std::signal(SIGINT, SIG_IGN);  // the parent decides when to stop
    // With SIGPIPE ignored, writing to a closed link fails instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    g_breach_fd = link_fd;
    // Set before serve, so a breach at any point is sent over the link.
    sehost::set_contract_breach_handler(ReportBreach);

    Link link(link_fd);
    int status = 0;
    try {
        status = serve(options, panel, watch, link);
    } catch (const PlayError& e) {
        link.send({{"t", "error"}, {"status", kExitBadInput}, {"text", e.what()}});
    } catch (const InputError& e) {
        link.send({{"t", "error"}, {"status", kExitBadInput}, {"text", e.what()}});
    } catch (const sehost::HostError& e) {
        link.send({{"t", "error"}, {"status", kExitBadInput}, {"text", e.what()}});
    } catch (const std::exception& e) {
        link.send({{"t", "error"}, {"status", 1}, {"text", std::string("internal error: ") + e.what()}});
    }
    std::fflush(stdout);
    // "done" is always sent last; after an error, `status` is still 0 and the error message
    // carries the real status.
    link.send({{"t", "done"}, {"status", status}});
    // _exit runs no static destructors or atexit handlers, which is why stdout is flushed by hand
    // first.
    _exit(0);
}

}  // namespace plughost
