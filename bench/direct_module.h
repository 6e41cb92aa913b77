// One audio-side module object driven through its record alone, for timing a processing function or
// an event entry without the reference host around it. The host callback answers what open and
// processing ask (pin count, sample clock, buffer start) and counts the rest (sleep requests, status
// reports, MIDI sent) without recording anything, so a timed loop pays only for the plug-in's own work.
//
// Pins are addressed by description index. Every audio pin gets a buffer of block_size floats owned
// here; list pins take their default. Nothing moves the sample clock: every call and event happens at
// clock 0, which keeps the framework's contract checks (event stamp equals the clock) satisfied.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sehost/host.h"
#include <se_sdk2/abi/all.h>

namespace bench {

// The plug-in file `<SE_PLUGIN_DIR>/<name>.sem`, loaded once per process.
std::shared_ptr<sehost::PluginLibrary> LoadPlugin(const char* name);

class DirectModule {
public:
    struct Counts {
        uint64_t sleeps = 0;          // HC_SLEEP
        uint64_t status_reports = 0;  // HC_SET_PIN_STATUS
        uint64_t midi_sent = 0;       // HC_SEND_MIDI
        uint64_t host_calls = 0;      // every callback, these included
    };

    // Creates module `module_index` of `library` and opens it at this sample rate (Hz) and block size
    // (samples). No status event is delivered yet: set the pins, then call Announce.
    DirectModule(std::shared_ptr<sehost::PluginLibrary> library, int module_index, float sample_rate,
                 int32_t block_size);
    ~DirectModule();  // MD_CLOSE
    DirectModule(const DirectModule&) = delete;
    DirectModule& operator=(const DirectModule&) = delete;

    // The first status event of every input, in pin order, as a host does after open: ST_STREAMING for
    // the audio inputs marked streaming, ST_ONE_OFF for the rest.
    void Announce(const std::vector<int>& streaming_pins = {});

    // The block buffer of an audio pin (block_size floats).
    float* buffer(int pin);
    // Points an audio pin at another buffer of block_size floats (an upstream module's output): a wire.
    void Bind(int pin, float* samples);
    // Stores a list value in the pin's member and delivers its ST_ONE_OFF status event.
    void SetList(int pin, int16_t value);
    // Delivers a status event for an input pin (an audio pin's buffer holds the value).
    void Status(int pin, state_type state);
    // Delivers a MIDI message to a MIDI input pin.
    void Midi(int pin, uint32_t message);

    // Calls the installed processing function once.
    void Process(int32_t buffer_offset, int32_t sample_frames);

    // For hot loops: the function installed now and the object to call it with. A function that
    // settles or sleeps may install another one; read it again after such a call.
    SEProcessFn function() const { return reinterpret_cast<SEProcessFn>(m_record->sub_process_ptr); }
    void* object() const { return m_record->object; }
    SEMod_struct_base2* record() const { return m_record; }
    SEEventFn event_entry() const { return reinterpret_cast<SEEventFn>(m_record->event_handler_ptr); }
    // The event that Status would deliver, for calling event_entry() in a loop.
    SeEvent StatusEvent(int pin, state_type state) const;
    SeEvent MidiEvent(int pin, uint32_t message) const;

    const Counts& counts() const { return m_counts; }
    int32_t block_size() const { return m_block_size; }
    // The callback the object calls, for timing a bare host call.
    static intptr_t SE_CDECL Callback(SEMod_struct_base2* effect, int32_t opcode, int32_t index, int32_t value,
                                      void* ptr, float opt);

private:
    struct Pin {
        const sehost::PinInfo* info = nullptr;
        void* member = nullptr;      // variable_address
        std::vector<float> samples;  // audio pins
    };

    int32_t AudioIndex(int pin) const;

    std::shared_ptr<sehost::PluginLibrary> m_library;
    SEMod_struct_base2* m_record = nullptr;
    int32_t m_block_size = 0;
    int32_t m_audio_pins = 0;
    std::vector<Pin> m_pins;
    Counts m_counts;
};

}  // namespace bench
