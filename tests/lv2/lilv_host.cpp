/*
 * A small LV2 host for tests, built on lilv: LilvHost loads the bundles of one folder plus the
 * system specifications, offers URID map, log and block-length options as HostFeatures asks, and
 * instantiates plug-ins by URI. instantiate sorts each port into a sample buffer, a control value,
 * an atom sequence or unknown, gives it storage of that kind and connects it, so a test reads and
 * writes ports through the Instance. midi_in appends events to an input sequence, run sets
 * sequence sizes around lilv_instance_run, and midi_out reads what the plug-in wrote. Instances
 * call back into their host through m_host.
 */
#include "lilv_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>

namespace lv2test {

LilvHost::LilvHost(const std::string& folder, HostFeatures features) : m_wanted(features) {
    // Only the bundles under test, and the specifications for their classes.
    const std::string path = folder + ":/usr/lib/lv2";
    // lilv reads LV2_PATH when it loads the world, so this must come before lilv_world_load_all;
    // it overwrites the variable for the whole process.
    setenv("LV2_PATH", path.c_str(), 1);
    m_world = lilv_world_new();
    lilv_world_load_all(m_world);
    // Each feature's handle is this object's address, so the host must stay at the same address
    // while any plug-in holds these features.
    m_map.handle = this;
    m_map.map = Map;
    m_log_feature.handle = this;
    m_log_feature.printf = Printf;
    m_log_feature.vprintf = VPrintf;
    m_map_feature = LV2_Feature{LV2_URID__map, &m_map};
    m_log_feature_entry = LV2_Feature{LV2_LOG__log, &m_log_feature};
    if (features.urid_map) m_features.push_back(&m_map_feature);
    if (features.log) m_features.push_back(&m_log_feature_entry);
    // The same m_block value is both the nominal and the maximum block length, passed as an atom
    // Int.
    if (features.block_size > 0) {
        m_block = features.block_size;
        const LV2_URID atom_int = map(LV2_ATOM__Int);
        m_options.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__nominalBlockLength),
                                               sizeof m_block, atom_int, &m_block});
        m_options.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength),
                                               sizeof m_block, atom_int, &m_block});
        // An all-zero option ends the options array.
        m_options.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        m_options_feature = LV2_Feature{LV2_OPTIONS__options, m_options.data()};
        m_features.push_back(&m_options_feature);
    }
    // lilv_plugin_instantiate takes a null-terminated feature list.
    m_features.push_back(nullptr);
}

LilvHost::~LilvHost() { lilv_world_free(m_world); }

LV2_URID LilvHost::map(const char* uri) {
    auto it = m_urids.find(uri);
    // URIDs count up from 1, since 0 means no URID: the first new URI gets 1, the second 2, and a
    // repeated URI gets its earlier number.
    if (it == m_urids.end()) it = m_urids.emplace(uri, static_cast<LV2_URID>(m_urids.size() + 1)).first;
    return it->second;
}

LV2_URID LilvHost::Map(LV2_URID_Map_Handle handle, const char* uri) { return static_cast<LilvHost*>(handle)->map(uri); }

int LilvHost::VPrintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    // A message longer than the buffer is cut to 2047 characters, while the returned count is the
    // full formatted length.
    char text[2048];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    static_cast<LilvHost*>(handle)->m_log += text;
    return n;
}

int LilvHost::Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = VPrintf(handle, type, format, args);
    va_end(args);
    return n;
}

std::vector<std::string> LilvHost::plugin_uris() const {
    std::vector<std::string> uris;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(m_world);
    LILV_FOREACH(plugins, i, plugins) {
        uris.push_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    }
    return uris;
}

std::unique_ptr<Instance> LilvHost::instantiate(const std::string& uri, double rate, uint32_t max_block) {
    LilvNode* node = lilv_new_uri(m_world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
    lilv_node_free(node);
    // An unknown URI throws, but a plug-in that fails to instantiate gives a null pointer instead.
    if (plugin == nullptr) throw std::runtime_error("no plug-in " + uri);

    std::unique_ptr<Instance> instance(new Instance());
    instance->m_host = this;
    LilvNode* audio = lilv_new_uri(m_world, LV2_CORE__AudioPort);
    LilvNode* cv = lilv_new_uri(m_world, LV2_CORE__CVPort);  // run here as audio: sample buffers
    LilvNode* control = lilv_new_uri(m_world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(m_world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(m_world, LV2_CORE__InputPort);
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(count, 0.0f);
    // Ports without a default come back as NaN; they start at 0 below.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (uint32_t p = 0; p < count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        // The checks run in order, so a port that is a CV port is given a sample buffer like an
        // audio port; '?' ports are connected to null.
        const char kind = lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv) ? 'a'
                          : lilv_port_is_a(plugin, port, control)                                 ? 'c'
                          : lilv_port_is_a(plugin, port, atom)                                    ? 'm'
                                                                                                  : '?';
        instance->m_kinds.push_back(kind);
        instance->m_inputs.push_back(lilv_port_is_a(plugin, port, input));
        instance->m_symbols.push_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
    }
    lilv_node_free(audio);
    lilv_node_free(cv);
    lilv_node_free(control);
    lilv_node_free(atom);
    lilv_node_free(input);

    // Every vector is indexed by port number; only the entries for ports of the matching kind are
    // filled.
    instance->m_audio.resize(count);
    instance->m_control.assign(count, 0.0f);
    instance->m_atom.resize(count);
    instance->m_instance = lilv_plugin_instantiate(plugin, rate, m_features.data());
    if (instance->m_instance == nullptr) return nullptr;
    for (uint32_t p = 0; p < count; ++p) {
        void* data = nullptr;
        switch (instance->m_kinds[p]) {
            case 'a':
                // Buffers hold max_block samples, so run must not be given more frames than that.
                instance->m_audio[p].assign(max_block, 0.0f);
                data = instance->m_audio[p].data();
                break;
            case 'c':
                instance->m_control[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                data = &instance->m_control[p];
                break;
            case 'm': {
                // The sequence starts empty, its size only the body header, so midi_in writes its
                // first event right after it.
                instance->m_atom[p].assign(kAtomBytes / 8, 0);
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(instance->m_atom[p].data());
                sequence->atom.type = map(LV2_ATOM__Sequence);
                sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
                data = sequence;
                break;
            }
            default:
                break;
        }
        lilv_instance_connect_port(instance->m_instance, p, data);
    }
    return instance;
}

Instance::~Instance() {
    if (m_instance != nullptr) {
        // Deactivation is only paired with an earlier activate.
        if (m_active) lilv_instance_deactivate(m_instance);
        lilv_instance_free(m_instance);
    }
}

// A linear search by symbol; an unknown symbol throws.
uint32_t Instance::port(const std::string& symbol) const {
    for (uint32_t p = 0; p < m_symbols.size(); ++p) {
        if (m_symbols[p] == symbol) return p;
    }
    throw std::runtime_error("no port " + symbol);
}

void Instance::disconnect(uint32_t port) { lilv_instance_connect_port(m_instance, port, nullptr); }

void Instance::activate() {
    lilv_instance_activate(m_instance);
    m_active = true;
}

void Instance::deactivate() {
    lilv_instance_deactivate(m_instance);
    m_active = false;
}

// Events must be added in frame order within one block, as an atom sequence requires.
void Instance::midi_in(uint32_t port, uint32_t frame, std::vector<uint8_t> bytes) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(m_atom[port].data());
    LV2_Atom_Event* event = lv2_atom_sequence_end(&sequence->body, sequence->atom.size);
    event->time.frames = frame;
    event->body.type = m_host->map(LV2_MIDI__MidiEvent);
    event->body.size = static_cast<uint32_t>(bytes.size());
    std::memcpy(LV2_ATOM_BODY(&event->body), bytes.data(), bytes.size());
    // The size grows by the event header plus its bytes, padded to 8: a 3-byte message adds 16 + 3
    // = 19, padded to 24.
    sequence->atom.size += lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event) + bytes.size()));
}

// Reads the sequence the plug-in wrote during the last run, copying each event's frame and body
// bytes.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Instance::midi_out(uint32_t port) const {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(m_atom[port].data());
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
        events.emplace_back(static_cast<uint32_t>(event->time.frames),
                            std::vector<uint8_t>(bytes, bytes + event->body.size));
    }
    return events;
}

void Instance::run(uint32_t frames) {
    for (uint32_t p = 0; p < m_kinds.size(); ++p) {
        // Before a run, an output sequence's size tells the plug-in how much room it may write
        // into.
        if (m_kinds[p] == 'm' && !m_inputs[p]) {  // an output: room for the plug-in's events
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(m_atom[p].data());
            sequence->atom.size = LilvHost::kAtomBytes - sizeof(LV2_Atom);
        }
    }
    lilv_instance_run(m_instance, frames);
    for (uint32_t p = 0; p < m_kinds.size(); ++p) {
        if (m_kinds[p] == 'm' && m_inputs[p]) {
            // After a run, input sequences are emptied so the next block's events start afresh.
            reinterpret_cast<LV2_Atom_Sequence*>(m_atom[p].data())->atom.size = sizeof(LV2_Atom_Sequence_Body);
        }
    }
}

}  // namespace lv2test
