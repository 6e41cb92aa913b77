/// @file
/// SEPin: the audio-side object for one pin of a module. It binds the pin's audio-side index to the
/// variable holding its value, keeps the pin's last status, and carries the module's requests for that
/// pin to the host.
#pragma once

#include <cstdint>

#include "abi/all.h"

class SEModule_base;

class SEPin {
public:
    SEPin() = default;
    virtual ~SEPin() = default;

    /// Binds the pin; called by SEModule_base::open only. Without a module member (variable null) the pin
    /// uses its own word: zero for value pins, the host's buffer (HC_GET_PIN_BUFFER) for DT_FSAMPLE.
    void Init(SEModule_base* module, int32_t index, EPlugDataType datatype, void* variable);

    SEModule_base* getModule() { return m_module; }

    /// Tells the host that this output's status is new_state from sample_clock on.
    void TransmitStatusChange(uint32_t sample_clock, state_type new_state);
    /// Sends a packed MIDI short message from this output at sampleclock (not before the present clock).
    void TransmitMIDI(uint32_t sampleclock, uint32_t message);
    /// Stores the new status and tells the module. A one-off change counts as static once the module has
    /// seen it.
    void OnStatusUpdate(state_type new_state);
    bool IsConnected();
    /// The sample of this audio pin at the present clock. Costs two host calls: once per status change,
    /// not per sample.
    float getValue();

    /// Read by modules in OnPlugStateChange to tell which pin changed and how.
    void* m_variable_ptr = nullptr;
    SEModule_base* m_module = nullptr;
    int32_t m_plug_index = 0;
    state_type m_status = ST_STOPPED;
    EPlugDataType m_datatype = DT_FSAMPLE;
    /// The pin's own storage when no module member is bound. Pointer-sized: on 64-bit targets it holds a
    /// buffer address.
    intptr_t m_inner = 0;
};
