#include "instance.h"

#include <algorithm>
#include <fstream>

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

namespace selv2 {
namespace {

// Events the bridge may queue in one run before it runs the patch up to the next event's frame: far
// more than a run carries in practice (an atom buffer of 8 KiB holds about 340 MIDI events), and room
// for them is made once in activate().
constexpr size_t kEventsPerRun = 1024;
// Room beyond that for what the module queues for itself.
constexpr size_t kEventReserve = kEventsPerRun + 256;

}  // namespace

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
    m_ports = MapPorts(info, entry.meaning, index.options);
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
    m_feed.Prepare(m_ports, info.pins.size(), m_block_size);
    m_midi_out.assign(count, MidiOutBuffer());
    m_midi_cursor.assign(count, nullptr);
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
        m_feed.Attach(*patch, m_instance);
        patch->set_block_hook([this](uint64_t block_clock, int32_t frames) { m_feed.CopyBlock(block_clock, frames); });
        patch->set_midi_sink(
            [this](int, int pin, uint64_t clock, uint32_t message) { SendMidiOut(pin, clock, message); });
        patch->reserve_events(m_instance, kEventReserve);
        m_patch = std::move(patch);
        m_patch->start(m_rate, m_block_size);
        m_feed.Reserve();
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
    m_feed.MarkProcessed(m_patch->checks().now() - block, m_patch->checks().run_end() - block);
}

void Bridge::StartMidiOutputs(uint32_t frames) {
    m_run_frames = frames;
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        const bool midi_out = m_ports.ports[p].kind == PortKind::MidiOut;
        m_midi_out[p].Start(midi_out ? m_feed.data(p) : nullptr, m_atom_sequence, frames);
    }
}

void Bridge::FeedMidi(uint32_t frames, size_t& queued) {
    bool any = false;
    for (size_t p = 0; p < m_ports.ports.size(); ++p) {
        m_midi_cursor[p] = nullptr;
        if (m_ports.ports[p].kind != PortKind::MidiIn || m_feed.data(p) == nullptr) {
            continue;
        }
        const auto* sequence = static_cast<const LV2_Atom_Sequence*>(m_feed.data(p));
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
        const auto* sequence = static_cast<const LV2_Atom_Sequence*>(m_feed.data(next));
        const LV2_Atom_Event* after = lv2_atom_sequence_next(event);
        m_midi_cursor[next] = lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, after) ? nullptr : after;

        uint32_t message = 0;
        if (!MidiMessageOf(*event, m_midi_event, message)) {
            continue;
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

void Bridge::SendMidiOut(int pin, uint64_t clock, uint32_t message) {
    const int port = m_feed.port_of_pin(pin);
    if (port < 0) {
        return;
    }
    const uint64_t relative = clock > m_run_base ? clock - m_run_base : 0;
    const auto frame = static_cast<uint32_t>(std::min<uint64_t>(relative, m_run_frames));
    if (!m_midi_out[static_cast<size_t>(port)].Append(frame, message, m_midi_event)) {
        ++m_dropped_midi;
    }
}

void Bridge::Run(uint32_t frames) {
    StartMidiOutputs(frames);
    if (!m_patch || m_failed) {
        m_feed.Silence(frames);
        return;
    }
    // Nothing here throws for a module that keeps the contract; one that makes the core throw is
    // silenced (an exception must not cross into the host), and deactivate() says so.
    try {
        if (frames > 0) {
            m_run_base = m_patch->clock();
            size_t queued = 0;
            m_feed.BeginRun(m_run_base, queued);
            FeedMidi(frames, queued);
        }
        m_feed.WriteControlOutputs();
    } catch (...) {
        m_failed = true;
        m_feed.Silence(frames);
    }
}

}  // namespace selv2
