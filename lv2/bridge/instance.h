// One LV2 instance: its module running alone in a patch of the host core, its inputs fed from the
// ports, its outputs copied back.
//
// Real-time rules: Run() and everything it reaches allocates nothing and does no I/O. The patch is built
// in Activate() with recording off and room for a full run's events; control changes are queued at the
// first frame of the run, MIDI events at their frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include "midi_atoms.h"
#include "port_feed.h"
#include "registry.h"
#include "sehost/host.h"
#include "sehost/patch_checks.h"
#include "selv2/ports.h"

namespace selv2 {

class Bridge;

// Sees every processing call of the patch: marks the samples the module computed in the block under way
// (the others it slept through), and survives a contract breach instead of ending the host process.
class BridgeWatcher : public sehost::HostWatcher {
public:
    explicit BridgeWatcher(Bridge& bridge) : m_bridge(bridge) {}
    void before_call(int instance, sehost::PluginCall call) override;
    bool on_breach(const std::string& what) override;

private:
    Bridge& m_bridge;
};

class Bridge {
public:
    Bridge(const Descriptor& descriptor, double rate, LV2_URID_Map* map, LV2_Log_Logger logger)
        : m_uri(descriptor.entry.uri),
          m_rate(static_cast<float>(rate)),
          m_map(map),
          m_logger(logger),
          m_watcher(*this) {}

    // Loads the module and tries it once at this rate; answers what refuses it, or "".
    std::string Load(const std::string& bundle_path, const Descriptor& descriptor, int32_t block_size);
    void Connect(uint32_t port, void* data) { m_feed.Connect(port, data); }
    void Activate();
    void Run(uint32_t frames);
    void Deactivate();

    void Error(const char* what) { lv2_log_error(&m_logger, "%s: %s\n", m_uri.c_str(), what); }
    void MarkProcessed();
    void NoteBreach() { ++m_breaches; }

private:
    void StartMidiOutputs(uint32_t frames);
    void FeedMidi(uint32_t frames, size_t& queued);
    void SendMidiOut(int pin, uint64_t clock, uint32_t message);

    std::string m_uri;
    float m_rate;
    int32_t m_block_size = 0;
    LV2_URID_Map* m_map;
    LV2_Log_Logger m_logger;
    LV2_URID m_midi_event = 0;
    LV2_URID m_atom_sequence = 0;

    std::shared_ptr<sehost::PluginLibrary> m_library;
    int m_module = 0;
    ModulePorts m_ports;
    PortFeed m_feed;
    std::vector<MidiOutBuffer> m_midi_out;             // by port
    std::vector<const LV2_Atom_Event*> m_midi_cursor;  // by port: next event of a MIDI input

    std::unique_ptr<sehost::Patch> m_patch;
    int m_instance = 0;
    uint64_t m_run_base = 0;  // patch clock of the run's first frame
    uint32_t m_run_frames = 0;
    uint64_t m_breaches = 0;
    uint64_t m_dropped_midi = 0;
    bool m_failed = false;  // the core threw during a run: silent until activated again
    BridgeWatcher m_watcher;
};

}  // namespace selv2
