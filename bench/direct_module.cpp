/*
 * Drives one plug-in module object straight through its record. LoadPlugin caches libraries by
 * name. The constructor creates the object with Callback as its host entry, gives each float audio
 * pin a buffer and each list pin its default, then sets rate and block size and opens it. Pin
 * events and processing go to whatever function pointers the record holds at the moment of the
 * call. Callback answers the object's host requests from the pin table and counts them, and
 * MD_CLOSE is sent on destruction.
 */
#include "direct_module.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace bench {

std::shared_ptr<sehost::PluginLibrary> LoadPlugin(const char* name) {
    // Shared by every caller for the whole process; operator[] inserts an empty pointer for a new
    // name, so the load below runs only while that entry is still empty.
    static std::map<std::string, std::shared_ptr<sehost::PluginLibrary>> loaded;
    std::shared_ptr<sehost::PluginLibrary>& library = loaded[name];
    if (!library) {
        library = sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/" + name + ".sem");
    }
    return library;
}

DirectModule::DirectModule(std::shared_ptr<sehost::PluginLibrary> library, int module_index, float sample_rate,
                           int32_t block_size)
    : m_library(std::move(library)), m_block_size(block_size) {
    const sehost::ModuleInfo& info = m_library->module(module_index);
    // The last argument is this object; Callback recovers it through the record's host_ptr, so the
    // DirectModule must stay at this address while the module can call back.
    void* record = m_library->make_module()(module_index, SE_KIND_AUDIO, &DirectModule::Callback, this);
    if (record == nullptr) {
        throw sehost::HostError("makeModule answered null for " + info.name);
    }
    m_record = static_cast<SEMod_struct_base2*>(record);

    m_pins.resize(info.pins.size());
    for (size_t i = 0; i < info.pins.size(); ++i) {
        Pin& pin = m_pins[i];
        pin.info = &info.pins[i];
        SEPinProperties properties;
        // Zeroed first so any field the module leaves unset reads as null; variable_address is the
        // member the host writes the pin's value into.
        std::memset(&properties, 0, sizeof properties);
        m_record->dispatcher_ptr(m_record, MD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0, &properties, 0.0f);
        pin.member = properties.variable_address;
        // Counts every pin with an audio index, float or not; Callback answers HC_GET_PIN_COUNT
        // with this total.
        if (pin.info->audio_index >= 0) {
            ++m_audio_pins;
        }
        // Each float audio pin gets a zeroed buffer of block_size floats, and the module's member
        // is pointed at it by copying the pointer's bytes, all before open runs.
        if (pin.info->datatype == DT_FSAMPLE && pin.info->audio_index >= 0) {
            pin.samples.assign(static_cast<size_t>(block_size), 0.0f);
            if (pin.member != nullptr) {
                float* address = pin.samples.data();
                std::memcpy(pin.member, &address, sizeof address);
            }
        } else if (pin.info->datatype == DT_ENUM && pin.member != nullptr) {
            // A list pin starts at its described default, parsed with atoi and narrowed to
            // int16_t: a default of "3" stores 3, and no default stores 0.
            const int16_t value =
                pin.info->default_value ? static_cast<int16_t>(std::atoi(pin.info->default_value->c_str())) : 0;
            std::memcpy(pin.member, &value, sizeof value);
        }
    }
    // Rate and block size go in before MD_OPEN, so open sees the final settings and the buffers
    // installed above.
    m_record->dispatcher_ptr(m_record, MD_SET_SAMPLERATE, 0, 0, nullptr, sample_rate);
    m_record->dispatcher_ptr(m_record, MD_SET_BLOCKSIZE, 0, block_size, nullptr, 0.0f);
    m_record->dispatcher_ptr(m_record, MD_OPEN, 0, 0, nullptr, 0.0f);
}

DirectModule::~DirectModule() { m_record->dispatcher_ptr(m_record, MD_CLOSE, 0, 0, nullptr, 0.0f); }

void DirectModule::Announce(const std::vector<int>& streaming_pins) {
    for (size_t i = 0; i < m_pins.size(); ++i) {
        const sehost::PinInfo& info = *m_pins[i].info;
        // Only audio-indexed inputs are announced; outputs and MIDI inputs are skipped.
        if (info.audio_index < 0 || info.is_output() || info.datatype == DT_MIDI) {
            continue;
        }
        bool streaming = false;
        // Linear scan of the list: with streaming_pins {2}, pin 2 gets ST_STREAMING and every
        // other announced input gets ST_ONE_OFF.
        for (int pin : streaming_pins) {
            streaming = streaming || pin == static_cast<int>(i);
        }
        Status(static_cast<int>(i), streaming ? ST_STREAMING : ST_ONE_OFF);
    }
}

// at() throws std::out_of_range for an index outside the pin table; a pin that is not a float
// audio pin has an empty vector and so no block buffer.
float* DirectModule::buffer(int pin) { return m_pins.at(static_cast<size_t>(pin)).samples.data(); }

void DirectModule::Bind(int pin, float* samples) {
    // Only the module's member changes; the pin's own samples vector stays as it was.
    std::memcpy(m_pins.at(static_cast<size_t>(pin)).member, &samples, sizeof samples);
}

void DirectModule::SetList(int pin, int16_t value) {
    std::memcpy(m_pins.at(static_cast<size_t>(pin)).member, &value, sizeof value);
    Status(pin, ST_ONE_OFF);
}

int32_t DirectModule::AudioIndex(int pin) const { return m_pins.at(static_cast<size_t>(pin)).info->audio_index; }

SeEvent DirectModule::StatusEvent(int pin, state_type state) const {
    // Stamped at clock 0; the pin's audio index, not its description index, travels in the pointer
    // field.
    return SeEvent(0, EV_PIN_STATUS, state, 0, reinterpret_cast<void*>(static_cast<intptr_t>(AudioIndex(pin))));
}

SeEvent DirectModule::MidiEvent(int pin, uint32_t message) const {
    // The message goes in the first integer field and the pin's audio index in the second.
    return SeEvent(0, EV_MIDI, static_cast<int32_t>(message), AudioIndex(pin), nullptr);
}

void DirectModule::Status(int pin, state_type state) {
    SeEvent event = StatusEvent(pin, state);
    event_entry()(object(), &event);
}

void DirectModule::Midi(int pin, uint32_t message) {
    SeEvent event = MidiEvent(pin, message);
    event_entry()(object(), &event);
}

void DirectModule::Process(int32_t buffer_offset, int32_t sample_frames) {
    // function() and object() are read again on each call, so a processing function the module
    // installed since the last call is the one that runs.
    function()(object(), buffer_offset, sample_frames);
}

intptr_t SE_CDECL DirectModule::Callback(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t, void*,
                                         float) {
    auto* self = static_cast<DirectModule*>(effect->host_ptr);
    // Counted before the switch, so host_calls includes every opcode, known or not.
    ++self->m_counts.host_calls;
    switch (opcode) {
        case HC_GET_PIN_COUNT:
            return self->m_audio_pins;
        // The clock never moves, so both positions answer 0.
        case HC_GET_SAMPLE_CLOCK:
        case HC_GET_BUFFER_START:
            return 0;
        case HC_GET_PIN_BUFFER:
            // Searches by audio index and skips pins without their own buffer; a miss answers 0.
            for (Pin& pin : self->m_pins) {
                if (pin.info->audio_index == index && !pin.samples.empty()) {
                    return reinterpret_cast<intptr_t>(pin.samples.data());
                }
            }
            return 0;
        case HC_SLEEP:
            ++self->m_counts.sleeps;
            return 0;
        case HC_SET_PIN_STATUS:
            ++self->m_counts.status_reports;
            return 0;
        case HC_SEND_MIDI:
            ++self->m_counts.midi_sent;
            return 0;
        default:
            return 0;
    }
}

}  // namespace bench
