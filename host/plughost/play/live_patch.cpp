#include "live_patch.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "errors.h"
#include "json_node.h"
#include "pin_text.h"
#include "plugin_files.h"
#include "text.h"

namespace fs = std::filesystem;

namespace plughost {
namespace {

constexpr double kVoltsPerSample = 10.0;
constexpr double kPi = 3.14159265358979323846;

int find_label(const sehost::ModuleInfo& info, const std::string& name, const std::string& text) {
    int found = -1, count = 0;
    for (const sehost::PinInfo& pin : info.pins)
        if (pin.label == text) {
            found = pin.index;
            ++count;
        }
    if (count == 1) return found;
    const size_t hash = text.rfind('#');
    if (hash != std::string::npos && hash + 1 < text.size() &&
        text.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        const int index = std::atoi(text.c_str() + hash + 1);
        if (index < static_cast<int>(info.pins.size())) return index;
    }
    throw std::invalid_argument("module " + in_quotes(name) + " has no pin labelled " + in_quotes(text));
}

double value_of(const sehost::PinInfo& pin, const Json& value) {
    if (pin.datatype == DT_ENUM && value.is_string()) {
        const auto entries = pin.list_entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == value.get<std::string>()) return static_cast<double>(i);
        throw std::invalid_argument("no list entry " + in_quotes(value.get<std::string>()) + " on " + in_quotes(pin.label) +
                                    " (entries: " + join(entries, ", ") + ")");
    }
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    throw std::invalid_argument("expected a value for " + in_quotes(pin.label));
}

double default_of(const sehost::PinInfo& pin) {
    if (!pin.default_value) return 0.0;
    char* end = nullptr;
    const double number = std::strtod(pin.default_value->c_str(), &end);
    if (end != pin.default_value->c_str()) return pin.datatype == DT_FSAMPLE ? number / kVoltsPerSample : number;
    return 0.0;
}

class FilePatch : public LivePatch {
public:
    FilePatch(const std::string& path, const LiveOptions& options) : m_root(read_json_file(path)) {
        const Node root(m_root, path);
        const std::vector<std::string> folders = plugin_folders(fs::path(path).parent_path().string(), options.plugin_dirs);
        std::map<std::string, std::shared_ptr<sehost::PluginLibrary>> loaded;
        std::vector<std::optional<Node>> sets;
        for (const auto& [name, node] : root.at("modules").members()) {
            const Node plugin = node.at("plugin");
            const std::optional<std::string> file = find_in_folders(plugin.string(), folders);
            if (!file) plugin.fail("no plug-in file " + in_quotes(plugin.string()));
            auto& library = loaded[*file];
            if (!library) library = load_plugin(*file, plugin.file(), plugin.place());
            m_libraries.push_back(library);
            int index = 0;
            if (auto which = node.find("module")) {
                if (which->is_number()) {
                    index = static_cast<int>(which->integer());
                } else {
                    for (const auto& module : library->modules())
                        if (module.name.rfind(which->string(), 0) == 0) index = module.index;
                }
            }
            LiveModule module;
            module.name = name;
            module.info = &library->module(index);
            module.id = m_patch.add(library, index, module.info->has_gui);
            m_modules.push_back(module);
            sets.push_back(node.find("set"));
        }
        if (auto wires = root.find("wires"))
            for (const Node& wire : wires->elements()) {
                const auto ends = wire.elements();
                const PinAddress from = address(ends[0].string()), to = address(ends[1].string());
                m_patch.connect(from.instance, from.pin, to.instance, to.pin);
                m_wired.insert({to.instance, to.pin});
            }
        std::vector<std::function<void()>> after_start;
        std::set<std::pair<int, int>> set_pins;
        std::map<std::string, size_t> live_ports;
        for (size_t slot = 0; slot < m_modules.size(); ++slot) {
            if (!sets[slot]) continue;
            const LiveModule& module = m_modules[slot];
            for (const auto& [label, node] : sets[slot]->members()) {
                const int pin_index = find_label(*module.info, module.name, label);
                const sehost::PinInfo& pin = module.info->pins[static_cast<size_t>(pin_index)];
                const int id = module.id;
                set_pins.insert({id, pin_index});
                const Json& value = node.json();
                if (pin.is_gui()) {
                    const double v = value_of(pin, value);
                    after_start.push_back([this, id, pin_index, v, &pin] {
                        m_patch.set_gui_value(id, pin_index, pin.datatype == DT_FLOAT ? sehost::PinValue::Float(float(v))
                                                                                      : sehost::PinValue::Int(int32_t(v)));
                    });
                } else if (pin.datatype == DT_MIDI) {
                    if (!value.is_object() || !value.contains("live"))
                        node.fail("only live MIDI sources play here");
                    std::string port = module.name + "." + label;
                    if (value["live"].contains("port")) port = value["live"]["port"].get<std::string>();
                    auto [it, fresh] = live_ports.emplace(port, m_midi_inputs.size());
                    if (fresh) m_midi_inputs.push_back({port, {}});
                    m_midi_inputs[it->second].pins.push_back({id, pin_index});
                } else if (pin.datatype == DT_FSAMPLE) {
                    if (value.is_number()) {
                        m_patch.set_audio(id, pin_index, static_cast<float>(value.get<double>() / kVoltsPerSample));
                    } else if (value.contains("sine")) {
                        const Json& sine = value["sine"];
                        const double step = 2.0 * kPi * sine["frequency"].get<double>() / options.sample_rate;
                        const double amplitude = sine["amplitude"].get<double>() / kVoltsPerSample;
                        m_patch.stream_audio(id, pin_index, [step, amplitude](uint64_t clock) {
                            return static_cast<float>(amplitude * std::sin(step * static_cast<double>(clock)));
                        });
                    } else if (value.contains("steps")) {
                        bool first = true;
                        for (const Json& step : value["steps"]) {
                            const uint64_t clock = static_cast<uint64_t>(std::llround(step[0].get<double>() * options.sample_rate));
                            const float v = static_cast<float>(step[1].get<double>() / kVoltsPerSample);
                            if (clock == 0 || first) {
                                if (clock == 0) m_patch.set_audio(id, pin_index, v);
                                else m_patch.set_audio(id, pin_index, static_cast<float>(default_of(pin)));
                            }
                            if (clock > 0) after_start.push_back([this, id, pin_index, v, clock] { m_patch.set_audio(id, pin_index, v, clock); });
                            first = false;
                        }
                    } else {
                        node.fail("this source does not play live yet");
                    }
                } else {
                    m_patch.set_value(id, pin_index, value_of(pin, value));
                }
            }
        }
        for (const LiveModule& module : m_modules)
            for (const sehost::PinInfo& pin : module.info->pins)
                if (is_audio_pin(pin) && !pin.is_output() && !set_pins.count({module.id, pin.index}) &&
                    !m_wired.count({module.id, pin.index}) && pin.default_value)
                    m_patch.set_audio(module.id, pin.index, static_cast<float>(default_of(pin)));
        if (auto outputs = root.find("outputs"))
            for (const Node& output : outputs->elements())
                for (const Node& pin_node : output.at("pins").elements()) {
                    const PinAddress pin = address(pin_node.string());
                    const sehost::PinInfo& info = m_patch.info(pin.instance).pins[static_cast<size_t>(pin.pin)];
                    if (is_audio_pin(info)) m_audio_outputs.push_back({pin_node.string(), {pin}});
                    if (is_midi_pin(info) && info.is_output()) m_midi_outputs.push_back({pin_node.string(), {pin}});
                }
        m_patch.start(static_cast<float>(options.sample_rate), options.block_size);
        for (auto& step : after_start) step();
        m_patch.idle();
    }

    sehost::Patch& patch() override { return m_patch; }
    const std::vector<LiveModule>& modules() const override { return m_modules; }
    const std::vector<LivePort>& audio_outputs() const override { return m_audio_outputs; }
    const std::vector<LivePort>& midi_outputs() const override { return m_midi_outputs; }
    const std::vector<LivePort>& midi_inputs() const override { return m_midi_inputs; }
    void advance(uint64_t frames) override { m_patch.run(frames); }

    PinChange resolve_change(const std::string& module, const std::string& label, const std::string& value,
                             bool value_quoted) const override {
        const PinAddress pin = address(module + "." + label);
        const sehost::PinInfo& info = m_patch.info(pin.instance).pins[static_cast<size_t>(pin.pin)];
        if (!info.is_gui() && !is_value_pin(info))
            throw std::invalid_argument(module + "." + label + " is not a list, number or GUI pin");
        if (info.is_output() && !info.is_gui()) throw std::invalid_argument(module + "." + label + " is an output");
        Json json;
        if (value_quoted) {
            json = value;
        } else {
            try {
                json = Json::parse(value);
            } catch (const std::exception&) {
                json = value;
            }
        }
        PinChange change;
        change.pin = pin;
        change.gui = info.is_gui();
        change.gui_float = info.datatype == DT_FLOAT;
        change.value = value_of(info, json);
        return change;
    }

private:
    PinAddress address(const std::string& text) const {
        const size_t dot = text.find('.');
        if (dot == std::string::npos) throw std::invalid_argument("a pin is written module.label");
        for (const LiveModule& module : m_modules)
            if (module.name == text.substr(0, dot)) return {module.id, find_label(*module.info, module.name, text.substr(dot + 1))};
        throw std::invalid_argument("no module named " + in_quotes(text.substr(0, dot)));
    }

    Json m_root;
    std::vector<std::shared_ptr<sehost::PluginLibrary>> m_libraries;
    sehost::Patch m_patch;
    std::vector<LiveModule> m_modules;
    std::set<std::pair<int, int>> m_wired;
    std::vector<LivePort> m_audio_outputs, m_midi_outputs, m_midi_inputs;
};

}  // namespace

std::unique_ptr<LivePatch> open_live_patch(const std::string& path, const LiveOptions& options) {
    return std::make_unique<FilePatch>(path, options);
}

PatchTiming patch_timing(const std::string& path) {
    const Json root = read_json_file(path);
    return {root.value("sample_rate", 44100.0), root.value("block_size", 64)};
}

}  // namespace plughost
