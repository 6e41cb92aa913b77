// Reading and checking a patch file into a PatchDescription.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "media_input.h"
#include "sepatch/json_node.h"
#include "sepatch/limits.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_files.h"
#include "sepatch/pin_key.h"
#include "sepatch/pin_names.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace fs = std::filesystem;

namespace sepatch {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Lowercases the extension, so ".WAV" and ".Wav" pick the same format. tolower gets an unsigned
// char so that bytes above 127 stay within its defined range.
std::string lower_extension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Trims trailing spaces only; text of all spaces gives an empty string. Module names and ids are
// compared after this trim on both sides.
std::string trim_right(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Reads the whole patch inside the constructor, one section after another. take() moves the result
// out, so it is called once.
class PatchReader {
public:
    // The order of the section reads matters. Timing comes first, because read_time, the sine
    // source, the MIDI reader and read_times use the rate and frame count. Modules come before
    // anything that names a pin. Wires come before settings, which refuse wired inputs through
    // m_wired. Outputs and plots share m_output_files to catch a name written twice.
    PatchReader(const Json& root, const std::string& name, const ReadOptions& options) : m_options(options) {
        m_patch.name = name;
        // Relative plug-in, WAV and MIDI names resolve against this folder.
        m_patch.folder = fs::path(name).parent_path().string();
        const Node top(root, name);
        top.allow_keys(
            {"description", "sample_rate", "block_size", "duration", "modules", "wires", "outputs", "plots"});
        if (auto text = top.find("description")) m_patch.description = text->string();
        read_timing(top);
        read_modules(top);
        read_wires(top);
        read_settings();
        read_outputs(top);
        read_plots(top);
    }

    PatchDescription take() { return std::move(m_patch); }

private:
    void read_timing(const Node& root) {
        if (auto node = root.find("sample_rate")) {
            m_patch.sample_rate = node->number();
            if (!sample_rate_allowed(m_patch.sample_rate)) node->fail(kSampleRateLimitText);
        }
        if (auto node = root.find("block_size")) {
            const int64_t block = node->integer();
            if (!block_size_allowed(block)) node->fail(kBlockSizeLimitText);
            m_patch.block_size = static_cast<int32_t>(block);
        }
        // Options override the file's own rate and block size. Each is checked against the same
        // limits.
        if (m_options.sample_rate) {
            if (!sample_rate_allowed(*m_options.sample_rate)) throw PatchError(m_patch.name, "", kSampleRateLimitText);
            m_patch.sample_rate = *m_options.sample_rate;
        }
        if (m_options.block_size) {
            if (!block_size_allowed(*m_options.block_size)) throw PatchError(m_patch.name, "", kBlockSizeLimitText);
            m_patch.block_size = *m_options.block_size;
        }
        const Node duration = root.at("duration");
        const double seconds = duration.number();
        if (!duration_allowed(seconds, m_options.streamed)) duration.fail(duration_limit_text(m_options.streamed));
        // Duration is read after the overrides, so it uses the final rate. For example, 1.5 s at
        // 48000 Hz gives 72000 frames.
        m_patch.frames = static_cast<uint64_t>(std::llround(seconds * m_patch.sample_rate));
        // For example, 0.00001 s at 44100 Hz is 0.441 samples, which rounds to 0 and is refused.
        if (m_patch.frames == 0) duration.fail("the duration is shorter than one sample");
    }

    uint64_t read_time(const Node& node) const {
        const double seconds = node.number();
        // The negated comparison also refuses NaN.
        if (!(seconds >= 0.0)) node.fail("a time must be 0 seconds or later");
        // The bound keeps the clock exact; no run goes past it.
        if (seconds > kMaxStreamedSeconds) node.fail("a time must lie within 10 million seconds");
        // Rounds to the nearest sample, so 0.5 s at 44100 Hz gives clock 22050.
        return static_cast<uint64_t>(std::llround(seconds * m_patch.sample_rate));
    }

    std::string input_path(const std::string& name) const { return input_file_path(m_patch.folder, name); }

    std::shared_ptr<sehost::PluginLibrary> find_plugin(const Node& plugin) {
        const std::string name = plugin.string();
        if (name.find('\0') != std::string::npos) plugin.fail("a file name cannot hold a NUL character");
        try {
            // A resolver, when given, decides alone and nothing is cached here.
            if (m_options.resolver) {
                auto library = m_options.resolver(name);
                if (!library) plugin.fail("no plug-in file " + in_quotes(name));
                return library;
            }
            // Looked for once per name: a patch of many modules names few plug-in files.
            std::shared_ptr<sehost::PluginLibrary>& named = m_by_name[name];
            if (named) return named;
            const std::vector<std::string> folders = plugin_folders(m_patch.folder, m_options.plugin_dirs);
            const std::optional<std::string> path = find_in_folders(name, folders);
            if (!path) plugin.fail("no plug-in file " + in_quotes(name) + " (looked in " + join(folders, ", ") + ")");
            // Caching by path as well lets two names that find the same file share one loaded
            // library.
            std::shared_ptr<sehost::PluginLibrary>& library = m_loaded[*path];
            if (!library) library = sehost::PluginLibrary::Load(*path);
            named = library;
            return library;
        } catch (const PatchError&) {
            throw;
        } catch (const std::exception& e) {
            plugin.fail(e.what());
        }
    }

    // Modules are numbered in member order. That number is the index into m_patch.modules that
    // every PinRef uses.
    void read_modules(const Node& root) {
        const Node modules = root.at("modules");
        const auto members = modules.members();
        if (members.empty()) modules.fail("the patch has no modules");
        for (const auto& [name, node] : members) {
            // Names with a dot are refused because "module.label" splits at the first dot.
            if (name.empty() || name.find('.') != std::string::npos)
                node.fail("a module name must not be empty or contain \".\"");
            node.allow_keys({"plugin", "module", "set"});
            const Node plugin = node.at("plugin");
            const std::shared_ptr<sehost::PluginLibrary> library = find_plugin(plugin);
            const std::string& path = library->path();
            if (library->modules().empty()) plugin.fail(show_text(path) + " holds no modules");

            PatchModule module;
            module.name = name;
            module.library = library;
            // Without "module", the library's first module is used.
            module.info = &library->modules().front();
            if (auto which = node.find("module")) {
                module.info = nullptr;
                // A number counts the library's modules from 0.
                if (which->is_number()) {
                    const int64_t index = which->integer();
                    if (index < 0 || index >= static_cast<int64_t>(library->modules().size()))
                        which->fail(show_text(path) + " has no module " + std::to_string(index) + " (it holds " +
                                    std::to_string(library->modules().size()) + ")");
                    module.info = &library->modules()[static_cast<size_t>(index)];
                } else {
                    const std::string wanted = trim_right(which->string());
                    std::vector<std::string> known;
                    for (const sehost::ModuleInfo& candidate : library->modules()) {
                        // The loop does not stop at a match, so it can collect every name for the
                        // message. When several modules match the name or id, the last one wins.
                        if (trim_right(candidate.name) == wanted || trim_right(candidate.id) == wanted)
                            module.info = &candidate;
                        known.push_back(show_text(candidate.name));
                    }
                    if (!module.info)
                        which->fail(show_text(path) + " has no module named " + in_quotes(wanted) +
                                    " (modules: " + join(known, ", ") + ")");
                }
            }
            m_module_index.emplace(name, static_cast<int>(m_patch.modules.size()));
            m_patch.modules.push_back(module);
            // Kept parallel to m_patch.modules, so that read_settings can run after read_wires,
            // which it needs to.
            m_set_nodes.push_back(node.find("set"));
        }
    }

    // A module by the patch's name for it, through the index (a patch of n modules and n wires would
    // otherwise cost n * n name comparisons); -1 when there is none.
    int indexed_module(const std::string& name) const {
        const auto found = m_module_index.find(name);
        return found == m_module_index.end() ? -1 : found->second;
    }

    PinRef resolve_pin(const Node& node) const {
        const std::string text = node.string();
        try {
            const size_t dot = text.find('.');
            // Without a dot, or with an unknown module, the lookup falls back to find_pin so that
            // its message explains the fault.
            const int module = dot == std::string::npos ? -1 : indexed_module(text.substr(0, dot));
            if (module < 0) return m_patch.find_pin(text);  // which says what is wrong with it
            PinRef ref = find_pin_of(m_patch, module, text.substr(dot + 1));
            ref.text = text;
            return ref;
        } catch (const PatchError& e) {
            // Raises the reason again at this node, so the message carries the node's place in the
            // file.
            node.fail(e.reason());
        }
    }

    int resolve_module(const Node& node) const {
        const std::string name = node.string();
        try {
            const int module = indexed_module(name);
            // An unknown name goes to find_module, whose error says what is wrong.
            return module >= 0 ? module : find_module(m_patch, name);
        } catch (const PatchError& e) {
            node.fail(e.reason());
        }
    }

    const sehost::PinInfo& info(const PinRef& ref) const { return m_patch.pin_info(ref); }

    // The pins module's plug-in declares for a view; fails at `node` when it declares none. The finder
    // checks the declaration against the module (pins there, of the view's kind).
    std::vector<PinRef> declared_pins(const Node& node, int module, PinView view, const std::string& what,
                                      const std::string& instead) const {
        const PatchModule& owner = m_patch.modules[static_cast<size_t>(module)];
        // Views are read only through an optional callback. Without it, the message names the
        // alternative the caller can write instead.
        if (!m_options.views) node.fail("the views plug-ins declare are not read here; " + instead);
        const std::optional<std::vector<int>> declared = m_options.views(owner, view);
        if (!declared)
            node.fail("the plug-in of module " + in_quotes(owner.name) + " declares no " + what + "; " + instead);
        std::vector<PinRef> pins;
        // The declared indexes are used as given to build each PinRef and its "module.key" text.
        for (const int index : *declared)
            pins.push_back(
                {module, index, owner.name + "." + pin_key(*owner.info, owner.info->pins[static_cast<size_t>(index)])});
        return pins;
    }

    // Checks each wire in turn: both ends resolve, it runs from output to input, and both ends
    // have the same GUI-ness and datatype.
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
            if (!out.is_output())
                ends[0].fail(in_quotes(from.text) + " is an input; a wire runs from an output to an input");
            if (in.is_output())
                ends[1].fail(in_quotes(to.text) + " is an output; a wire runs from an output to an input");
            if (out.is_gui() != in.is_gui() || out.datatype != in.datatype) {
                wire.fail("cannot wire " + in_quotes(from.text) + " (" + (out.is_gui() ? "GUI " : "") +
                          datatype_name(out.datatype) + ") to " + in_quotes(to.text) + " (" +
                          (in.is_gui() ? "GUI " : "") + datatype_name(in.datatype) + ")");
            }
            // m_wired is keyed by input, so one output may feed many inputs while each input takes
            // one wire. A second wire into an input fails, naming the first wire's output.
            auto [it, fresh] = m_wired.emplace(to, from);
            if (!fresh) ends[1].fail(in_quotes(to.text) + " is wired already, from " + in_quotes(it->second.text));
            m_patch.wires.push_back({from, to, wire.place()});
        }
    }

    // One value for a list, bool, int or float pin (also a GUI pin).
    double read_value(const Node& node, const sehost::PinInfo& pin) const {
        switch (pin.datatype) {
            case DT_ENUM: {
                if (node.is_string()) {
                    const std::optional<double> index = list_index(pin, node.string());
                    if (!index)
                        node.fail("no list entry " + in_quotes(node.string()) + " on " + in_quotes(pin.label) +
                                  " (entries: " + list_entries_text(pin) + ")");
                    return *index;
                }
                const int64_t index = node.integer();
                if (!list_index_allowed(pin, index))
                    node.fail("no list entry " + std::to_string(index) + " on " + in_quotes(pin.label) +
                              " (entries: " + list_entries_text(pin) + ")");
                return static_cast<double>(index);
            }
            case DT_BOOL:
                if (node.json().is_boolean()) return node.json().get<bool>() ? 1.0 : 0.0;
                // 1 is accepted; 0.5 is refused.
                if (node.is_number() && (node.number() == 0.0 || node.number() == 1.0)) return node.number();
                node.fail("expected true or false");
            case DT_INT: {
                const int64_t value = node.integer();
                // For example, 3000000000 is refused.
                if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
                    node.fail("the value does not fit 32 bits");
                return static_cast<double>(value);
            }
            case DT_FLOAT:
                return node.number();
            default:
                node.fail("pins of type " + datatype_name(pin.datatype) + " cannot be set");
        }
    }

    // An audio value: volts in the file, a sample value in the host.
    double read_volts(const Node& node) const { return sehost::VoltsToSample(node.number()); }

    std::vector<std::pair<uint64_t, double>> read_steps(const Node& node, const sehost::PinInfo& pin,
                                                        bool audio) const {
        std::vector<std::pair<uint64_t, double>> steps;
        for (const Node& step : node.elements()) {
            const std::vector<Node> pair = step.elements();
            if (pair.size() != 2) step.fail("a step is [time in seconds, value]");
            const uint64_t clock = read_time(pair[0]);
            // Equal clocks are allowed. value_at then takes the later one, since it keeps the last
            // step at or before the clock.
            if (!steps.empty() && clock < steps.back().first) pair[0].fail("steps must come in time order");
            // Audio step values are in volts and are converted to sample values.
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
        // A port that plays live is a source of the interactive player alone; a file's run has none.
        if (members.size() == 1 && members[0].first == "live")
            node.fail("a \"live\" source belongs to plughost play, which plays it from a MIDI port; a render takes " +
                      join(shown, ", "));
        if (members.size() != 1 || std::find(kinds.begin(), kinds.end(), members[0].first) == kinds.end())
            node.fail("expected one of " + join(shown, ", "));
        return members[0];
    }

    Source read_audio_source(const Node& node, const sehost::PinInfo& pin) const {
        Source source;
        source.before = default_value(pin);
        // A bare number is the constant, in volts.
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
            // Ending after the start keeps value_at's divisor above zero.
            if (source.end <= source.start) body.at("end").fail("the ramp must end after it starts");
        } else if (kind == "sine") {
            body.allow_keys({"frequency", "amplitude", "offset", "phase"});
            source.kind = Source::Kind::Sine;
            const Node frequency = body.at("frequency");
            const double hz = frequency.number_at_least(0.0);
            // At 48000 Hz, 24000 Hz is refused and 23999 Hz is accepted.
            if (hz >= m_patch.sample_rate / 2) frequency.fail("the frequency must lie below half the sample rate");
            // For example, 1000 Hz at 48000 Hz gives 2π * 1000 / 48000, about 0.1309 radians per
            // sample.
            source.radians_per_sample = 2.0 * kPi * hz / m_patch.sample_rate;
            source.amplitude = read_volts(body.at("amplitude"));
            source.offset = body.find("offset") ? read_volts(*body.find("offset")) : 0.0;
            // The phase is written in degrees; 90 becomes π/2.
            source.phase = body.find("phase") ? body.find("phase")->number() * kPi / 180.0 : 0.0;
        } else {
            body.allow_keys({"file", "channel"});
            source.kind = Source::Kind::Wav;
            const Node file = body.at("file");
            const std::string path = input_path(file.string());
            if (file.string().find('\0') != std::string::npos) file.fail("a file name cannot hold a NUL character");
            int channel = 1;
            if (auto node_channel = body.find("channel")) {
                const int64_t number = node_channel->integer();
                // The cap of 1024 matches the most channels a WAV output may hold.
                if (number < 1 || number > 1024) node_channel->fail("a WAV channel is counted from 1");
                channel = static_cast<int>(number);
            }
            WavFileInfo wav;
            // Only the header is read here, to check the channel and the rate against the patch.
            try {
                wav = wav_file_info(path);
            } catch (const std::runtime_error& e) {
                file.fail("cannot read the WAV file " + show_text(path) + ": " + e.what());
            }
            if (channel > wav.channels)
                file.fail("cannot read the WAV file " + show_text(path) + ": has " + std::to_string(wav.channels) +
                          " channel(s), no channel " + std::to_string(channel));
            // The rates must match exactly. A 44100 Hz file in a 48000 Hz patch is refused.
            if (wav.sample_rate != static_cast<int>(m_patch.sample_rate))
                file.fail("the WAV file " + show_text(path) + " runs at " + std::to_string(wav.sample_rate) +
                          " Hz; the patch at " + format_number(m_patch.sample_rate) + " Hz");
            source.wav_path = path;
            source.wav_channel = channel;
            source.wav_frames = wav.frames;
        }
        return source;
    }

    // The whole file is read now into messages at sample clocks. The clocks use the patch rate,
    // which read_timing has already settled.
    Source read_midi_source(const Node& node) const {
        if (!node.is_object()) node.fail("expected {\"midi\": {\"file\": ...}}");
        const auto [kind, body] = source_kind(node, {"midi"});
        body.allow_keys({"file", "track", "channel"});
        Source source;
        source.kind = Source::Kind::Midi;
        const Node file = body.at("file");
        if (file.string().find('\0') != std::string::npos) file.fail("a file name cannot hold a NUL character");
        const std::string path = input_path(file.string());
        std::optional<int> track, channel;
        if (auto node_track = body.find("track")) {
            const int64_t number = node_track->integer();
            if (number < 1 || number > 65535) node_track->fail("a MIDI track is counted from 1");
            track = static_cast<int>(number);
        }
        if (auto node_channel = body.find("channel")) {
            const int64_t number = node_channel->integer();
            if (number < 1 || number > 16) node_channel->fail("a MIDI channel is 1 to 16");
            channel = static_cast<int>(number);
        }
        try {
            if (track) {
                // The track count is checked before the read so that the message can state how
                // many tracks there are.
                const int tracks = midi_file_tracks(path);
                if (*track > tracks)
                    body.at("track").fail(show_text(path) + " has " + std::to_string(tracks) + " track(s), no track " +
                                          std::to_string(*track));
            }
            source.midi = read_midi_file(path, track, channel, m_patch.sample_rate);
        } catch (const PatchError&) {
            throw;
        } catch (const std::runtime_error& e) {
            file.fail("cannot read the MIDI file " + show_text(path) + ": " + e.what());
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

    // For each module with a "set" object, each label is resolved to a pin, checked, and read by
    // the reader its target calls for.
    void read_settings() {
        for (size_t module = 0; module < m_patch.modules.size(); ++module) {
            if (!m_set_nodes[module]) continue;
            const PatchModule& patch_module = m_patch.modules[module];
            std::set<int> seen;
            for (const auto& [label, node] : m_set_nodes[module]->members()) {
                PinSetting setting;
                try {
                    setting.pin = find_pin_of(m_patch, static_cast<int>(module), label);
                } catch (const PatchError& e) {
                    node.fail(e.reason());
                }
                // The text is rebuilt as "module.label" from the label as written, for messages.
                setting.pin.text = patch_module.name + "." + label;
                const sehost::PinInfo& pin = info(setting.pin);
                // `seen` is per module, so two labels that resolve to the same pin are caught.
                if (!seen.insert(setting.pin.pin).second) node.fail("this pin is set twice");
                // Depends on read_wires having filled m_wired already.
                if (const auto from = m_wired.find(setting.pin); from != m_wired.end())
                    node.fail(in_quotes(setting.pin.text) + " is wired from " + in_quotes(from->second.text) +
                              "; a wired input cannot be set");
                try {
                    setting.target = setting_target(pin);
                } catch (const PatchError& e) {
                    node.fail(e.reason());
                }
                switch (setting.target) {
                    case PinSetting::Target::Audio:
                        setting.source = read_audio_source(node, pin);
                        break;
                    case PinSetting::Target::Midi:
                        setting.source = read_midi_source(node);
                        break;
                    case PinSetting::Target::Gui:
                    case PinSetting::Target::Value:
                        setting.source = read_value_source(node, pin);
                        break;
                }
                m_patch.settings.push_back(std::move(setting));
            }
        }
    }

    // An output name: relative to the output folder, staying inside it, and written once.
    std::string output_file(const Node& file) {
        const std::string text = output_file_name(file);
        if (!m_output_files.insert(text).second) file.fail("the file " + show_text(text) + " is written twice");
        return text;
    }

    // The format follows the extension, and the pins must suit that format.
    void read_outputs(const Node& root) {
        const std::optional<Node> outputs = root.find("outputs");
        if (!outputs) return;
        for (const Node& node : outputs->elements()) {
            node.allow_keys({"file", "pins"});
            OutputFile output;
            const Node file = node.at("file");
            output.file = output_file(file);
            const std::string extension = lower_extension(output.file);
            const std::vector<Node> pin_nodes = node.at("pins").elements();
            if (pin_nodes.empty()) node.at("pins").fail("no pins");
            for (const Node& pin_node : pin_nodes) output.pins.push_back(resolve_pin(pin_node));
            auto all = [&](auto test) {
                return std::all_of(output.pins.begin(), output.pins.end(),
                                   [&](const PinRef& ref) { return test(info(ref)); });
            };
            // Points the failure at the first pin that fails the test. The fallback to the first
            // node only matters when every pin passes.
            auto first_not = [&](auto test) -> const Node& {
                for (size_t i = 0; i < output.pins.size(); ++i)
                    if (!test(info(output.pins[i]))) return pin_nodes[i];
                return pin_nodes.front();
            };
            auto audio = [](const sehost::PinInfo& pin) { return is_audio_pin(pin); };
            auto midi = [](const sehost::PinInfo& pin) { return is_midi_pin(pin); };
            // A pin counts as a value pin when it is a value pin, or a GUI pin that is neither
            // MIDI nor audio.
            auto value = [](const sehost::PinInfo& pin) {
                return is_value_pin(pin) || (pin.is_gui() && pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE);
            };
            if (extension == ".wav") {
                output.format = OutputFile::Format::Wav;
                if (!all(audio)) first_not(audio).fail("a WAV file holds audio pins only");
                if (output.pins.size() > 1024) node.at("pins").fail("a WAV file holds at most 1024 channels");
            } else if (extension == ".mid" || extension == ".midi") {
                output.format = OutputFile::Format::Midi;
                if (!all(midi)) first_not(midi).fail("a MIDI file holds MIDI pins only");
                if (output.pins.size() > 65535) node.at("pins").fail("a MIDI file holds at most 65535 tracks");
            } else if (extension == ".csv") {
                // Audio is tested first: a list that is all audio gets a row per sample, and one
                // that is all values gets a row per change.
                if (all(audio)) {
                    output.format = OutputFile::Format::AudioCsv;
                } else if (all(value)) {
                    output.format = OutputFile::Format::ValueCsv;
                } else {
                    node.at("pins").fail(
                        "a CSV file holds either audio pins (a row per sample) or list, number and "
                        "GUI pins (a row per change), not both");
                }
            } else {
                file.fail("the file type is chosen by its extension: .wav, .csv or .mid");
            }
            m_patch.outputs.push_back(std::move(output));
        }
    }

    // Each time must lie inside the render. At 48000 Hz with 1 s, frames is 48000, so 1.0 s (clock
    // 48000) is refused and 47999 is the last clock allowed.
    std::vector<uint64_t> read_times(const Node& node) const {
        std::vector<uint64_t> clocks;
        for (const Node& time : node.elements()) {
            const uint64_t clock = read_time(time);
            if (clock >= m_patch.frames) time.fail("the time lies past the end of the render");
            clocks.push_back(clock);
        }
        if (clocks.empty()) node.fail("no times");
        return clocks;
    }

    // Labels are optional. When given, there must be one per time.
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
            plot.file = output_file(file);
            if (lower_extension(plot.file) != ".svg") file.fail("pictures are written as .svg files");
            // The title defaults to the file's stem, so "plots/gain.svg" gets the title "gain".
            plot.title = node.find("title") ? node.find("title")->string() : fs::path(plot.file).stem().string();
            if (kind_text == "signals" || kind_text == "notes") {
                const bool signals = kind_text == "signals";
                if (signals) {
                    node.allow_keys({"kind", "file", "title", "pins", "from", "to"});
                } else {
                    // Notes pictures take no "from" or "to", so they span the whole render.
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
                // "to" is clipped to the render's end, but "from" is not. A "from" past the end
                // therefore gives to <= from and fails below.
                plot.to = node.find("to") ? std::min(read_time(*node.find("to")), m_patch.frames) : m_patch.frames;
                if (plot.to <= plot.from) node.fail("\"to\" must come after \"from\"");
            } else if (kind_text == "response") {
                node.allow_keys({"kind", "file", "title", "coefficients", "at", "labels"});
                plot.kind = Plot::Kind::Response;
                const Node coefficients = node.at("coefficients");
                // A string names a module whose plug-in declares its biquad outputs. An array
                // names the five audio pins in the order a0, a1, a2, b1, b2.
                if (coefficients.is_string()) {
                    // A module whose plug-in declares its coefficient outputs.
                    const int module = resolve_module(coefficients);
                    plot.pins = declared_pins(coefficients, module, PinView::Biquad, "coefficient outputs",
                                              "name its five coefficient outputs instead");
                } else {
                    const std::vector<Node> pin_nodes = coefficients.elements();
                    if (pin_nodes.size() != 5)
                        coefficients.fail(
                            "name the five coefficient outputs a0, a1, a2, b1, b2 (H(z) = (a0 + a1 z^-1 + "
                            "a2 z^-2) / (1 + b1 z^-1 + b2 z^-2)), or a module whose plug-in declares them");
                    for (const Node& pin_node : pin_nodes) {
                        plot.pins.push_back(resolve_pin(pin_node));
                        if (!is_audio_pin(info(plot.pins.back())))
                            pin_node.fail(in_quotes(plot.pins.back().text) + " is not an audio pin");
                    }
                }
                plot.clocks = read_times(node.at("at"));
                plot.labels = read_labels(node, plot.clocks.size());
            } else if (kind_text == "display") {
                node.allow_keys({"kind", "file", "title", "digits", "segments", "at", "labels"});
                plot.kind = Plot::Kind::Display;
                // Without "segments", each digit's plug-in declares its segment pins.
                const std::optional<Node> segments = node.find("segments");
                std::vector<std::string> segment_labels;
                if (segments) {
                    // The nine labels are looked up on each digit module in turn.
                    for (const Node& label : segments->elements()) segment_labels.push_back(label.string());
                    if (segment_labels.size() != 9)
                        segments->fail("name the nine segment pins of a decoder, A to G, the tail H and the point I");
                }
                for (const Node& digit : node.at("digits").elements()) {
                    const int module = resolve_module(digit);
                    if (!segments) {
                        plot.digits.push_back(declared_pins(digit, module, PinView::SevenSegment, "segment pins",
                                                            "name the segment pins with \"segments\""));
                        continue;
                    }
                    std::vector<PinRef> pins;
                    for (const std::string& label : segment_labels) {
                        PinRef ref;
                        try {
                            ref = find_pin_of(m_patch, module, label);
                        } catch (const PatchError& e) {
                            digit.fail(e.reason());
                        }
                        const sehost::PinInfo& pin = info(ref);
                        const bool value = is_value_pin(pin) ||
                                           (pin.is_gui() && pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE);
                        if (!value) digit.fail(in_quotes(ref.text) + " is not a list, number, bool or GUI pin");
                        pins.push_back(ref);
                    }
                    plot.digits.push_back(pins);
                }
                if (plot.digits.empty()) node.at("digits").fail("no digits");
                plot.clocks = read_times(node.at("at"));
                plot.labels = read_labels(node, plot.clocks.size());
            } else {
                kind.fail("unknown kind " + in_quotes(kind_text) +
                          " (expected \"signals\", \"response\", \"display\", \"notes\")");
            }
            m_patch.plots.push_back(std::move(plot));
        }
    }

    ReadOptions m_options;
    PatchDescription m_patch;
    std::vector<std::optional<Node>> m_set_nodes;                             // per module, its "set" object
    std::map<std::string, std::shared_ptr<sehost::PluginLibrary>> m_loaded;   // by path
    std::map<std::string, std::shared_ptr<sehost::PluginLibrary>> m_by_name;  // by the name in the patch
    std::unordered_map<std::string, int> m_module_index;                      // the first module of a name
    std::map<PinRef, PinRef> m_wired;                                         // input -> the output wired to it
    // The names of outputs and plots so far, used to refuse a name written twice.
    std::set<std::string> m_output_files;
};

}  // namespace

// `name` serves both in messages and as the patch's path, so relative files resolve against its
// parent folder.
PatchDescription read_patch_text(const std::string& json_text, const std::string& name, const ReadOptions& options) {
    const Json root = parse_json_text(json_text, name);
    return PatchReader(root, name, options).take();
}

PatchDescription read_patch_file(const std::string& path, const ReadOptions& options) {
    // The path serves as the patch name in messages and as the base for relative files.
    const Json root = read_json_file(path);
    return PatchReader(root, path, options).take();
}

}  // namespace sepatch
