/// @file
/// SEPin: the audio-side object for one pin of a module. It binds the pin's audio-side index to the
/// variable holding its value, keeps the pin's last status, and carries the module's requests for that
/// pin to the host.
///
/// Every call comes from its module's entry points, on the thread the host drives that object from: Init
/// during open, OnStatusUpdate from event delivery, the rest from open, processing or event handlers.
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

    /// The owning module; null until the pin is bound.
    SEModule_base* getModule() const { return m_module; }
    /// The audio-side index of the pin: in OnPlugStateChange, which pin changed.
    int32_t getPlugIndex() const { return m_plug_index; }
    /// The status last received: in OnPlugStateChange, how it changed (ST_ONE_OFF only during that call).
    state_type getStatus() const { return m_status; }
    EPlugDataType getDatatype() const { return m_datatype; }
    /// The variable that holds the pin's value: the bound module member, the pin's own word, or null for a
    /// data type without storage (DT_MIDI).
    void* getVariablePtr() const { return m_variable_ptr; }
    /// Whether the variable is the pin's own word (no module member was bound).
    bool usesOwnStorage() const { return m_variable_ptr == &m_inner; }

    /// Tells the host that this output's status is new_state from sample_clock on.
    void TransmitStatusChange(uint32_t sample_clock, state_type new_state);
    /// Sends a packed MIDI short message from this output at sampleclock (not before the present clock).
    void TransmitMIDI(uint32_t sampleclock, uint32_t message);
    /// Stores the new status and tells the module; called by event delivery for a pin status event. A
    /// one-off change counts as static once the module has seen it.
    void OnStatusUpdate(state_type new_state);
    bool IsConnected();
    /// The sample of this audio pin at the present clock. Costs two host calls: once per status change,
    /// not per sample.
    float getValue();

private:
    void* m_variable_ptr = nullptr;
    SEModule_base* m_module = nullptr;
    int32_t m_plug_index = 0;
    state_type m_status = ST_STOPPED;
    EPlugDataType m_datatype = DT_FSAMPLE;
    /// The pin's own storage when no module member is bound. Pointer-sized: on 64-bit targets it holds a
    /// buffer address.
    intptr_t m_inner = 0;
};
