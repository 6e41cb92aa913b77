#include "probe_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "allocation_watch.h"
#include "guarded_buffer.h"
#include "sehost/pin_values.h"

namespace sevalidate {

using sealloc::AllocationWatch;

namespace {

constexpr uint64_t kSlotHead = 0x5EA11D47E5105A7Bull;
constexpr uint64_t kSlotTail = 0x7A11C0DEFEEDF00Dull;
constexpr size_t kMaxFaultTexts = 50;

using sehost::IsValueType;

// The number a pin's default text stands for, or `fallback` when it stands for none.
double ParseDefault(const sehost::PinInfo& pin, double fallback) {
    return sehost::ParseDefault(pin).value_or(fallback);
}

template <typename Int>
Int ClampTo(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double lo = static_cast<double>(std::numeric_limits<Int>::min());
    const double hi = static_cast<double>(std::numeric_limits<Int>::max());
    return static_cast<Int>(std::llround(std::min(std::max(value, lo), hi)));
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

struct ProbeHost::Slot {
    uint64_t head = kSlotHead;
    Instance* inst = nullptr;
    uint64_t tail = kSlotTail;
};

namespace {

struct PinSlot {
    const sehost::PinInfo* info = nullptr;
    void* variable = nullptr;                          // this object's variable_address
    GuardedBuffer buffer;                              // audio-side DT_FSAMPLE pins
    std::vector<std::pair<uint64_t, Signal>> sources;  // unwired audio input: segments by start
    double value = 0.0;                                // value pins: the host's copy
    bool has_initial = false;
    int32_t gui_cell = 0;  // GUI pins: the 4-byte value cell
    std::string text;
    std::u16string extra;
    bool connected = false;
};

struct Queued {
    uint64_t at;
    SeEvent event;
    int write_pin;
    double write_value;
    bool has_write;
};

// The records handed out and not yet taken back; a callback naming any other record is refused.
struct RegistryEntry {
    const void* record;
    ProbeHost::Slot* slot;
};
std::vector<RegistryEntry>& Registry() {
    static std::vector<RegistryEntry> registry;
    return registry;
}
ProbeHost::Slot* FindSlot(const void* record) {
    for (const RegistryEntry& entry : Registry()) {
        if (entry.record == record) {
            return entry.slot;
        }
    }
    return nullptr;
}
void Unregister(const void* record) {
    auto& registry = Registry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [record](const RegistryEntry& e) { return e.record == record; }),
                   registry.end());
}

// The host whose plug-in call is under way: a callback with an unknown record is charged to it.
ProbeHost* g_active = nullptr;

class ActiveHost {
public:
    explicit ActiveHost(ProbeHost* host) : m_saved(g_active) { g_active = host; }
    ~ActiveHost() { g_active = m_saved; }

private:
    ProbeHost* m_saved;
};

}  // namespace

struct ProbeHost::Instance {
    ProbeHost* host = nullptr;
    int id = -1;
    SEMod_struct_base2* audio = nullptr;
    SEGUI_struct_base* gui = nullptr;
    std::unique_ptr<Slot> slot;
    std::vector<PinSlot> pins;    // by description index
    std::vector<int> audio_pins;  // audio-side index -> description index
    std::vector<Queued> queue;    // by stamp; equal stamps keep their order
    bool asleep = false;
    bool idle_on = false;
    Trace trace;

    std::string Name() const { return "instance " + std::to_string(id); }
    std::string PinName(int pin) const {
        return "pin " + std::to_string(pin) + " '" + pins[static_cast<size_t>(pin)].info->label + "'";
    }
};

struct Callbacks {
    static intptr_t SE_CDECL Audio(SEMod_struct_base2* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float) {
        AllocationWatch::Pause pause;
        ProbeHost::Slot* slot = FindSlot(record);
        if (slot == nullptr) {
            if (g_active != nullptr) {
                g_active->Fault("audio callback (opcode " + std::to_string(opcode) + ") with record " +
                                Hex(reinterpret_cast<uintptr_t>(record)) + ", which the host never handed out");
            }
            return 0;
        }
        ProbeHost::Instance& inst = *slot->inst;
        ProbeHost& host = *inst.host;
        if (slot->head != kSlotHead || slot->tail != kSlotTail) {
            host.Fault(inst.Name() + ": the host's record behind host_ptr was overwritten");
        }
        if (record->magic != SE_AUDIO_MAGIC || record->version != 1 || record->host_ptr != slot ||
            record->reserved1 != nullptr || record->reserved2[0] != nullptr || record->reserved2[1] != nullptr ||
            record->reserved2[2] != nullptr || record->reserved2[3] != nullptr) {
            host.Fault(inst.Name() +
                       ": SEMod_struct_base2 changed after makeModule (magic, version, host_ptr or a "
                       "reserved field) at callback opcode " +
                       std::to_string(opcode));
        }
        return host.OnAudio(inst, opcode, index, value, ptr);
    }

    static intptr_t SE_CDECL Gui(SEGUI_struct_base* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
        AllocationWatch::Pause pause;
        ProbeHost::Slot* slot = FindSlot(record);
        if (slot == nullptr) {
            if (g_active != nullptr) {
                g_active->Fault("GUI callback (opcode " + std::to_string(opcode) + ") with record " +
                                Hex(reinterpret_cast<uintptr_t>(record)) + ", which the host never handed out");
            }
            return 0;
        }
        ProbeHost::Instance& inst = *slot->inst;
        ProbeHost& host = *inst.host;
        if (slot->head != kSlotHead || slot->tail != kSlotTail) {
            host.Fault(inst.Name() + ": the host's record behind host_ptr was overwritten");
        }
        if (record->magic != SE_GUI_MAGIC || record->version != 1 || record->host_ptr != slot) {
            host.Fault(inst.Name() + ": SEGUI_struct_base changed after makeModule (magic, version or host_ptr)");
        }
        return host.OnGui(inst, opcode, index, value, ptr, opt);
    }
};

ProbeHost::ProbeHost(std::shared_ptr<sehost::PluginLibrary> library, int module_index, const HostConfig& config)
    : m_library(std::move(library)),
      m_module(&m_library->module(module_index)),
      m_module_index(module_index),
      m_config(config),
      m_split_random(config.split_seed) {
    if (m_config.block_size < 1) {
        m_config.block_size = 1;
    }
}

ProbeHost::~ProbeHost() {
    for (auto& inst : m_instances) {
        Close(inst->id);
    }
}

void ProbeHost::CheckGuards(Instance& inst, const char* call) {
    for (size_t i = 0; i < inst.pins.size(); ++i) {
        const GuardedBuffer::Breach breach = inst.pins[i].buffer.Check();
        if (breach != GuardedBuffer::Breach::None) {
            Fault(inst.Name() + ": " + inst.PinName(static_cast<int>(i)) + ": a write " +
                  (breach == GuardedBuffer::Breach::AfterEnd ? "past the end" : "before the start") +
                  " of the pin's buffer (guard zone) in " + call + " at sample " + std::to_string(m_now));
        }
    }
}

void ProbeHost::Fault(const std::string& text) {
    ++m_fault_count;
    if (m_faults.size() < kMaxFaultTexts) {
        m_faults.push_back(text);
    }
}

ProbeHost::Instance& ProbeHost::Inst(int instance) const { return *m_instances.at(static_cast<size_t>(instance)); }

const Trace& ProbeHost::trace(int instance) const { return Inst(instance).trace; }
SEMod_struct_base2* ProbeHost::record(int instance) const { return Inst(instance).audio; }
bool ProbeHost::HasGui(int instance) const { return Inst(instance).gui != nullptr; }
bool ProbeHost::IdleRequested(int instance) const { return Inst(instance).idle_on; }

int ProbeHost::AddInstance() {
    auto inst = std::make_unique<Instance>();
    inst->host = this;
    inst->id = static_cast<int>(m_instances.size());
    inst->slot = std::make_unique<Slot>();
    inst->slot->inst = inst.get();
    const auto& pins = m_module->pins;
    inst->pins.resize(pins.size());
    inst->trace.audio.resize(pins.size());
    inst->trace.status.resize(pins.size());
    inst->trace.midi.resize(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        PinSlot& p = inst->pins[i];
        p.info = &pins[i];
        if (p.info->audio_index >= 0) {
            inst->audio_pins.push_back(static_cast<int>(i));
            if (p.info->datatype == DT_FSAMPLE) {
                p.buffer.assign(static_cast<size_t>(m_config.block_size));
            }
        }
        if (p.info->is_gui()) {
            const double initial = ParseDefault(*p.info, 0.0);
            if (p.info->datatype == DT_FLOAT) {
                const float f = static_cast<float>(initial);
                std::memcpy(&p.gui_cell, &f, sizeof f);
            } else {
                p.gui_cell = ClampTo<int32_t>(initial);
            }
        }
    }
    inst->queue.reserve(1024);
    for (auto& t : inst->trace.status) {
        t.reserve(64);
    }

    ActiveHost active(this);
    const SEMakeModuleFn make = m_library->make_module();
    void* audio = make(m_module_index, SE_KIND_AUDIO, Callbacks::Audio, inst->slot.get());
    if (audio == nullptr) {
        Fault("makeModule(" + std::to_string(m_module_index) + ", 1) answered null");
        return -1;
    }
    inst->audio = static_cast<SEMod_struct_base2*>(audio);
    Registry().push_back({audio, inst->slot.get()});
    if (inst->audio->magic != SE_AUDIO_MAGIC || inst->audio->dispatcher_ptr == nullptr ||
        inst->audio->event_handler_ptr == nullptr || inst->audio->host_ptr != inst->slot.get()) {
        Fault("makeModule answered a record with a wrong magic, host_ptr or a missing entry point");
    }
    if (m_config.with_gui && m_module->has_gui) {
        void* gui =
            make(m_module_index, SE_KIND_GUI, reinterpret_cast<SEHostCallback>(Callbacks::Gui), inst->slot.get());
        if (gui != nullptr) {
            inst->gui = static_cast<SEGUI_struct_base*>(gui);
            Registry().push_back({gui, inst->slot.get()});
        }
    }

    // Each object names its own members: ask this one for its pin descriptions.
    for (size_t i = 0; i < pins.size(); ++i) {
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        if (inst->audio->dispatcher_ptr(inst->audio, MD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0, &properties,
                                        0.0f) == 0) {
            Fault("pin " + std::to_string(i) + " described at load is not described by a new object");
            continue;
        }
        inst->pins[i].variable = properties.variable_address;
        if (properties.datatype != pins[i].datatype || properties.direction != pins[i].direction ||
            properties.flags != pins[i].flags) {
            Fault("pin " + std::to_string(i) + " is described differently by a new object");
        }
    }
    m_instances.push_back(std::move(inst));
    return static_cast<int>(m_instances.size()) - 1;
}

void ProbeHost::WriteValue(Instance& inst, int pin, double value) {
    PinSlot& p = inst.pins[static_cast<size_t>(pin)];
    p.value = value;
    if (p.variable == nullptr) {
        return;
    }
    switch (p.info->datatype) {
        case DT_ENUM: {
            const int16_t v = ClampTo<int16_t>(value);
            std::memcpy(p.variable, &v, sizeof v);
            break;
        }
        case DT_BOOL: {
            const uint8_t v = ClampTo<uint8_t>(value);
            std::memcpy(p.variable, &v, sizeof v);
            break;
        }
        case DT_FLOAT: {
            const float v = static_cast<float>(value);
            std::memcpy(p.variable, &v, sizeof v);
            break;
        }
        case DT_INT: {
            const int32_t v = ClampTo<int32_t>(value);
            std::memcpy(p.variable, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

void ProbeHost::Enqueue(Instance& inst, uint64_t at, const SeEvent& event, int write_pin, double write_value,
                        bool has_write) {
    Queued q{at, event, write_pin, write_value, has_write};
    q.event.time_stamp = static_cast<uint32_t>(m_config.start_clock + at);
    q.event.next = nullptr;
    auto it = std::upper_bound(inst.queue.begin(), inst.queue.end(), at,
                               [](uint64_t stamp, const Queued& e) { return stamp < e.at; });
    inst.queue.insert(it, q);
}

namespace {
SeEvent StatusEvent(int audio_index, state_type state) {
    return SeEvent(0, EV_PIN_STATUS, state, 0, reinterpret_cast<void*>(static_cast<intptr_t>(audio_index)));
}
}  // namespace

void ProbeHost::Open() {
    ActiveHost active(this);
    for (auto& inst : m_instances) {
        if (inst->audio == nullptr) {
            continue;
        }
        for (PinSlot& p : inst->pins) {
            if (p.info->datatype == DT_FSAMPLE && p.info->audio_index >= 0) {
                if (!p.info->is_output() && p.sources.empty()) {
                    p.sources.emplace_back(0, Signal::Constant(static_cast<float>(ParseDefault(*p.info, 0.0) / 10.0)));
                }
                if (p.variable != nullptr) {
                    float* address = p.buffer.data();
                    std::memcpy(p.variable, &address, sizeof address);
                }
            }
        }
        SEMod_struct_base2* r = inst->audio;
        r->dispatcher_ptr(r, MD_SET_SAMPLERATE, 0, 0, nullptr, m_config.sample_rate);
        r->dispatcher_ptr(r, MD_SET_BLOCKSIZE, 0, m_config.block_size, nullptr, 0.0f);
        r->dispatcher_ptr(r, MD_OPEN, 0, 0, nullptr, 0.0f);
        CheckGuards(*inst, "open");
        if (r->sub_process_ptr == nullptr) {
            Fault(inst->Name() + ": no processing function after open");
        }
    }
    for (auto& inst : m_instances) {
        if (inst->gui != nullptr) {
            inst->gui->dispatcher_ptr(inst->gui, GD_INITIALISE, 1, 0, nullptr, 0.0f);
            CheckGuards(*inst, "GD_INITIALISE");
        }
    }
    m_open = true;
    AnnounceAll();
}

void ProbeHost::AnnounceAll() {
    for (auto& inst : m_instances) {
        // The same order for every instance, so that instances fed alike stay alike.
        Random shuffle(m_config.announce_seed);
        std::vector<int> order;
        for (size_t i = 0; i < inst->pins.size(); ++i) {
            const PinSlot& p = inst->pins[i];
            if (p.info->audio_index >= 0 && !p.info->is_output()) {
                order.push_back(static_cast<int>(i));
            }
        }
        if (m_config.announce_seed != 0) {
            for (size_t i = order.size(); i > 1; --i) {
                std::swap(order[i - 1], order[shuffle.Below(i)]);
            }
        }
        for (int pin : order) {
            PinSlot& p = inst->pins[static_cast<size_t>(pin)];
            const bool streaming =
                p.info->datatype == DT_FSAMPLE && !p.sources.empty() && p.sources.front().second.streaming();
            const double value = p.has_initial ? p.value : ParseDefault(*p.info, 0.0);
            Enqueue(*inst, m_clock, StatusEvent(p.info->audio_index, streaming ? ST_STREAMING : ST_ONE_OFF), pin, value,
                    IsValueType(p.info->datatype));
        }
    }
}

void ProbeHost::Close(int instance) {
    Instance& inst = Inst(instance);
    ActiveHost active(this);
    if (inst.gui != nullptr) {
        SEGUI_struct_base* gui = inst.gui;
        inst.gui = nullptr;
        if (gui->dispatcher_ptr(gui, GD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
            Fault(inst.Name() + ": GD_CLOSE did not answer 1");
        }
        CheckGuards(inst, "GD_CLOSE");
        Unregister(gui);
    }
    if (inst.audio != nullptr) {
        SEMod_struct_base2* audio = inst.audio;
        inst.audio = nullptr;
        if (audio->dispatcher_ptr(audio, MD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
            Fault(inst.Name() + ": MD_CLOSE did not answer 1");
        }
        CheckGuards(inst, "close");
        Unregister(audio);
    }
}

void ProbeHost::SetValue(int instance, int pin, double value, uint64_t at) {
    Instance& inst = Inst(instance);
    PinSlot& p = inst.pins.at(static_cast<size_t>(pin));
    if (!m_open) {
        p.value = value;
        p.has_initial = true;
        return;
    }
    Enqueue(inst, std::max(at, m_clock), StatusEvent(p.info->audio_index, ST_ONE_OFF), pin, value, true);
}

void ProbeHost::SetAudio(int instance, int pin, const Signal& signal, uint64_t at) {
    Instance& inst = Inst(instance);
    PinSlot& p = inst.pins.at(static_cast<size_t>(pin));
    if (!m_open) {
        p.sources.assign(1, {0, signal});
        return;
    }
    at = std::max(at, m_clock);
    auto it = std::upper_bound(p.sources.begin(), p.sources.end(), at,
                               [](uint64_t from, const std::pair<uint64_t, Signal>& s) { return from < s.first; });
    p.sources.insert(it, {at, signal});
    Enqueue(inst, at, StatusEvent(p.info->audio_index, signal.streaming() ? ST_STREAMING : ST_ONE_OFF), -1, 0.0, false);
}

void ProbeHost::Announce(int instance, int pin, state_type state, uint64_t at) {
    Instance& inst = Inst(instance);
    const PinSlot& p = inst.pins.at(static_cast<size_t>(pin));
    Enqueue(inst, std::max(at, m_clock), StatusEvent(p.info->audio_index, state), -1, 0.0, false);
}

void ProbeHost::SendMidi(int instance, int pin, uint32_t message, uint64_t at) {
    Instance& inst = Inst(instance);
    const PinSlot& p = inst.pins.at(static_cast<size_t>(pin));
    Enqueue(inst, std::max(at, m_clock),
            SeEvent(0, EV_MIDI, static_cast<int32_t>(message), p.info->audio_index, nullptr), -1, 0.0, false);
}

void ProbeHost::QueueRaw(int instance, const SeEvent& event, uint64_t at) {
    Enqueue(Inst(instance), std::max(at, m_clock), event, -1, 0.0, false);
}

void ProbeHost::SetConnected(int instance, int pin, bool connected) {
    Inst(instance).pins.at(static_cast<size_t>(pin)).connected = connected;
}

void ProbeHost::SetGuiValue(int instance, int pin, int32_t int_value, float float_value) {
    Instance& inst = Inst(instance);
    PinSlot& p = inst.pins.at(static_cast<size_t>(pin));
    if (p.info->datatype == DT_FLOAT) {
        std::memcpy(&p.gui_cell, &float_value, sizeof float_value);
    } else {
        p.gui_cell = int_value;
    }
    if (inst.gui != nullptr) {
        GuiDispatch(instance, GD_PIN_VALUE_CHANGE, pin, 0, nullptr, 0.0f);
    }
}

intptr_t ProbeHost::GuiDispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Instance& inst = Inst(instance);
    if (inst.gui == nullptr) {
        return 0;
    }
    ActiveHost active(this);
    SEGUI_struct_base* gui = inst.gui;
    if (opcode == GD_CLOSE) {
        inst.gui = nullptr;
    }
    const intptr_t result = gui->dispatcher_ptr(gui, opcode, index, value, ptr, opt);
    CheckGuards(inst, "the GUI dispatcher");
    if (opcode == GD_CLOSE) {
        Unregister(gui);
    }
    return result;
}

intptr_t ProbeHost::Dispatch(int instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    Instance& inst = Inst(instance);
    if (inst.audio == nullptr) {
        return 0;
    }
    ActiveHost active(this);
    SEMod_struct_base2* audio = inst.audio;
    if (opcode == MD_CLOSE) {
        inst.audio = nullptr;
    }
    const intptr_t result = audio->dispatcher_ptr(audio, opcode, index, value, ptr, opt);
    CheckGuards(inst, "the dispatcher");
    if (opcode == MD_CLOSE) {
        Unregister(audio);
    }
    return result;
}

void ProbeHost::Run(uint64_t frames) {
    if (!m_open) {
        Open();
    }
    while (frames > 0) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(frames, static_cast<uint64_t>(m_config.block_size)));
        ProcessBlock(n);
        frames -= n;
    }
}

void ProbeHost::ProcessRaw(int instance, int32_t buffer_offset, int32_t sample_frames) {
    Instance& inst = Inst(instance);
    if (inst.audio == nullptr || inst.audio->sub_process_ptr == nullptr) {
        return;
    }
    ActiveHost active(this);
    m_in_process = true;
    m_now = m_clock;
    m_run_end = m_clock + static_cast<uint64_t>(std::max(sample_frames, 0));
    ++inst.trace.process_calls;
    reinterpret_cast<SEProcessFn>(inst.audio->sub_process_ptr)(inst.audio->object, buffer_offset, sample_frames);
    m_in_process = false;
    CheckGuards(inst, "processing");
}

void ProbeHost::ProcessBlock(uint32_t frames) {
    m_block_start = m_clock;
    m_now = m_clock;
    const uint64_t end = m_clock + frames;
    for (auto& inst : m_instances) {
        for (PinSlot& p : inst->pins) {
            if (p.info->datatype != DT_FSAMPLE || p.info->audio_index < 0 || p.info->is_output()) {
                continue;
            }
            auto& sources = p.sources;
            while (sources.size() >= 2 && sources[1].first <= m_block_start) {
                sources.erase(sources.begin());
            }
            size_t s = 0;
            for (uint32_t k = 0; k < frames; ++k) {
                const uint64_t c = m_block_start + k;
                while (s + 1 < sources.size() && sources[s + 1].first <= c) {
                    ++s;
                }
                p.buffer[k] = (!sources.empty() && sources[s].first <= c) ? sources[s].second.At(c) : 0.0f;
            }
        }
    }
    m_run_end = end;
    for (auto& inst : m_instances) {
        if (inst->audio != nullptr) {
            RunInstance(*inst, end);
        }
    }
    for (auto& inst : m_instances) {
        for (size_t i = 0; i < inst->pins.size(); ++i) {
            const PinSlot& p = inst->pins[i];
            if (p.info->datatype == DT_FSAMPLE && p.info->audio_index >= 0 && p.info->is_output()) {
                auto& samples = inst->trace.audio[i];
                samples.insert(samples.end(), p.buffer.begin(), p.buffer.begin() + frames);
            }
        }
    }
    m_clock = end;
    m_now = end;
}

void ProbeHost::RunInstance(Instance& inst, uint64_t block_end) {
    uint64_t pos = m_block_start;
    while (pos < block_end && inst.audio != nullptr) {
        while (!inst.queue.empty() && inst.queue.front().at <= pos && inst.audio != nullptr) {
            if (inst.queue.front().at < pos) {
                Fault(inst.Name() + ": event of type " + std::to_string(inst.queue.front().event.event_type) +
                      " stamped for sample " + std::to_string(inst.queue.front().at) + ", which is already processed");
            }
            Deliver(inst, 0);
        }
        uint64_t next = block_end;
        if (!inst.queue.empty() && inst.queue.front().at < block_end) {
            next = inst.queue.front().at;
        }
        if (m_config.split_seed != 0 && next - pos > 1 && m_split_random.Chance(0.5)) {
            next = pos + 1 + m_split_random.Below(next - pos - 1);
        }
        if (!inst.asleep && inst.audio != nullptr) {
            CallProcess(inst, pos, next);
        }
        pos = next;
    }
}

namespace {
// The event as the trace keeps it; block_start is the sample index of the present block's first sample.
EventRecord Describe(const ProbeHost::Instance& inst, const Queued& q, uint64_t block_start) {
    EventRecord record{q.at, q.event.event_type, q.event.int_value1, -1, 0.0, false};
    int32_t audio_index = -1;
    if (q.event.event_type == EV_PIN_STATUS) {
        audio_index = static_cast<int32_t>(reinterpret_cast<intptr_t>(q.event.ptr_value));
    } else if (q.event.event_type == EV_MIDI) {
        audio_index = q.event.int_value2 & 0xFFFF;
    }
    if (audio_index < 0 || static_cast<size_t>(audio_index) >= inst.audio_pins.size()) {
        return record;
    }
    record.pin = inst.audio_pins[static_cast<size_t>(audio_index)];
    const PinSlot& p = inst.pins[static_cast<size_t>(record.pin)];
    if (p.info->datatype == DT_FSAMPLE) {
        const uint64_t offset = q.at - block_start;
        if (q.at >= block_start && offset < p.buffer.size()) {
            record.value = p.buffer[offset];
            record.has_value = true;
        }
    } else if (IsValueType(p.info->datatype)) {
        record.value = p.value;
        record.has_value = true;
    }
    return record;
}
}  // namespace

void ProbeHost::Deliver(Instance& inst, size_t queue_index) {
    Queued q = inst.queue[queue_index];
    inst.queue.erase(inst.queue.begin() + static_cast<std::ptrdiff_t>(queue_index));
    m_now = q.at;
    if (q.has_write) {
        WriteValue(inst, q.write_pin, q.write_value);
    }
    inst.asleep = false;
    if (inst.trace.events.size() < kMaxTracedEvents) {
        inst.trace.events.push_back(Describe(inst, q, m_block_start));
    }
    SeEvent event = q.event;
    ActiveHost active(this);
    const uint64_t before = AllocationWatch::Count();
    {
        AllocationWatch::Scope watch;
        reinterpret_cast<SEEventFn>(inst.audio->event_handler_ptr)(inst.audio->object, &event);
    }
    CheckGuards(inst, "an event delivery");
    const uint64_t made = AllocationWatch::Count() - before;
    if (made != 0 && m_allocations.size() < kMaxFaultTexts) {
        m_allocations.push_back(std::to_string(made) + " allocation(s) while delivering an event of type " +
                                std::to_string(q.event.event_type) + " at sample " + std::to_string(q.at) +
                                " (first of " + std::to_string(AllocationWatch::FirstSize()) + " bytes)");
    }
}

void ProbeHost::CallProcess(Instance& inst, uint64_t from, uint64_t to) {
    m_now = from;
    void* function = inst.audio->sub_process_ptr;
    ++inst.trace.process_calls;
    if (function == nullptr) {
        Fault(inst.Name() + ": no processing function installed at sample " + std::to_string(from));
        return;
    }
    const uint64_t saved_end = m_run_end;
    m_run_end = to;
    m_in_process = true;
    ActiveHost active(this);
    const uint64_t before = AllocationWatch::Count();
    {
        AllocationWatch::Scope watch;
        reinterpret_cast<SEProcessFn>(function)(inst.audio->object, static_cast<int32_t>(from - m_block_start),
                                                static_cast<int32_t>(to - from));
    }
    m_in_process = false;
    CheckGuards(inst, "processing");
    m_run_end = saved_end;
    const uint64_t made = AllocationWatch::Count() - before;
    if (made != 0 && m_allocations.size() < kMaxFaultTexts) {
        m_allocations.push_back(std::to_string(made) + " allocation(s) in a processing call at sample " +
                                std::to_string(from) + " for " + std::to_string(to - from) + " samples (first of " +
                                std::to_string(AllocationWatch::FirstSize()) + " bytes)");
    }
}

intptr_t ProbeHost::OnAudio(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr) {
    // Audio-side pin named by a callback, or -1 (a fault).
    auto audio_pin = [&](const char* what) -> int {
        if (index < 0 || index >= static_cast<int32_t>(inst.audio_pins.size())) {
            Fault(inst.Name() + ": " + what + " names audio-side pin " + std::to_string(index) + " of " +
                  std::to_string(inst.audio_pins.size()));
            return -1;
        }
        return inst.audio_pins[static_cast<size_t>(index)];
    };
    // The sample index of a 32-bit clock from the plug-in: the one nearest the present index.
    auto widen = [&](uintptr_t clock) -> uint64_t {
        const uint32_t relative = static_cast<uint32_t>(clock) - static_cast<uint32_t>(m_config.start_clock);
        const int32_t delta = static_cast<int32_t>(relative - static_cast<uint32_t>(m_now));
        return delta < 0 && static_cast<uint64_t>(-static_cast<int64_t>(delta)) > m_now ? 0 : m_now + delta;
    };
    const uint64_t latest = m_run_end;  // the end of the present call, or of the block during an event
    switch (opcode) {
        case HC_SET_PIN_STATUS: {
            const int pin = audio_pin("HC_SET_PIN_STATUS");
            if (pin < 0) {
                return 0;
            }
            const uint64_t at = widen(reinterpret_cast<uintptr_t>(ptr));
            if (!inst.pins[static_cast<size_t>(pin)].info->is_output()) {
                Fault(inst.Name() + ": HC_SET_PIN_STATUS for the input " + inst.PinName(pin));
            }
            if (value < ST_STOPPED || value > ST_STREAMING) {
                Fault(inst.Name() + ": HC_SET_PIN_STATUS with state " + std::to_string(value) + " on " +
                      inst.PinName(pin));
            }
            if (at < m_now || at > latest) {
                Fault(inst.Name() + ": status of " + inst.PinName(pin) + " stamped " + std::to_string(at) +
                      " outside the present call (" + std::to_string(m_now) + " to " + std::to_string(latest) + ")");
            }
            inst.trace.status[static_cast<size_t>(pin)].push_back(StatusRecord{at, static_cast<state_type>(value)});
            return 0;
        }
        case HC_IS_PIN_CONNECTED: {
            const int pin = audio_pin("HC_IS_PIN_CONNECTED");
            return pin < 0 ? 0 : (inst.pins[static_cast<size_t>(pin)].connected ? 1 : 0);
        }
        case HC_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(static_cast<uint32_t>(m_config.start_clock + m_now));
        case HC_SEND_MIDI: {
            const int pin = audio_pin("HC_SEND_MIDI");
            if (pin < 0) {
                return 0;
            }
            const sehost::PinInfo& info = *inst.pins[static_cast<size_t>(pin)].info;
            if (info.datatype != DT_MIDI || !info.is_output()) {
                Fault(inst.Name() + ": HC_SEND_MIDI on " + inst.PinName(pin) + ", not a MIDI output");
            }
            const uint64_t at = widen(reinterpret_cast<uintptr_t>(ptr));
            if (at < m_now || at > latest) {
                Fault(inst.Name() + ": MIDI on " + inst.PinName(pin) + " stamped " + std::to_string(at) +
                      " outside the present call (" + std::to_string(m_now) + " to " + std::to_string(latest) + ")");
            }
            inst.trace.midi[static_cast<size_t>(pin)].push_back(MidiRecord{at, static_cast<uint32_t>(value)});
            return 0;
        }
        case HC_GET_PIN_BUFFER: {
            const int pin = audio_pin("HC_GET_PIN_BUFFER");
            if (pin < 0) {
                return 0;
            }
            PinSlot& p = inst.pins[static_cast<size_t>(pin)];
            if (p.buffer.empty()) {
                Fault(inst.Name() + ": HC_GET_PIN_BUFFER for " + inst.PinName(pin) + ", which has no sample buffer");
                return 0;
            }
            return reinterpret_cast<intptr_t>(p.buffer.data());
        }
        case HC_GET_BUFFER_START:
            audio_pin("HC_GET_BUFFER_START");
            return static_cast<intptr_t>(static_cast<uint32_t>(m_config.start_clock + m_block_start));
        case HC_SLEEP:
            ++inst.trace.sleep_requests;
            if (!m_in_process) {
                Fault(inst.Name() + ": HC_SLEEP outside a processing call");
            } else if (m_config.honour_sleep) {
                inst.asleep = true;
            }
            return 0;
        case HC_GET_PIN_COUNT:
            return static_cast<intptr_t>(inst.audio_pins.size());
        case HC_QUEUE_EVENT: {
            if (ptr == nullptr) {
                Fault(inst.Name() + ": HC_QUEUE_EVENT without an event");
                return 0;
            }
            SeEvent event;
            std::memcpy(&event, ptr, sizeof event);
            const uint64_t at = widen(event.time_stamp);
            if (at < m_now) {
                Fault(inst.Name() + ": event queued for sample " + std::to_string(at) + ", before the present " +
                      std::to_string(m_now));
            }
            Enqueue(inst, std::max(at, m_now), event, -1, 0.0, false);
            return 0;
        }
        case HC_PROCESS_CHANGED:
            if (inst.audio->sub_process_ptr == nullptr) {
                Fault(inst.Name() + ": HC_PROCESS_CHANGED with no processing function in the record");
            }
            return 0;
        default:
            Fault(inst.Name() + ": unknown host callback opcode " + std::to_string(opcode));
            return 0;
    }
}

intptr_t ProbeHost::OnGui(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    auto gui_pin = [&](const char* what) -> PinSlot* {
        if (index < 0 || index >= static_cast<int32_t>(inst.pins.size())) {
            Fault(inst.Name() + ": " + what + " names pin " + std::to_string(index) + " of " +
                  std::to_string(inst.pins.size()));
            return nullptr;
        }
        PinSlot& p = inst.pins[static_cast<size_t>(index)];
        if (!p.info->is_gui()) {
            Fault(inst.Name() + ": " + what + " for " + inst.PinName(index) + ", which is no GUI pin");
        }
        return &p;
    };
    switch (opcode) {
        case GH_SET_PIN_TEXT:
            if (PinSlot* p = gui_pin("GH_SET_PIN_TEXT")) {
                p->text = ptr != nullptr ? static_cast<const char*>(ptr) : "";
            }
            return 0;
        case GH_GET_PIN_TEXT:
            if (PinSlot* p = gui_pin("GH_GET_PIN_TEXT")) {
                return reinterpret_cast<intptr_t>(p->text.c_str());
            }
            return reinterpret_cast<intptr_t>("");
        case GH_CREATE_PIN:
            return 0;
        case GH_GET_PIN_VALUE: {
            PinSlot* p = gui_pin("GH_GET_PIN_VALUE");
            if (ptr == nullptr) {
                Fault(inst.Name() + ": GH_GET_PIN_VALUE without a cell");
                return 0;
            }
            const int32_t cell = p != nullptr ? p->gui_cell : 0;
            std::memcpy(ptr, &cell, sizeof cell);
            return 0;
        }
        case GH_SET_PIN_VALUE:
            if (PinSlot* p = gui_pin("GH_SET_PIN_VALUE")) {
                GuiWrite write{index, p->info->datatype == DT_FLOAT, value, opt};
                if (write.is_float) {
                    std::memcpy(&p->gui_cell, &opt, sizeof opt);
                } else {
                    p->gui_cell = value;
                }
                inst.trace.gui_writes.push_back(write);
            }
            return 0;
        case GH_GET_PIN_EXTRA_DATA: {
            PinSlot* p = gui_pin("GH_GET_PIN_EXTRA_DATA");
            const std::u16string extra = p != nullptr ? p->extra : std::u16string();
            if (ptr == nullptr) {
                return static_cast<intptr_t>(extra.size() + 1);
            }
            const size_t capacity = value > 0 ? static_cast<size_t>(value) : 0;
            if (capacity > 0) {
                const size_t n = std::min(extra.size(), capacity - 1);
                std::memcpy(ptr, extra.data(), n * sizeof(char16_t));
                static_cast<char16_t*>(ptr)[n] = 0;
            }
            return 0;
        }
        case GH_SET_CAPTURE:
        case GH_RELEASE_CAPTURE:
        case GH_GET_CAPTURE:
            return 0;
        case GH_SET_IDLE:
            inst.idle_on = index != 0;
            return 0;
        default:
            Fault(inst.Name() + ": unknown GUI host callback opcode " + std::to_string(opcode));
            return 0;
    }
}

}  // namespace sevalidate
