// The LV2 side of a bundle: every module listed in the bundle's index becomes a plug-in descriptor, and
// each instance runs its module in a patch of the host core (one instance, its inputs fed from the
// ports), so that a module behaves in any LV2 host as it does in the reference host.
//
// Real-time rules: run() and everything it reaches allocates nothing and does no I/O. The patch is
// built in activate() with recording off and room for a full run's events; audio inputs are streamed
// from the connected buffers, audio outputs copied out after each block, control changes queued as
// value events at the first frame of the run, MIDI events at their frames.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "sehost/host.h"
#include "sehost/patch_checks.h"
#include "selv2/bundle.h"
#include "selv2/ports.h"

namespace selv2 {
namespace {

// Events the bridge may queue in one run before it runs the patch up to the next event's frame: far
// more than a run carries in practice (an atom buffer of 8 KiB holds about 340 MIDI events), and room
// for them is made once in activate().
constexpr size_t kEventsPerRun = 1024;
// Room beyond that for what the module queues for itself.
constexpr size_t kEventReserve = kEventsPerRun + 256;
// The block size the module is told when the host names none.
constexpr int32_t kDefaultBlockSize = 1024;

// ---- Bundles and descriptors -------------------------------------------------------------------------

struct Bundle;

struct Descriptor {
    LV2_Descriptor lv2{};
    IndexEntry entry;
    Bundle* bundle = nullptr;
};

struct Bundle {
    std::string path;  // with a trailing '/'
    BundleIndex index;
    std::string error;  // why the index could not be read
    std::vector<std::unique_ptr<Descriptor>> descriptors;
    LV2_Lib_Descriptor lib{};
};

std::mutex g_bundles_mutex;

std::map<std::string, std::unique_ptr<Bundle>>& Bundles() {
    static std::map<std::string, std::unique_ptr<Bundle>> bundles;
    return bundles;
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle_path,
                       const LV2_Feature* const* features);
void ConnectPort(LV2_Handle handle, uint32_t port, void* data);
void Activate(LV2_Handle handle);
void Run(LV2_Handle handle, uint32_t frames);
void Deactivate(LV2_Handle handle);
void Cleanup(LV2_Handle handle);
const void* ExtensionData(const char*) { return nullptr; }

// The bundle at `path`, its index read on first use. Caller holds g_bundles_mutex.
Bundle& LoadBundle(const std::string& path) {
    std::unique_ptr<Bundle>& slot = Bundles()[WithSlash(path)];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Bundle>();
    Bundle& bundle = *slot;
    bundle.path = WithSlash(path);
    std::string text;
    if (!ReadFile(bundle.path + kIndexFile, text)) {
        bundle.error = "no " + std::string(kIndexFile) + " in " + bundle.path;
        return bundle;
    }
    try {
        bundle.index = ParseIndex(text);
    } catch (const std::exception& e) {
        bundle.error = bundle.path + kIndexFile + ": " + e.what();
        return bundle;
    }
    for (const IndexEntry& entry : bundle.index.entries) {
        auto descriptor = std::make_unique<Descriptor>();
        descriptor->entry = entry;
        descriptor->bundle = &bundle;
        descriptor->lv2.URI = descriptor->entry.uri.c_str();
        descriptor->lv2.instantiate = Instantiate;
        descriptor->lv2.connect_port = ConnectPort;
        descriptor->lv2.activate = Activate;
        descriptor->lv2.run = Run;
        descriptor->lv2.deactivate = Deactivate;
        descriptor->lv2.cleanup = Cleanup;
        descriptor->lv2.extension_data = ExtensionData;
        bundle.descriptors.push_back(std::move(descriptor));
    }
    return bundle;
}

const Descriptor* FindDescriptor(const LV2_Descriptor* lv2) {
    std::lock_guard<std::mutex> lock(g_bundles_mutex);
    for (const auto& bundle : Bundles()) {
        for (const auto& descriptor : bundle.second->descriptors) {
            if (&descriptor->lv2 == lv2) {
                return descriptor.get();
            }
        }
    }
    return nullptr;
}

// ---- Features ------------------------------------------------------------------------------------------

const void* Feature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
    return nullptr;
}

// The block size the host announces (nominal, else maximum), or the default.
int32_t BlockSize(const LV2_Options_Option* options, LV2_URID_Map* map) {
    if (options == nullptr || map == nullptr) {
        return kDefaultBlockSize;
    }
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID maximum = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atom_int = map->map(map->handle, LV2_ATOM__Int);
    int32_t nominal_value = 0;
    int32_t maximum_value = 0;
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->type != atom_int || o->value == nullptr) {
            continue;
        }
        int32_t value = 0;
        std::memcpy(&value, o->value, sizeof value);
        if (o->key == nominal) nominal_value = value;
        if (o->key == maximum) maximum_value = value;
    }
    if (nominal_value > 0) return nominal_value;
    if (maximum_value > 0) return maximum_value;
    return kDefaultBlockSize;
}

// Length of a short MIDI message by its status byte; 0 for what a short message cannot carry.
uint32_t MidiLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xC0) return 3;
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF0:
        case 0xF7:
            return 0;  // system exclusive
        default:
            return 1;
    }
}

// ---- An instance ---------------------------------------------------------------------------------------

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
    void Connect(uint32_t port, void* data) {
        if (port < m_data.size()) m_data[port] = data;
    }
    void Activate();
    void Run(uint32_t frames);
    void Deactivate();

    void Error(const char* what) { lv2_log_error(&m_logger, "%s: %s\n", m_uri.c_str(), what); }
    void MarkProcessed();
    void NoteBreach() { ++m_breaches; }

private:
    struct MidiOut {
        LV2_Atom_Sequence* sequence = nullptr;
        uint32_t capacity = 0;  // bytes of the body the host made room for
        uint32_t last_frame = 0;
    };

    void StartOutputs(uint32_t frames);
    void QueueControlChanges(size_t& queued);
    void FeedMidi(uint32_t frames, size_t& queued);
    void CopyBlock(uint64_t block_clock, int32_t frames);
    void SendMidiOut(int pin, uint64_t clock, uint32_t message);
    void WriteControlOutputs();
    void Silence(uint32_t frames);

    std::string m_uri;
    float m_rate;
    int32_t m_block_size = kDefaultBlockSize;
    LV2_URID_Map* m_map;
    LV2_Log_Logger m_logger;
    LV2_URID m_midi_event = 0;
    LV2_URID m_atom_sequence = 0;

    std::shared_ptr<sehost::PluginLibrary> m_library;
    int m_module = 0;
    ModulePorts m_ports;
    std::vector<void*> m_data;                          // by port
    std::vector<int> m_port_of_pin;                     // by pin: port index, or -1
    std::vector<sehost::Patch::ValuePin> m_value_pins;  // control inputs: their pins, resolved at activation
    std::vector<float> m_sent;                          // control inputs: the port value last passed on (NaN: none yet)
    std::vector<float> m_held;                          // audio outputs: the last sample written
    std::vector<MidiOut> m_midi_out;                    // by port
    std::vector<const LV2_Atom_Event*> m_midi_cursor;   // by port: next event of a MIDI input
    std::vector<uint8_t> m_processed;                   // by sample of the block under way: computed by the module
    uint32_t m_processed_count = 0;

    std::unique_ptr<sehost::Patch> m_patch;
    int m_instance = 0;
    uint64_t m_run_base = 0;  // patch clock of the run's first frame
    uint32_t m_run_frames = 0;
    uint64_t m_breaches = 0;
    uint64_t m_dropped_midi = 0;
    bool m_failed = false;  // the core threw during a run: silent until activated again
    BridgeWatcher m_watcher;
};

void BridgeWatcher::before_call(int, sehost::PluginCall call) {
    if (call == sehost::PluginCall::Processing) {
        m_bridge.MarkProcessed();
    }
}

bool BridgeWatcher::on_breach(const std::string&) {
    m_bridge.NoteBreach();
    return true;
}

std::string Bridge::Load(const std::string& bundle_path, const Descriptor& descriptor, int32_t block_size) {
    const IndexEntry& entry = descriptor.entry;
    const BundleIndex& index = descriptor.bundle->index;
    m_block_size = block_size;
    const bool wants_map = entry.signature.find('m') != std::string::npos;
    if (wants_map && m_map == nullptr) {
        return "the host offers no urid:map, which MIDI ports need; refusing to run";
    }
    if (m_map != nullptr) {
        m_midi_event = m_map->map(m_map->handle, LV2_MIDI__MidiEvent);
        m_atom_sequence = m_map->map(m_map->handle, LV2_ATOM__Sequence);
    }
    const std::string sem = WithSlash(bundle_path) + index.sem_file;
    std::ifstream probe(sem, std::ios::binary);
    if (!probe) {
        return "the bundle has no plug-in file " + sem;
    }
    probe.close();
    try {
        m_library = sehost::PluginLibrary::Load(sem);
    } catch (const sehost::HostError& e) {
        return e.what();
    }
    const auto& modules = m_library->modules();
    if (entry.module < 0 || static_cast<size_t>(entry.module) >= modules.size() ||
        modules[static_cast<size_t>(entry.module)].id != entry.id) {
        return sem + " no longer holds module " + std::to_string(entry.module) + " '" + entry.id +
               "' of this bundle; write the bundle again";
    }
    m_module = entry.module;
    const sehost::ModuleInfo& info = modules[static_cast<size_t>(m_module)];
    m_ports = MapPorts(info);
    if (!m_ports.refused.empty()) {
        return sem + " module " + std::to_string(m_module) + ": " + m_ports.refused;
    }
    if (m_ports.signature() != entry.signature) {
        return sem + " module " + std::to_string(m_module) +
               ": its pins no longer give the ports of this bundle; write the bundle again";
    }
    // Whatever refuses to start the module (a second sample rate of one plug-in file in this process,
    // a pin table the host cannot drive) refuses it now rather than in activate(), which cannot fail.
    try {
        sehost::Patch trial;
        trial.set_record_outputs(false);
        trial.add(m_library, m_module);
        trial.start(m_rate, m_block_size);
    } catch (const sehost::HostError& e) {
        return e.what();
    }

    const size_t count = m_ports.ports.size();
    m_data.assign(count, nullptr);
    m_sent.assign(count, NAN);
    m_value_pins.assign(count, sehost::Patch::ValuePin());
    m_held.assign(count, 0.0f);
    m_midi_out.assign(count, MidiOut{});
    m_midi_cursor.assign(count, nullptr);
    m_port_of_pin.assign(info.pins.size(), -1);
    for (size_t p = 0; p < count; ++p) {
        m_port_of_pin[static_cast<size_t>(m_ports.ports[p].pin)] = static_cast<int>(p);
    }
    m_processed.assign(static_cast<size_t>(m_block_size), 0);
    return std::string();
}

void Bridge::Activate() {
    m_patch.reset();
    m_failed = false;
    auto patch = std::make_unique<sehost::Patch>();
    try {
        patch->set_record_outputs(false);
        patch->checks().set_watcher(&m_watcher);
        m_instance = patch->add(m_library, m_module);
        for (size_t p = 0; p < m_ports.ports.size(); ++p) {
            const Port& port = m_ports.ports[p];
            if (port.kind == PortKind::AudioIn) {
                patch->stream_audio(m_instance, port.pin, [this, p](uint64_t clock) {
                    const auto* in = static_cast<const float*>(m_data[p]);
                    return in != nullptr ? in[clock - m_run_base] : 0.0f;
                });
            } else if (port.kind == PortKind::ControlIn) {
                // What the host has set by now is the module's initial value, as a patch file's would be.
                m_sent[p] = NAN;
                m_value_pins[p] = patch->value_pin(m_instance, port.pin);
                const auto* value = static_cast<const float*>(m_data[p]);
                if (value != nullptr && !std::isnan(*value)) {
                    patch->set_value(m_value_pins[p], PinValueFromPort(port, *value));
                    m_sent[p] = *value;
                }
            }
            m_held[p] = 0.0f;
        }
        patch->set_block_hook([this](uint64_t block_clock, int32_t frames) { CopyBlock(block_clock, frames); });
        patch->set_midi_sink(
            [this](int, int pin, uint64_t clock, uint32_t message) { SendMidiOut(pin, clock, message); });
        patch->reserve_events(m_instance, kEventReserve);
        m_patch = std::move(patch);
        std::fill(m_processed.begin(), m_processed.end(), 0);
        m_processed_count = 0;
        m_patch->start(m_rate, m_block_size);
    } catch (const std::exception& e) {
        m_patch.reset();
        Error(e.what());
        Error("the module stays silent until it is activated again");
    }
}

void Bridge::Deactivate() {
    m_patch.reset();
    if (m_failed) {
        Error("the host core refused a run of the module; it was silent from then on");
        m_failed = false;
    }
    if (m_breaches != 0) {
        lv2_log_warning(&m_logger, "%s: the module broke the binary contract %llu times; the calls were answered 0\n",
                        m_uri.c_str(), static_cast<unsigned long long>(m_breaches));
        m_breaches = 0;
    }
    if (m_dropped_midi != 0) {
        lv2_log_warning(&m_logger, "%s: %llu MIDI messages did not fit the host's output buffer\n", m_uri.c_str(),
                        static_cast<unsigned long long>(m_dropped_midi));
        m_dropped_midi = 0;
    }
}

void Bridge::MarkProcessed() {
    const uint64_t block = m_patch->checks().block_clock();
    const uint64_t from = std::min<uint64_t>(m_patch->checks().now() - block, m_processed.size());
    const uint64_t to = std::min<uint64_t>(m_patch->checks().run_end() - block, m_processed.size());
    if (to > from) {
        std::memset(m_processed.data() + from, 1, static_cast<size_t>(to - from));
        m_processed_count += static_cast<uint32_t>(to - from);
    }
}

void Bridge::Silence(uint32_t frames) {
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        if (m_ports.ports[p].kind == PortKind::AudioOut && m_data[p] != nullptr) {
            std::fill_n(static_cast<float*>(m_data[p]), frames, 0.0f);
        }
    }
}

void Bridge::StartOutputs(uint32_t frames) {
    m_run_frames = frames;
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        MidiOut& out = m_midi_out[p];
        out.sequence = nullptr;
        if (m_ports.ports[p].kind != PortKind::MidiOut || m_data[p] == nullptr) {
            continue;
        }
        // The host puts the room it made into the atom's size; the answer goes into the same buffer.
        auto* sequence = static_cast<LV2_Atom_Sequence*>(m_data[p]);
        out.capacity = sequence->atom.size;
        if (out.capacity < sizeof(LV2_Atom_Sequence_Body)) {
            continue;
        }
        sequence->atom.type = m_atom_sequence;
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
        out.sequence = sequence;
        out.last_frame = 0;
    }
}

void Bridge::QueueControlChanges(size_t& queued) {
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        const Port& port = m_ports.ports[p];
        if (port.kind != PortKind::ControlIn || m_data[p] == nullptr) {
            continue;
        }
        const float value = *static_cast<const float*>(m_data[p]);
        if (std::isnan(value) || value == m_sent[p]) {
            continue;
        }
        m_sent[p] = value;
        m_patch->set_value(m_value_pins[p], PinValueFromPort(port, value));
        ++queued;
    }
}

void Bridge::FeedMidi(uint32_t frames, size_t& queued) {
    bool any = false;
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        m_midi_cursor[p] = nullptr;
        if (m_ports.ports[p].kind != PortKind::MidiIn || m_data[p] == nullptr) {
            continue;
        }
        const auto* sequence = static_cast<const LV2_Atom_Sequence*>(m_data[p]);
        const LV2_Atom_Event* first = lv2_atom_sequence_begin(&sequence->body);
        if (!lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, first)) {
            m_midi_cursor[p] = first;
            any = true;
        }
    }
    uint32_t done = 0;  // frames of this run already processed
    while (any) {
        // The earliest event over all MIDI inputs.
        size_t next = m_midi_cursor.size();
        for (size_t p = 0; p < m_midi_cursor.size(); ++p) {
            if (m_midi_cursor[p] != nullptr &&
                (next == m_midi_cursor.size() || m_midi_cursor[p]->time.frames < m_midi_cursor[next]->time.frames)) {
                next = p;
            }
        }
        if (next == m_midi_cursor.size()) {
            break;
        }
        const LV2_Atom_Event* event = m_midi_cursor[next];
        const auto* sequence = static_cast<const LV2_Atom_Sequence*>(m_data[next]);
        const LV2_Atom_Event* after = lv2_atom_sequence_next(event);
        m_midi_cursor[next] = lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, after) ? nullptr : after;

        if (event->body.type != m_midi_event || event->body.size == 0 || event->body.size > 3) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
        const uint32_t length = MidiLength(bytes[0]);
        if (length == 0 || length > event->body.size) {
            continue;
        }
        uint32_t message = 0;
        for (uint32_t i = 0; i < length; ++i) {
            message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        }
        const int64_t stamp = event->time.frames;
        uint32_t frame = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(stamp, done), frames - 1));
        if (queued >= kEventsPerRun) {
            // Room for more: process up to this event (at least a sample, so that the queue drains).
            const uint32_t upto = std::max(frame, done + 1);
            m_patch->run(upto - done);
            done = upto;
            queued = 0;
            frame = std::max(frame, done);
            if (frame >= frames) {
                break;  // the run is over; later events cannot be placed in it
            }
        }
        m_patch->send_midi(m_instance, m_ports.ports[next].pin, message, m_run_base + frame);
        ++queued;
    }
    if (done < frames) {
        m_patch->run(frames - done);
    }
}

void Bridge::CopyBlock(uint64_t block_clock, int32_t frames) {
    const size_t offset = static_cast<size_t>(block_clock - m_run_base);
    const auto count = static_cast<uint32_t>(frames);
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        const Port& port = m_ports.ports[p];
        if (port.kind != PortKind::AudioOut || m_data[p] == nullptr) {
            continue;
        }
        float* out = static_cast<float*>(m_data[p]) + offset;
        const float* buffer = m_patch->buffer(m_instance, port.pin);
        if (m_processed_count >= count) {
            std::memcpy(out, buffer, sizeof(float) * count);
        } else if (m_processed_count == 0) {
            // Asleep for the whole block: the output holds the module's last value.
            std::fill_n(out, count, m_held[p]);
        } else {
            float held = m_held[p];
            for (uint32_t i = 0; i < count; ++i) {
                held = m_processed[i] != 0 ? buffer[i] : held;
                out[i] = held;
            }
        }
        m_held[p] = out[count - 1];
    }
    std::memset(m_processed.data(), 0, std::min<size_t>(count, m_processed.size()));
    m_processed_count = 0;
}

void Bridge::SendMidiOut(int pin, uint64_t clock, uint32_t message) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_port_of_pin.size() || m_port_of_pin[static_cast<size_t>(pin)] < 0) {
        return;
    }
    MidiOut& out = m_midi_out[static_cast<size_t>(m_port_of_pin[static_cast<size_t>(pin)])];
    const auto status = static_cast<uint8_t>(message & 0xFF);
    const uint32_t length = MidiLength(status);
    if (out.sequence == nullptr || length == 0) {
        return;
    }
    const uint64_t relative = clock > m_run_base ? clock - m_run_base : 0;
    const uint32_t frame =
        std::max(out.last_frame, static_cast<uint32_t>(std::min<uint64_t>(relative, m_run_frames - 1)));
    const uint32_t size = lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + length);
    if (out.sequence->atom.size + size > out.capacity) {
        ++m_dropped_midi;
        return;
    }
    LV2_Atom_Event* event = lv2_atom_sequence_end(&out.sequence->body, out.sequence->atom.size);
    event->time.frames = frame;
    event->body.type = m_midi_event;
    event->body.size = length;
    auto* bytes = reinterpret_cast<uint8_t*>(LV2_ATOM_BODY(&event->body));
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(message >> (8 * i));
    }
    out.sequence->atom.size += size;
    out.last_frame = frame;
}

void Bridge::WriteControlOutputs() {
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        const Port& port = m_ports.ports[p];
        if (port.kind == PortKind::ControlOut && m_data[p] != nullptr) {
            *static_cast<float*>(m_data[p]) = static_cast<float>(m_patch->value(m_instance, port.pin));
        }
    }
}

void Bridge::Run(uint32_t frames) {
    StartOutputs(frames);
    if (!m_patch || m_failed) {
        Silence(frames);
        return;
    }
    // Nothing here throws for a module that keeps the contract; one that makes the core throw is
    // silenced (an exception must not cross into the host), and deactivate() says so.
    try {
        if (frames > 0) {
            m_run_base = m_patch->clock();
            size_t queued = 0;
            QueueControlChanges(queued);
            FeedMidi(frames, queued);
        }
        WriteControlOutputs();
    } catch (...) {
        m_failed = true;
        Silence(frames);
    }
}

// ---- The C entry points ------------------------------------------------------------------------------

LV2_Handle Instantiate(const LV2_Descriptor* lv2, double rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
    auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(Feature(features, LV2_LOG__log)));
    const auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);

    const Descriptor* descriptor = FindDescriptor(lv2);
    if (descriptor == nullptr) {
        lv2_log_error(&logger, "se_lv2_bridge: asked for a plug-in it did not describe\n");
        return nullptr;
    }
    try {
        auto bridge = std::make_unique<Bridge>(*descriptor, rate, map, logger);
        const std::string refused = bridge->Load(bundle_path != nullptr ? bundle_path : descriptor->bundle->path,
                                                 *descriptor, BlockSize(options, map));
        if (!refused.empty()) {
            bridge->Error(refused.c_str());
            return nullptr;
        }
        return bridge.release();
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "%s: %s\n", descriptor->entry.uri.c_str(), e.what());
        return nullptr;
    }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) { static_cast<Bridge*>(handle)->Connect(port, data); }
void Activate(LV2_Handle handle) { static_cast<Bridge*>(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t frames) { static_cast<Bridge*>(handle)->Run(frames); }
void Deactivate(LV2_Handle handle) { static_cast<Bridge*>(handle)->Deactivate(); }
void Cleanup(LV2_Handle handle) { delete static_cast<Bridge*>(handle); }

const LV2_Descriptor* DescriptorAt(Bundle& bundle, uint32_t index) {
    if (!bundle.error.empty()) {
        std::fprintf(stderr, "se_lv2_bridge: %s\n", bundle.error.c_str());
        bundle.error.clear();  // said once
        return nullptr;
    }
    return index < bundle.descriptors.size() ? &bundle.descriptors[index]->lv2 : nullptr;
}

// The lib interface: the host names the bundle.
const LV2_Descriptor* LibGetPlugin(LV2_Lib_Handle handle, uint32_t index) {
    std::lock_guard<std::mutex> lock(g_bundles_mutex);
    return DescriptorAt(*static_cast<Bundle*>(handle), index);
}

void LibCleanup(LV2_Lib_Handle) {}

}  // namespace
}  // namespace selv2

extern "C" {

LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(const char* bundle_path, const LV2_Feature* const*) {
    std::lock_guard<std::mutex> lock(selv2::g_bundles_mutex);
    if (bundle_path == nullptr) {
        return nullptr;
    }
    selv2::Bundle& bundle = selv2::LoadBundle(bundle_path);
    bundle.lib.handle = &bundle;
    bundle.lib.size = sizeof bundle.lib;
    bundle.lib.cleanup = selv2::LibCleanup;
    bundle.lib.get_plugin = selv2::LibGetPlugin;
    return &bundle.lib;
}

// For hosts without the lib interface: the bundle is the folder this file was loaded from.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&lv2_descriptor), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    std::lock_guard<std::mutex> lock(selv2::g_bundles_mutex);
    return selv2::DescriptorAt(selv2::LoadBundle(path), index);
}

}  // extern "C"
