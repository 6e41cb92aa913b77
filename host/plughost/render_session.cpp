#include "render_session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "errors.h"
#include "file_commit.h"
#include "json_node.h"
#include "media_files.h"
#include "pin_text.h"
#include "plots.h"
#include "plugin_files.h"
#include "progress.h"
#include "sehost/host.h"
#include "text.h"

namespace fs = std::filesystem;

namespace plughost {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The host shows a sample value of 1.0 as 10 V; patch files give audio values in volts.
constexpr double kVoltsPerSample = 10.0;

// A pin of a patch instance, as the patch file names it.
struct PinRef {
    int slot = -1;     // index into RenderSession::m_instances
    int pin = -1;      // description index
    std::string text;  // "glide.Glide Out", for column headers, track names and legends
};

bool operator<(const PinRef& a, const PinRef& b) { return std::tie(a.slot, a.pin) < std::tie(b.slot, b.pin); }

struct Instance {
    std::string name;
    std::shared_ptr<sehost::PluginLibrary> library;
    const sehost::ModuleInfo* module = nullptr;
    int id = -1;  // sehost::Patch instance id
};

// What drives an unwired input. Values are in the host's units: audio pins as sample values,
// list pins as the entry index, the others as they stand.
struct Source {
    enum class Kind { Constant, Steps, Ramp, Sine, Wav, Midi };
    Kind kind = Kind::Constant;
    double constant = 0.0;
    std::vector<std::pair<uint64_t, double>> steps;  // (clock, value), clocks ascending
    double before = 0.0;                             // value before the first step: the pin's default
    double from = 0.0, to = 0.0;                     // ramp
    uint64_t start = 0, end = 0;                     // ramp clocks
    double amplitude = 0.0, offset = 0.0, radians_per_sample = 0.0, phase = 0.0;  // sine
    std::shared_ptr<const std::vector<float>> wav;
    std::vector<sehost::MidiMessage> midi;

    double value_at(uint64_t clock) const {
        switch (kind) {
        case Kind::Constant: return constant;
        case Kind::Steps: {
            double value = before;
            for (const auto& [step_clock, step_value] : steps) {
                if (step_clock > clock) break;
                value = step_value;
            }
            return value;
        }
        case Kind::Ramp:
            if (clock < start) return from;
            if (clock >= end) return to;
            return from + (to - from) * static_cast<double>(clock - start) / static_cast<double>(end - start);
        case Kind::Sine: return offset + amplitude * std::sin(radians_per_sample * static_cast<double>(clock) + phase);
        case Kind::Wav: return clock < wav->size() ? (*wav)[clock] : 0.0;
        case Kind::Midi: return 0.0;
        }
        return 0.0;
    }
};

struct Setting {
    enum class Target { Audio, Value, Gui, Midi };
    Target target = Target::Value;
    PinRef pin;
    Source source;
};

struct Output {
    enum class Format { Wav, AudioCsv, ValueCsv, Midi };
    Format format = Format::Wav;
    std::string path;
    std::vector<PinRef> pins;
};

struct Plot {
    enum class Kind { Signals, Response, Display, Notes };
    Kind kind = Kind::Signals;
    std::string path;
    std::string title;
    std::vector<PinRef> pins;              // signals and notes
    int slot = -1;                         // response: the coefficient generator
    std::vector<PinRef> coefficients;      // response: a0, a1, a2, b1, b2
    std::vector<std::vector<PinRef>> digits;  // display: per decoder, its segment pins A to I
    std::vector<uint64_t> clocks;          // response and display
    std::vector<std::string> labels;       // response and display
    uint64_t from = 0, to = 0;             // signals
};

// A GUI or value pin's value as it changed during the render: (clock, value), clocks ascending.
struct ValueTrack {
    std::vector<std::pair<uint64_t, double>> changes;
    double at(uint64_t clock) const {
        double value = std::numeric_limits<double>::quiet_NaN();
        for (const auto& [change_clock, change_value] : changes) {
            if (change_clock > clock) break;
            value = change_value;
        }
        return value;
    }
};

std::string lower_extension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string trim_right(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string describe_seconds(double seconds) { return format_number(seconds) + " s"; }

// Seconds to nine significant digits: enough to tell samples apart at any rate for an hour.
std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", seconds);
    return text;
}

class RenderSession {
public:
    RenderSession(const std::string& patch_path, const RenderOptions& options)
        : m_path(patch_path), m_options(options), m_root_json(read_json_file(patch_path)),
          m_patch(std::make_unique<sehost::Patch>()) {
        const Node root(m_root_json, m_path);
        root.allow_keys({"description", "sample_rate", "block_size", "duration", "modules", "wires", "outputs", "plots"});
        read_timing(root);
        read_modules(root);
        read_wires(root);
        read_settings();
        read_outputs(root);
        read_plots(root);
    }

    std::vector<std::string> run() {
        render();
        return write_files();
    }

private:
    // ---- Reading the patch file ----

    void read_timing(const Node& root) {
        if (auto node = root.find("sample_rate")) {
            m_sample_rate = node->number();
            if (!(m_sample_rate >= 1000.0 && m_sample_rate <= 768000.0))
                node->fail("the sample rate must lie between 1000 and 768000 Hz");
        }
        if (auto node = root.find("block_size")) {
            const int64_t block = node->integer();
            if (block < 1 || block > 65536) node->fail("the block size must lie between 1 and 65536 samples");
            m_block_size = static_cast<int32_t>(block);
        }
        const Node duration = root.at("duration");
        const double seconds = duration.number();
        if (!(seconds > 0.0 && seconds <= 3600.0)) duration.fail("the duration must lie between 0 and 3600 seconds");
        m_frames = static_cast<uint64_t>(std::llround(seconds * m_sample_rate));
        if (m_frames == 0) duration.fail("the duration is shorter than one sample");
    }

    uint64_t read_time(const Node& node) const {
        const double seconds = node.number();
        if (!(seconds >= 0.0)) node.fail("a time must be 0 seconds or later");
        return static_cast<uint64_t>(std::llround(seconds * m_sample_rate));
    }

    std::string input_path(const std::string& name) const {
        const fs::path given(name);
        if (given.is_absolute()) return name;
        return (fs::path(m_path).parent_path() / given).lexically_normal().string();
    }

    void read_modules(const Node& root) {
        const Node modules = root.at("modules");
        const auto members = modules.members();
        if (members.empty()) modules.fail("the patch has no modules");
        const std::vector<std::string> folders =
            plugin_folders(fs::path(m_path).parent_path().string(), m_options.plugin_dirs);
        std::map<std::string, std::shared_ptr<sehost::PluginLibrary>> loaded;
        for (const auto& [name, node] : members) {
            if (name.empty() || name.find('.') != std::string::npos)
                node.fail("a module name must not be empty or contain \".\"");
            node.allow_keys({"plugin", "module", "set"});
            const Node plugin = node.at("plugin");
            const std::optional<std::string> path = find_in_folders(plugin.string(), folders);
            if (!path) plugin.fail("no plug-in file " + in_quotes(plugin.string()) + " (looked in " + join(folders, ", ") + ")");
            std::shared_ptr<sehost::PluginLibrary>& library = loaded[*path];
            if (!library) library = load_plugin(*path, plugin.file(), plugin.place());
            if (library->modules().empty()) plugin.fail(*path + " holds no modules");

            Instance instance;
            instance.name = name;
            instance.library = library;
            instance.module = &library->modules().front();
            if (auto which = node.find("module")) {
                instance.module = nullptr;
                if (which->is_number()) {
                    const int64_t index = which->integer();
                    if (index < 0 || index >= static_cast<int64_t>(library->modules().size()))
                        which->fail(*path + " has no module " + std::to_string(index) + " (it holds " +
                                    std::to_string(library->modules().size()) + ")");
                    instance.module = &library->modules()[static_cast<size_t>(index)];
                } else {
                    const std::string wanted = trim_right(which->string());
                    std::vector<std::string> known;
                    for (const sehost::ModuleInfo& module : library->modules()) {
                        if (trim_right(module.name) == wanted || trim_right(module.id) == wanted) instance.module = &module;
                        known.push_back(show_text(module.name));
                    }
                    if (!instance.module)
                        which->fail(*path + " has no module named " + in_quotes(wanted) + " (modules: " + join(known, ", ") + ")");
                }
            }
            instance.id = m_patch->add(library, instance.module->index, instance.module->has_gui);
            m_instances.push_back(instance);
            m_set_nodes.push_back(node.find("set"));
        }
    }

    // "Value Out#12" or "#3" picks a pin by index; a bare label must name exactly one pin.
    int resolve_label(const Instance& instance, const std::string& text, const Node& where) const {
        const auto& pins = instance.module->pins;
        std::vector<int> matches;
        for (const sehost::PinInfo& pin : pins)
            if (pin.label == text) matches.push_back(pin.index);
        if (matches.size() == 1) return matches.front();
        if (matches.size() > 1) {
            std::vector<std::string> choices;
            for (int index : matches) choices.push_back(in_quotes(text + "#" + std::to_string(index)));
            where.fail("the label " + in_quotes(text) + " names pins " + join(choices, ", ") + " of module " + in_quotes(instance.name) + "; add the index");
        }
        const size_t hash = text.rfind('#');
        if (hash != std::string::npos && hash + 1 < text.size() &&
            text.find_first_not_of("0123456789", hash + 1) == std::string::npos && text.size() - hash <= 6) {
            const int index = std::atoi(text.c_str() + hash + 1);
            const std::string label = text.substr(0, hash);
            if (index >= static_cast<int>(pins.size()))
                where.fail("module " + in_quotes(instance.name) + " has no pin #" + std::to_string(index) + " (it has " +
                           std::to_string(pins.size()) + " pins)");
            if (!label.empty() && pins[static_cast<size_t>(index)].label != label)
                where.fail("pin #" + std::to_string(index) + " of module " + in_quotes(instance.name) + " is labelled " +
                           in_quotes(pins[static_cast<size_t>(index)].label) + ", not " + in_quotes(label));
            return index;
        }
        std::vector<std::string> labels;
        for (const sehost::PinInfo& pin : pins) labels.push_back(show_text(pin.label));
        where.fail("module " + in_quotes(instance.name) + " has no pin labelled " + in_quotes(text) + " (pins: " + join(labels, ", ") + ")");
    }

    int resolve_instance(const std::string& name, const Node& where) const {
        for (size_t i = 0; i < m_instances.size(); ++i)
            if (m_instances[i].name == name) return static_cast<int>(i);
        std::vector<std::string> names;
        for (const Instance& instance : m_instances) names.push_back(instance.name);
        where.fail("no module named " + in_quotes(name) + " in this patch (modules: " + join(names, ", ") + ")");
    }

    // "instance.label", e.g. "glide.Glide Out" or "unit.Value Out#15".
    PinRef resolve_pin(const Node& node) const {
        const std::string text = node.string();
        const size_t dot = text.find('.');
        if (dot == std::string::npos) node.fail("a pin is written \"module.label\", e.g. \"glide.Glide Out\"");
        PinRef ref;
        ref.slot = resolve_instance(text.substr(0, dot), node);
        ref.pin = resolve_label(m_instances[static_cast<size_t>(ref.slot)], text.substr(dot + 1), node);
        ref.text = text;
        return ref;
    }

    const sehost::PinInfo& info(const PinRef& ref) const {
        return m_instances[static_cast<size_t>(ref.slot)].module->pins[static_cast<size_t>(ref.pin)];
    }
    int id(const PinRef& ref) const { return m_instances[static_cast<size_t>(ref.slot)].id; }

    void read_wires(const Node& root) {
        const std::optional<Node> wires = root.find("wires");
        if (!wires) return;
        for (const Node& wire : wires->elements()) {
            const std::vector<Node> ends = wire.elements();
            if (ends.size() != 2) wire.fail("a wire is [\"module.output\", \"module.input\"]");
            const PinRef from = resolve_pin(ends[0]);
            const PinRef to = resolve_pin(ends[1]);
            const sehost::PinInfo& out = info(from);
            const sehost::PinInfo& in = info(to);
            if (!out.is_output()) ends[0].fail(in_quotes(from.text) + " is an input; a wire runs from an output to an input");
            if (in.is_output()) ends[1].fail(in_quotes(to.text) + " is an output; a wire runs from an output to an input");
            if (out.is_gui() != in.is_gui() || out.datatype != in.datatype) {
                wire.fail("cannot wire " + in_quotes(from.text) + " (" + (out.is_gui() ? "GUI " : "") +
                          datatype_name(out.datatype) + ") to " + in_quotes(to.text) + " (" + (in.is_gui() ? "GUI " : "") +
                          datatype_name(in.datatype) + ")");
            }
            auto [it, fresh] = m_wired_from.emplace(to, from);
            if (!fresh) ends[1].fail(in_quotes(to.text) + " is wired already, from " + in_quotes(it->second.text));
            try {
                m_patch->connect(id(from), from.pin, id(to), to.pin);
            } catch (const sehost::HostError& e) {
                wire.fail(e.what());
            }
        }
    }

    // The pin's default as a value in the host's units (0 when it has none or it does not read as one).
    double default_value(const sehost::PinInfo& pin) const {
        if (!pin.default_value) return 0.0;
        const std::string& text = *pin.default_value;
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0') return pin.datatype == DT_FSAMPLE ? number / kVoltsPerSample : number;
        if (pin.datatype == DT_ENUM) {
            const auto entries = pin.list_entries();
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i] == text) return static_cast<double>(i);
        }
        return 0.0;
    }

    // One value for a list, bool, int or float pin (also a GUI pin).
    double read_value(const Node& node, const sehost::PinInfo& pin) const {
        switch (pin.datatype) {
        case DT_ENUM: {
            const auto entries = pin.list_entries();
            if (node.is_string()) {
                const std::string text = node.string();
                for (size_t i = 0; i < entries.size(); ++i)
                    if (entries[i] == text) return static_cast<double>(i);
                std::vector<std::string> shown;
                for (const std::string& entry : entries) shown.push_back(show_text(entry));
                node.fail("no list entry " + in_quotes(text) + " on " + in_quotes(pin.label) + " (entries: " + join(shown, ", ") + ")");
            }
            const int64_t index = node.integer();
            if (index < -32768 || index > 32767) node.fail("a list index must fit 16 bits");
            return static_cast<double>(index);
        }
        case DT_BOOL:
            if (node.json().is_boolean()) return node.json().get<bool>() ? 1.0 : 0.0;
            if (node.is_number() && (node.number() == 0.0 || node.number() == 1.0)) return node.number();
            node.fail("expected true or false");
        case DT_INT: {
            const int64_t value = node.integer();
            if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
                node.fail("the value does not fit 32 bits");
            return static_cast<double>(value);
        }
        case DT_FLOAT: return node.number();
        default: node.fail("pins of type " + datatype_name(pin.datatype) + " cannot be set");
        }
    }

    // An audio value: volts in the file, a sample value in the host.
    double read_volts(const Node& node) const { return node.number() / kVoltsPerSample; }

    std::vector<std::pair<uint64_t, double>> read_steps(const Node& node, const sehost::PinInfo& pin, bool audio) const {
        std::vector<std::pair<uint64_t, double>> steps;
        for (const Node& step : node.elements()) {
            const std::vector<Node> pair = step.elements();
            if (pair.size() != 2) step.fail("a step is [time in seconds, value]");
            const uint64_t clock = read_time(pair[0]);
            if (!steps.empty() && clock < steps.back().first) pair[0].fail("steps must come in time order");
            steps.emplace_back(clock, audio ? read_volts(pair[1]) : read_value(pair[1], pin));
        }
        if (steps.empty()) node.fail("no steps");
        return steps;
    }

    // The one member of a source object, e.g. {"ramp": {...}}.
    std::pair<std::string, Node> source_kind(const Node& node, const std::vector<std::string>& kinds) const {
        const auto members = node.members();
        std::vector<std::string> shown;
        for (const std::string& kind : kinds) shown.push_back(in_quotes(kind));
        if (members.size() != 1 || std::find(kinds.begin(), kinds.end(), members[0].first) == kinds.end())
            node.fail("expected one of " + join(shown, ", "));
        return members[0];
    }

    Source read_audio_source(const Node& node, const sehost::PinInfo& pin) const {
        Source source;
        source.before = default_value(pin);
        if (node.is_number()) {
            source.constant = read_volts(node);
            return source;
        }
        if (!node.is_object()) node.fail("expected volts or a source: {\"steps\"|\"ramp\"|\"sine\"|\"wav\": ...}");
        const auto [kind, body] = source_kind(node, {"steps", "ramp", "sine", "wav"});
        if (kind == "steps") {
            source.kind = Source::Kind::Steps;
            source.steps = read_steps(body, pin, true);
        } else if (kind == "ramp") {
            body.allow_keys({"from", "to", "start", "end"});
            source.kind = Source::Kind::Ramp;
            source.from = read_volts(body.at("from"));
            source.to = read_volts(body.at("to"));
            source.start = body.find("start") ? read_time(*body.find("start")) : 0;
            source.end = read_time(body.at("end"));
            if (source.end <= source.start) body.at("end").fail("the ramp must end after it starts");
        } else if (kind == "sine") {
            body.allow_keys({"frequency", "amplitude", "offset", "phase"});
            source.kind = Source::Kind::Sine;
            const Node frequency = body.at("frequency");
            const double hz = frequency.number_at_least(0.0);
            if (hz >= m_sample_rate / 2) frequency.fail("the frequency must lie below half the sample rate");
            source.radians_per_sample = 2.0 * kPi * hz / m_sample_rate;
            source.amplitude = read_volts(body.at("amplitude"));
            source.offset = body.find("offset") ? read_volts(*body.find("offset")) : 0.0;
            source.phase = body.find("phase") ? body.find("phase")->number() * kPi / 180.0 : 0.0;
        } else {
            body.allow_keys({"file", "channel"});
            source.kind = Source::Kind::Wav;
            const Node file = body.at("file");
            const std::string path = input_path(file.string());
            int channel = 1;
            if (auto node_channel = body.find("channel")) channel = static_cast<int>(node_channel->integer());
            WavChannel wav;
            try {
                wav = read_wav_channel(path, channel);
            } catch (const std::runtime_error& e) {
                file.fail("cannot read the WAV file " + path + ": " + e.what());
            }
            if (wav.sample_rate != static_cast<int>(m_sample_rate))
                file.fail("the WAV file " + path + " runs at " + std::to_string(wav.sample_rate) +
                          " Hz; the patch at " + format_number(m_sample_rate) + " Hz");
            source.wav = std::make_shared<const std::vector<float>>(std::move(wav.samples));
        }
        return source;
    }

    Source read_midi_source(const Node& node) const {
        if (!node.is_object()) node.fail("expected {\"midi\": {\"file\": ...}}");
        const auto [kind, body] = source_kind(node, {"midi"});
        body.allow_keys({"file", "track", "channel"});
        Source source;
        source.kind = Source::Kind::Midi;
        const Node file = body.at("file");
        const std::string path = input_path(file.string());
        std::optional<int> track, channel;
        if (auto node_track = body.find("track")) track = static_cast<int>(node_track->integer());
        if (auto node_channel = body.find("channel")) {
            channel = static_cast<int>(node_channel->integer());
            if (*channel < 1 || *channel > 16) node_channel->fail("a MIDI channel is 1 to 16");
        }
        try {
            if (track) {
                const int tracks = midi_file_tracks(path);
                if (*track < 1 || *track > tracks)
                    body.at("track").fail(path + " has " + std::to_string(tracks) + " track(s), no track " +
                                          std::to_string(*track));
            }
            source.midi = read_midi_file(path, track, channel, m_sample_rate);
        } catch (const std::runtime_error& e) {
            if (dynamic_cast<const InputError*>(&e)) throw;
            file.fail("cannot read the MIDI file " + path + ": " + e.what());
        }
        return source;
    }

    Source read_value_source(const Node& node, const sehost::PinInfo& pin) const {
        Source source;
        source.before = default_value(pin);
        if (node.is_object()) {
            const auto [kind, body] = source_kind(node, {"steps"});
            source.kind = Source::Kind::Steps;
            source.steps = read_steps(body, pin, false);
        } else {
            source.constant = read_value(node, pin);
        }
        return source;
    }

    void read_settings() {
        for (size_t slot = 0; slot < m_instances.size(); ++slot) {
            if (!m_set_nodes[slot]) continue;
            const Instance& instance = m_instances[slot];
            std::set<int> seen;
            for (const auto& [label, node] : m_set_nodes[slot]->members()) {
                Setting setting;
                setting.pin.slot = static_cast<int>(slot);
                setting.pin.pin = resolve_label(instance, label, node);
                setting.pin.text = instance.name + "." + label;
                const sehost::PinInfo& pin = info(setting.pin);
                if (!seen.insert(setting.pin.pin).second) node.fail("this pin is set twice");
                if (m_wired_from.count(setting.pin))
                    node.fail(in_quotes(setting.pin.text) + " is wired from " +
                              in_quotes(m_wired_from.at(setting.pin).text) + "; a wired input cannot be set");
                if (pin.is_gui()) {
                    if (pin.datatype != DT_INT && pin.datatype != DT_FLOAT && pin.datatype != DT_ENUM && pin.datatype != DT_BOOL)
                        node.fail("GUI pins of type " + datatype_name(pin.datatype) + " cannot be set");
                    setting.target = Setting::Target::Gui;
                    setting.source = read_value_source(node, pin);
                } else if (pin.is_output()) {
                    node.fail(in_quotes(pin.label) + " is an output; only inputs and GUI pins can be set");
                } else if (pin.datatype == DT_FSAMPLE) {
                    setting.target = Setting::Target::Audio;
                    setting.source = read_audio_source(node, pin);
                } else if (pin.datatype == DT_MIDI) {
                    setting.target = Setting::Target::Midi;
                    setting.source = read_midi_source(node);
                } else {
                    setting.target = Setting::Target::Value;
                    if (!is_value_pin(pin)) node.fail("pins of type " + datatype_name(pin.datatype) + " cannot be set");
                    setting.source = read_value_source(node, pin);
                }
                m_settings.push_back(std::move(setting));
            }
        }
    }

    std::string output_path(const Node& file) {
        const std::string name = file.string();
        if (name.empty()) file.fail("an empty file name");
        const fs::path given(name);
        const std::string path = given.is_absolute() ? name : (fs::path(m_options.out_dir) / given).lexically_normal().string();
        if (!m_output_paths.insert(path).second) file.fail("the file " + path + " is written twice");
        return path;
    }

    // GUI pins and value outputs are read from the host as the render goes; an input is known from
    // its setting, or from the output wired to it.
    void track_values(const PinRef& ref) {
        const sehost::PinInfo& pin = info(ref);
        if (pin.is_gui() || pin.is_output()) {
            m_tracks.emplace(ref, ValueTrack{});
        } else if (auto wired = m_wired_from.find(ref); wired != m_wired_from.end()) {
            track_values(wired->second);
        }
    }

    void read_outputs(const Node& root) {
        const std::optional<Node> outputs = root.find("outputs");
        if (!outputs) return;
        for (const Node& node : outputs->elements()) {
            node.allow_keys({"file", "pins"});
            Output output;
            const Node file = node.at("file");
            output.path = output_path(file);
            const std::string extension = lower_extension(output.path);
            const std::vector<Node> pin_nodes = node.at("pins").elements();
            if (pin_nodes.empty()) node.at("pins").fail("no pins");
            for (const Node& pin_node : pin_nodes) output.pins.push_back(resolve_pin(pin_node));
            auto all = [&](auto test) {
                return std::all_of(output.pins.begin(), output.pins.end(), [&](const PinRef& ref) { return test(info(ref)); });
            };
            auto first_not = [&](auto test) -> const Node& {
                for (size_t i = 0; i < output.pins.size(); ++i)
                    if (!test(info(output.pins[i]))) return pin_nodes[i];
                return pin_nodes.front();
            };
            auto audio = [](const sehost::PinInfo& pin) { return is_audio_pin(pin); };
            auto midi = [](const sehost::PinInfo& pin) { return is_midi_pin(pin); };
            auto value = [](const sehost::PinInfo& pin) {
                return is_value_pin(pin) || (pin.is_gui() && pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE);
            };
            if (extension == ".wav") {
                output.format = Output::Format::Wav;
                if (!all(audio)) first_not(audio).fail("a WAV file holds audio pins only");
            } else if (extension == ".mid" || extension == ".midi") {
                output.format = Output::Format::Midi;
                if (!all(midi)) first_not(midi).fail("a MIDI file holds MIDI pins only");
            } else if (extension == ".csv") {
                if (all(audio)) {
                    output.format = Output::Format::AudioCsv;
                } else if (all(value)) {
                    output.format = Output::Format::ValueCsv;
                    for (const PinRef& ref : output.pins) track_values(ref);
                } else {
                    node.at("pins").fail("a CSV file holds either audio pins (a row per sample) or list, number and "
                                         "GUI pins (a row per change), not both");
                }
            } else {
                file.fail("the file type is chosen by its extension: .wav, .csv or .mid");
            }
            m_outputs.push_back(std::move(output));
        }
    }

    std::vector<uint64_t> read_times(const Node& node) const {
        std::vector<uint64_t> clocks;
        for (const Node& time : node.elements()) {
            const uint64_t clock = read_time(time);
            if (clock >= m_frames) time.fail("the time lies past the end of the render");
            clocks.push_back(clock);
        }
        if (clocks.empty()) node.fail("no times");
        return clocks;
    }

    std::vector<std::string> read_labels(const Node& plot, size_t count) const {
        std::vector<std::string> labels;
        const std::optional<Node> node = plot.find("labels");
        if (!node) return labels;
        for (const Node& label : node->elements()) labels.push_back(label.string());
        if (labels.size() != count) node->fail("give one label per time (" + std::to_string(count) + ")");
        return labels;
    }

    void read_plots(const Node& root) {
        const std::optional<Node> plots = root.find("plots");
        if (!plots) return;
        for (const Node& node : plots->elements()) {
            Plot plot;
            const Node kind = node.at("kind");
            const std::string kind_text = kind.string();
            const Node file = node.at("file");
            plot.path = output_path(file);
            if (lower_extension(plot.path) != ".svg") file.fail("pictures are written as .svg files");
            plot.title = node.find("title") ? node.find("title")->string() : fs::path(plot.path).stem().string();
            if (kind_text == "signals" || kind_text == "notes") {
                const bool signals = kind_text == "signals";
                if (signals) {
                    node.allow_keys({"kind", "file", "title", "pins", "from", "to"});
                } else {
                    node.allow_keys({"kind", "file", "title", "pins"});
                }
                plot.kind = signals ? Plot::Kind::Signals : Plot::Kind::Notes;
                for (const Node& pin_node : node.at("pins").elements()) {
                    plot.pins.push_back(resolve_pin(pin_node));
                    const sehost::PinInfo& pin = info(plot.pins.back());
                    if (signals && !is_audio_pin(pin)) pin_node.fail("a signals picture draws audio pins");
                    if (!signals && !is_midi_pin(pin)) pin_node.fail("a notes picture draws MIDI pins");
                }
                if (plot.pins.empty()) node.at("pins").fail("no pins");
                plot.from = node.find("from") ? read_time(*node.find("from")) : 0;
                plot.to = node.find("to") ? std::min(read_time(*node.find("to")), m_frames) : m_frames;
                if (plot.to <= plot.from) node.fail("\"to\" must come after \"from\"");
            } else if (kind_text == "response") {
                node.allow_keys({"kind", "file", "title", "module", "at", "labels"});
                plot.kind = Plot::Kind::Response;
                const Node module = node.at("module");
                plot.slot = resolve_instance(module.string(), module);
                const Instance& instance = m_instances[static_cast<size_t>(plot.slot)];
                for (const char* label : {"(*) a0", "a1", "a2", "b1", "b2"}) {
                    PinRef ref{plot.slot, resolve_label(instance, label, module), instance.name + "." + label};
                    if (!is_audio_pin(info(ref)) || !info(ref).is_output())
                        module.fail(in_quotes(ref.text) + " is not an audio output");
                    plot.coefficients.push_back(ref);
                }
                plot.clocks = read_times(node.at("at"));
                plot.labels = read_labels(node, plot.clocks.size());
            } else if (kind_text == "display") {
                node.allow_keys({"kind", "file", "title", "digits", "at", "labels"});
                plot.kind = Plot::Kind::Display;
                for (const Node& digit : node.at("digits").elements()) {
                    const int slot = resolve_instance(digit.string(), digit);
                    const Instance& instance = m_instances[static_cast<size_t>(slot)];
                    std::vector<PinRef> segments;
                    for (const char* label : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
                        PinRef ref{slot, resolve_label(instance, label, digit), instance.name + "." + label};
                        if (!info(ref).is_gui()) digit.fail(in_quotes(ref.text) + " is not a GUI pin; name decoders here");
                        track_values(ref);
                        segments.push_back(ref);
                    }
                    plot.digits.push_back(segments);
                }
                if (plot.digits.empty()) node.at("digits").fail("no digits");
                plot.clocks = read_times(node.at("at"));
                plot.labels = read_labels(node, plot.clocks.size());
            } else {
                kind.fail("unknown kind " + in_quotes(kind_text) + " (expected \"signals\", \"response\", \"display\", \"notes\")");
            }
            m_plots.push_back(std::move(plot));
        }
    }

    // ---- Running ----

    static sehost::PinValue gui_value(const sehost::PinInfo& pin, double value) {
        if (pin.datatype == DT_FLOAT) return sehost::PinValue::Float(static_cast<float>(value));
        return sehost::PinValue::Int(static_cast<int32_t>(value));
    }

    double read_tracked(const PinRef& ref) const {
        const sehost::PinInfo& pin = info(ref);
        if (pin.is_gui()) {
            const sehost::PinValue value = m_patch->gui_value(id(ref), ref.pin);
            if (value.kind == sehost::PinValue::Kind::Int) return value.i;
            if (value.kind == sehost::PinValue::Kind::Float) return value.f;
            return std::numeric_limits<double>::quiet_NaN();
        }
        return m_patch->value(id(ref), ref.pin);
    }

    // Called at clock 0 and after every run of samples. GUI pins change only between runs, so their
    // changes carry exact clocks; a value output that changed during the run is stamped with the last
    // status its module reported on it in that run, which is when the module set it.
    void sample_tracks(uint64_t clock) {
        for (auto& [ref, track] : m_tracks) {
            const double value = read_tracked(ref);
            if (!track.changes.empty() && (track.changes.back().second == value ||
                                           (std::isnan(value) && std::isnan(track.changes.back().second))))
                continue;
            uint64_t stamp = clock;
            if (!info(ref).is_gui() && clock > 0) {
                for (const sehost::StatusReport& report : m_patch->status_reports(id(ref), ref.pin))
                    if (report.clock >= m_sampled_clock && report.clock < clock) stamp = report.clock;
            }
            track.changes.emplace_back(stamp, value);
        }
        m_sampled_clock = clock;
    }

    ValueTrack values_of(const PinRef& ref) const {
        if (auto tracked = m_tracks.find(ref); tracked != m_tracks.end()) return tracked->second;
        if (auto wired = m_wired_from.find(ref); wired != m_wired_from.end()) return values_of(wired->second);
        ValueTrack track;
        const Setting* setting = setting_of(ref);
        track.changes.emplace_back(0, setting ? setting->source.value_at(0) : default_value(info(ref)));
        if (setting && setting->source.kind == Source::Kind::Steps)
            for (const auto& [clock, value] : setting->source.steps)
                if (clock > 0 && clock < m_frames) track.changes.emplace_back(clock, value);
        return track;
    }

    void render() {
        // Before start: constant and initial values, streams that begin at clock 0, and every unwired
        // audio input left unset held at its default (as a host's panel would show it).
        std::set<PinRef> set_pins;
        for (const Setting& setting : m_settings) set_pins.insert(setting.pin);
        for (size_t slot = 0; slot < m_instances.size(); ++slot) {
            for (const sehost::PinInfo& pin : m_instances[slot].module->pins) {
                const PinRef ref{static_cast<int>(slot), pin.index, ""};
                if (is_audio_pin(pin) && !pin.is_output() && !set_pins.count(ref) && !m_wired_from.count(ref) &&
                    pin.default_value)
                    m_patch->set_audio(id(ref), pin.index, static_cast<float>(default_value(pin)));
            }
        }
        for (const Setting& setting : m_settings) {
            const Source& source = setting.source;
            const int instance = id(setting.pin);
            const int pin = setting.pin.pin;
            if (setting.target == Setting::Target::Audio) {
                switch (source.kind) {
                case Source::Kind::Constant: m_patch->set_audio(instance, pin, static_cast<float>(source.constant)); break;
                case Source::Kind::Steps:
                    m_patch->set_audio(instance, pin, static_cast<float>(source.value_at(0)));
                    break;
                case Source::Kind::Ramp:
                    if (source.start == 0) {
                        m_patch->stream_audio(instance, pin, signal_of(source));
                    } else {
                        m_patch->set_audio(instance, pin, static_cast<float>(source.from));
                    }
                    break;
                case Source::Kind::Sine:
                case Source::Kind::Wav: m_patch->stream_audio(instance, pin, signal_of(source)); break;
                case Source::Kind::Midi: break;
                }
            } else if (setting.target == Setting::Target::Value) {
                m_patch->set_value(instance, pin, source.value_at(0));
            }
        }

        m_patch->start(static_cast<float>(m_sample_rate), m_block_size);

        // After start: later steps, ramp starts and ends, the end of a WAV file, MIDI, and the GUI
        // pins' first values (in file order: a GUI module may react to each).
        struct GuiChange {
            uint64_t clock;
            PinRef pin;
            double value;
        };
        std::vector<GuiChange> gui_changes;
        for (const Setting& setting : m_settings) {
            const Source& source = setting.source;
            const int instance = id(setting.pin);
            const int pin = setting.pin.pin;
            switch (setting.target) {
            case Setting::Target::Audio:
                if (source.kind == Source::Kind::Steps) {
                    for (const auto& [clock, value] : source.steps)
                        if (clock > 0) m_patch->set_audio(instance, pin, static_cast<float>(value), clock);
                } else if (source.kind == Source::Kind::Ramp) {
                    if (source.start > 0) m_patch->stream_audio(instance, pin, signal_of(source), source.start);
                    m_patch->set_audio(instance, pin, static_cast<float>(source.to), source.end);
                } else if (source.kind == Source::Kind::Wav && source.wav->size() < m_frames) {
                    m_patch->set_audio(instance, pin, 0.0f, source.wav->size());
                }
                break;
            case Setting::Target::Value:
                if (source.kind == Source::Kind::Steps)
                    for (const auto& [clock, value] : source.steps)
                        if (clock > 0) m_patch->set_value(instance, pin, value, clock);
                break;
            case Setting::Target::Midi:
                for (const sehost::MidiMessage& message : source.midi) m_patch->send_midi(instance, pin, message.message, message.clock);
                break;
            case Setting::Target::Gui:
                if (source.kind == Source::Kind::Steps) {
                    for (const auto& [clock, value] : source.steps) gui_changes.push_back({clock, setting.pin, value});
                } else {
                    gui_changes.push_back({0, setting.pin, source.constant});
                }
                break;
            }
        }
        std::stable_sort(gui_changes.begin(), gui_changes.end(),
                         [](const GuiChange& a, const GuiChange& b) { return a.clock < b.clock; });

        size_t next_change = 0;
        auto apply_gui_changes = [&](uint64_t clock) {
            for (; next_change < gui_changes.size() && gui_changes[next_change].clock <= clock; ++next_change) {
                const GuiChange& change = gui_changes[next_change];
                m_patch->set_gui_value(id(change.pin), change.pin.pin, gui_value(info(change.pin), change.value));
            }
        };
        apply_gui_changes(0);
        m_patch->idle();
        sample_tracks(0);

        Progress progress("plughost: rendering " + fs::path(m_path).filename().string(), m_frames,
                          m_options.progress);
        uint64_t clock = 0;
        const uint64_t block = static_cast<uint64_t>(m_block_size);
        while (clock < m_frames) {
            uint64_t next = std::min(m_frames, (clock / block + 1) * block);
            if (next_change < gui_changes.size()) next = std::min(next, gui_changes[next_change].clock);
            m_patch->run(next - clock);
            clock = next;
            apply_gui_changes(clock);
            m_patch->idle();
            sample_tracks(clock);
            progress.update(clock);
        }
        progress.finish();
    }

    static sehost::SignalFn signal_of(const Source& source) {
        return [source](uint64_t clock) { return static_cast<float>(source.value_at(clock)); };
    }

    // ---- Results ----

    // Every sample of an audio pin from clock 0: an output as recorded, a wired input as its source
    // output, an unwired input as its setting or default.
    const std::vector<float>& samples_of(const PinRef& ref) {
        const sehost::PinInfo& pin = info(ref);
        if (pin.is_output()) return m_patch->audio_output(id(ref), ref.pin);
        if (auto wired = m_wired_from.find(ref); wired != m_wired_from.end()) return samples_of(wired->second);
        auto cached = m_input_samples.find(ref);
        if (cached != m_input_samples.end()) return cached->second;
        std::vector<float>& samples = m_input_samples[ref];
        samples.resize(m_frames);
        const Setting* setting = setting_of(ref);
        for (uint64_t clock = 0; clock < m_frames; ++clock)
            samples[clock] = static_cast<float>(setting ? setting->source.value_at(clock) : default_value(pin));
        return samples;
    }

    std::vector<sehost::MidiMessage> midi_of(const PinRef& ref) const {
        if (info(ref).is_output()) return m_patch->midi_output(id(ref), ref.pin);
        if (auto wired = m_wired_from.find(ref); wired != m_wired_from.end()) return midi_of(wired->second);
        const Setting* setting = setting_of(ref);
        std::vector<sehost::MidiMessage> messages;
        if (setting)
            for (const sehost::MidiMessage& m : setting->source.midi)
                if (m.clock < m_frames) messages.push_back(m);
        return messages;
    }

    const Setting* setting_of(const PinRef& ref) const {
        for (const Setting& setting : m_settings)
            if (setting.pin.slot == ref.slot && setting.pin.pin == ref.pin) return &setting;
        return nullptr;
    }

    // An unwired input's value at a clock, from its setting or default; none for a wired input.
    std::optional<double> input_value(int slot, const std::string& label, uint64_t clock) const {
        const Instance& instance = m_instances[static_cast<size_t>(slot)];
        const auto& pins = instance.module->pins;
        auto it = std::find_if(pins.begin(), pins.end(), [&](const sehost::PinInfo& pin) { return pin.label == label; });
        if (it == pins.end()) return std::nullopt;
        const PinRef ref{slot, it->index, ""};
        if (m_wired_from.count(ref)) return std::nullopt;
        if (const Setting* setting = setting_of(ref)) return setting->source.value_at(clock);
        return default_value(*it);
    }

    // "LPF B, 1 kHz, Res/Q 5 V" from the coefficient generator's inputs at that moment.
    std::string response_label(int slot, uint64_t clock) const {
        const std::string at = "t = " + describe_seconds(clock / m_sample_rate);
        const Instance& instance = m_instances[static_cast<size_t>(slot)];
        const std::optional<double> type = input_value(slot, "Filter Type", clock);
        const std::optional<double> pitch = input_value(slot, "Pitch/Freq", clock);
        const std::optional<double> mode = input_value(slot, "Pitch/Freq Mode", clock);
        const std::optional<double> res = input_value(slot, "Res/Q 0:10", clock);
        if (!type || !pitch || !mode) return at;
        std::string label;
        const sehost::PinInfo& type_pin = instance.module->pin("Filter Type");
        const auto entries = type_pin.list_entries();
        const int type_index = static_cast<int>(*type);
        label = type_index >= 0 && type_index < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(type_index)]
                                                                                 : "type " + std::to_string(type_index);
        // Pitch modes: Oct (1 V per octave, 0 V = 13.75 Hz), Khz (1 V = 1 kHz), Hz (1 V = 1 Hz).
        double hz = 0.0;
        const double volts = *pitch * kVoltsPerSample;
        switch (static_cast<int>(*mode)) {
        case 0: hz = 13.75 * std::pow(2.0, volts); break;
        case 1: hz = 1000.0 * volts; break;
        default: hz = volts; break;
        }
        char frequency[32];
        if (hz >= 1000.0) {
            std::snprintf(frequency, sizeof frequency, "%.3g kHz", hz / 1000.0);
        } else {
            std::snprintf(frequency, sizeof frequency, "%.3g Hz", hz);
        }
        label += std::string(", ") + frequency;
        if (res) label += ", Res/Q " + format_number(std::round(*res * kVoltsPerSample * 100.0) / 100.0) + " V";
        if (label.find("Parametric") == 0) {
            if (auto gain = input_value(slot, "Gain 0:10", clock))
                label += ", Gain " + format_number(std::round(*gain * kVoltsPerSample * 100.0) / 100.0) + " V";
        }
        return label;
    }

    void write_value_csv(const std::string& path, const Output& output) const {
        std::ofstream out(path);
        out << "sample,time_s";
        for (const PinRef& ref : output.pins) out << ',' << csv_cell(ref.text);
        out << '\n';
        std::vector<ValueTrack> tracks;
        std::set<uint64_t> clocks;
        for (const PinRef& ref : output.pins) {
            tracks.push_back(values_of(ref));
            for (const auto& change : tracks.back().changes) clocks.insert(change.first);
        }
        for (uint64_t clock : clocks) {
            out << clock << ',' << format_seconds(clock / m_sample_rate);
            for (size_t i = 0; i < output.pins.size(); ++i) {
                const PinRef& ref = output.pins[i];
                const double value = tracks[i].at(clock);
                out << ',' << (info(ref).datatype == DT_FLOAT ? format_float(static_cast<float>(value)) : format_number(value));
            }
            out << '\n';
        }
        if (!out.flush()) throw std::runtime_error("cannot write the file");
    }

    void write_audio_csv(const std::string& path, const Output& output) {
        std::vector<const std::vector<float>*> columns;
        for (const PinRef& ref : output.pins) columns.push_back(&samples_of(ref));
        std::ofstream out(path);
        out << "sample,time_s";
        for (const PinRef& ref : output.pins) out << ',' << csv_cell(ref.text);
        out << '\n';
        for (uint64_t clock = 0; clock < m_frames; ++clock) {
            out << clock << ',' << format_seconds(clock / m_sample_rate);
            for (const std::vector<float>* column : columns)
                out << ',' << format_float(clock < column->size() ? (*column)[clock] : 0.0f);
            out << '\n';
        }
        if (!out.flush()) throw std::runtime_error("cannot write the file");
    }

    std::string plot_svg(const Plot& plot) {
        switch (plot.kind) {
        case Plot::Kind::Signals: {
            std::vector<SignalSeries> series;
            for (const PinRef& ref : plot.pins) series.push_back({ref.text, &samples_of(ref)});
            return signals_svg(plot.title, series, m_sample_rate, plot.from, plot.to);
        }
        case Plot::Kind::Response: {
            std::vector<Biquad> curves;
            for (size_t i = 0; i < plot.clocks.size(); ++i) {
                const uint64_t clock = plot.clocks[i];
                std::array<double, 5> c{};
                for (size_t k = 0; k < 5; ++k) {
                    const std::vector<float>& samples = samples_of(plot.coefficients[k]);
                    c[k] = clock < samples.size() ? samples[clock] : 0.0;
                }
                curves.push_back({plot.labels.empty() ? response_label(plot.slot, clock) : plot.labels[i], c[0], c[1],
                                  c[2], c[3], c[4]});
            }
            return response_svg(plot.title, curves, m_sample_rate);
        }
        case Plot::Kind::Display: {
            std::vector<DisplayRow> rows;
            for (size_t i = 0; i < plot.clocks.size(); ++i) {
                DisplayRow row;
                row.label = plot.labels.empty() ? describe_seconds(plot.clocks[i] / m_sample_rate) : plot.labels[i];
                for (const std::vector<PinRef>& segments : plot.digits) {
                    std::array<bool, 9> lit{};
                    for (size_t s = 0; s < 9; ++s) lit[s] = values_of(segments[s]).at(plot.clocks[i]) >= 0.5;
                    row.digits.push_back(lit);
                }
                rows.push_back(row);
            }
            return display_svg(plot.title, rows);
        }
        case Plot::Kind::Notes: {
            std::vector<NoteLane> lanes;
            for (const PinRef& ref : plot.pins) lanes.push_back({ref.text, midi_of(ref)});
            return notes_svg(plot.title, lanes, m_sample_rate, m_frames);
        }
        }
        return {};
    }

    std::vector<std::string> write_files() {
        FileCommit commit;
        std::vector<std::string> written;
        auto attempt = [&](const std::string& path, auto write) {
            try {
                write(commit.stage(path));
            } catch (const InputError&) {
                throw;
            } catch (const std::runtime_error& e) {
                throw InputError(path, "", e.what());
            }
            written.push_back(path);
        };
        if (m_options.write_data) {
            for (const Output& output : m_outputs) {
                attempt(output.path, [&](const std::string& temporary) {
                    switch (output.format) {
                    case Output::Format::Wav: {
                        std::vector<const std::vector<float>*> channels;
                        for (const PinRef& ref : output.pins) channels.push_back(&samples_of(ref));
                        write_wav(temporary, channels, static_cast<int>(m_sample_rate), m_frames);
                        break;
                    }
                    case Output::Format::AudioCsv: write_audio_csv(temporary, output); break;
                    case Output::Format::ValueCsv: write_value_csv(temporary, output); break;
                    case Output::Format::Midi: {
                        std::vector<std::pair<std::string, std::vector<sehost::MidiMessage>>> tracks;
                        for (const PinRef& ref : output.pins) tracks.emplace_back(ref.text, midi_of(ref));
                        write_midi_file(temporary, tracks, m_sample_rate);
                        break;
                    }
                    }
                });
            }
        }
        if (m_options.write_plots) {
            for (const Plot& plot : m_plots) {
                attempt(plot.path, [&](const std::string& temporary) {
                    std::ofstream out(temporary);
                    out << plot_svg(plot);
                    if (!out.flush()) throw std::runtime_error("cannot write the file");
                });
            }
        }
        commit.commit();
        return written;
    }

    std::string m_path;
    RenderOptions m_options;
    Json m_root_json;
    double m_sample_rate = 44100.0;
    int32_t m_block_size = 64;
    uint64_t m_frames = 0;

    // Declared before the patch, so that the libraries outlive the instances made from them.
    std::vector<Instance> m_instances;
    std::unique_ptr<sehost::Patch> m_patch;

    std::vector<std::optional<Node>> m_set_nodes;  // per instance, its "set" object
    std::map<PinRef, PinRef> m_wired_from;         // input -> the output wired to it
    std::vector<Setting> m_settings;               // in file order
    std::vector<Output> m_outputs;
    std::vector<Plot> m_plots;
    std::set<std::string> m_output_paths;
    std::map<PinRef, ValueTrack> m_tracks;         // GUI pins and value outputs whose changes are recorded
    uint64_t m_sampled_clock = 0;                  // clock of the last sample_tracks()
    std::map<PinRef, std::vector<float>> m_input_samples;
};

}  // namespace

std::vector<std::string> render_patch(const std::string& patch_path, const RenderOptions& options) {
    RenderSession session(patch_path, options);
    return session.run();
}

}  // namespace plughost
