/*
 * Each SEPin is the audio side's handle on one pin, set up by SEModule_base::open through Init and
 * then used for status changes, MIDI output and sample reads. The pin keeps only its index, data
 * type, status and the address of its value, and reaches the host through its module's CallHost.
 */
#include <se_sdk2/SEPin.h>

#include <cstring>

#include <se_sdk2/SEModule_base.h>

namespace {
constexpr const char* kSource = "se_sdk2/SEPin";
}

void SEPin::Init(SEModule_base* module, int32_t index, EPlugDataType datatype, void* variable) {
    m_module = module;
    m_plug_index = index;
    m_datatype = datatype;
    m_variable_ptr = variable;
    m_status = ST_STOPPED;
    // A bound module member holds the value, so m_inner is zeroed and left unused.
    if (variable != nullptr) {
        m_inner = 0;
        return;
    }
    switch (datatype) {
        case DT_ENUM: {
            const int16_t zero = 0;
            std::memcpy(&m_inner, &zero, sizeof zero);
            break;
        }
        case DT_BOOL:
            reinterpret_cast<unsigned char*>(&m_inner)[0] = 0;
            break;
        case DT_FSAMPLE:
            // For a sample pin without a member, m_inner holds the buffer address the host
            // reports, and m_variable_ptr then points at that address.
            m_inner = m_module->CallHost(HC_GET_PIN_BUFFER, index);
            break;
        case DT_FLOAT:
        case DT_INT:
            m_inner = 0;
            break;
        default:
            // Leaves m_variable_ptr null, so such a pin has no value to read.
            return;  // no storage: MIDI and the host's other types
    }
    m_variable_ptr = &m_inner;
}

void SEPin::TransmitStatusChange(uint32_t sample_clock, state_type new_state) {
    // The sample clock travels in the pointer argument and the new state in value.
    m_module->CallHost(HC_SET_PIN_STATUS, m_plug_index, new_state,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(sample_clock)));
}

void SEPin::TransmitMIDI(uint32_t sampleclock, uint32_t message) {
    SE_CHECK(sampleclock >= m_module->SampleClock(), "sampleclock >= m_module->SampleClock()", kSource);
    m_module->CallHost(HC_SEND_MIDI, m_plug_index, static_cast<int32_t>(message),
                       reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)));
}

void SEPin::OnStatusUpdate(state_type new_state) {
    m_status = new_state;
    m_module->OnPlugStateChange(this);
    if (new_state == ST_ONE_OFF) {
        // A one-off state is seen only during the OnPlugStateChange call; afterwards the pin reads
        // as stopped.
        m_status = ST_STOPPED;
    }
}

bool SEPin::IsConnected() { return m_module->CallHost(HC_IS_PIN_CONNECTED, m_plug_index) != 0; }

float SEPin::getValue() {
    SE_CHECK(m_datatype == DT_FSAMPLE, "m_datatype == DT_FSAMPLE", kSource);
    const uint32_t start = static_cast<uint32_t>(m_module->CallHost(HC_GET_BUFFER_START, m_plug_index));
    const uint32_t now = m_module->SampleClock();
    const float* buffer = *static_cast<float* const*>(m_variable_ptr);
    // Indexes the block by the distance from its first sample; with start 1000 and now 1003 this
    // reads buffer[3].
    return buffer[now - start];
}
