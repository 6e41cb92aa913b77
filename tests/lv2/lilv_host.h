// A small LV2 host on lilv for the bridge's tests: loads bundles, offers urid:map, log and the block-size
// options (each can be withheld), keeps what plug-ins log, and runs instances with buffers it owns.
#pragma once

#include <lilv/lilv.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace lv2test {

struct HostFeatures {
    bool urid_map = true;
    bool log = true;
    int32_t block_size = 0;  // 0: no options feature
};

class LilvHost;

// One instantiated plug-in with a buffer for every port.
class Instance {
public:
    ~Instance();
    uint32_t port(const std::string& symbol) const;  // index by symbol; throws if none
    uint32_t ports() const { return static_cast<uint32_t>(m_kinds.size()); }
    bool is_audio(uint32_t port) const { return m_kinds[port] == 'a'; }
    bool is_control(uint32_t port) const { return m_kinds[port] == 'c'; }
    bool is_midi(uint32_t port) const { return m_kinds[port] == 'm'; }
    bool is_input(uint32_t port) const { return m_inputs[port]; }

    float* audio(uint32_t port) { return m_audio[port].data(); }
    float& control(uint32_t port) { return m_control[port]; }
    // MIDI input: events for the next run (frame, up to three bytes).
    void midi_in(uint32_t port, uint32_t frame, std::vector<uint8_t> bytes);
    // MIDI output of the last run: (frame, bytes).
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> midi_out(uint32_t port) const;

    // Connects a port to nothing (null), as a host does with a port it leaves unconnected.
    void disconnect(uint32_t port);

    void activate();
    void deactivate();
    void run(uint32_t frames);  // clears the MIDI inputs after the run

private:
    friend class LilvHost;
    Instance() = default;
    LilvHost* m_host = nullptr;
    LilvInstance* m_instance = nullptr;
    bool m_active = false;
    std::vector<char> m_kinds;
    std::vector<bool> m_inputs;
    std::vector<std::string> m_symbols;
    std::vector<std::vector<float>> m_audio;
    std::vector<float> m_control;
    std::vector<std::vector<uint64_t>> m_atom;  // 8-byte aligned atom buffers
};

class LilvHost {
public:
    // Loads every bundle found in `folder` (each <name>.lv2/ inside it).
    explicit LilvHost(const std::string& folder, HostFeatures features = HostFeatures{});
    ~LilvHost();
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    std::vector<std::string> plugin_uris() const;
    // Null when the plug-in refused (its messages are in log()).
    std::unique_ptr<Instance> instantiate(const std::string& uri, double rate, uint32_t max_block = 4096);
    const std::string& log() const { return m_log; }
    LV2_URID map(const char* uri);

    static constexpr uint32_t kAtomBytes = 8192;

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri);
    static int Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int VPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);

    LilvWorld* m_world = nullptr;
    HostFeatures m_wanted;
    std::map<std::string, LV2_URID> m_urids;
    LV2_URID_Map m_map{};
    LV2_Log_Log m_log_feature{};
    int32_t m_block = 0;
    std::vector<LV2_Options_Option> m_options;
    LV2_Feature m_map_feature{}, m_log_feature_entry{}, m_options_feature{};
    std::vector<const LV2_Feature*> m_features;
    std::string m_log;
};

}  // namespace lv2test
