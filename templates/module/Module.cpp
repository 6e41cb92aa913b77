#include "Module.h"

namespace {

enum : int32_t {
    PN_SIGNAL_IN = 0,
    PN_GAIN = 1,
    PN_RESPONSE = 2,
    PN_SIGNAL_OUT = 3,
    PN_COUNT = 4,
};

// "Response" entries; any other index (a host may send one) counts as Linear.
constexpr int16_t RESPONSE_SQUARED = 1;

// Defaults and ranges in volts. A range text is "max,min,max,min".
const SEPinDescription kPins[PN_COUNT] = {
    {"Signal In", DR_IN, DT_FSAMPLE, "0", "10,-10,10,-10", 0},
    {"Gain", DR_IN, DT_FSAMPLE, "5", "10,0,10,0", 0},
    {"Response", DR_IN, DT_ENUM, "0", "Linear,Squared", 0},
    {"Signal Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
};

}  // namespace

Module::Module(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

bool Module::getPinProperties(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= PN_COUNT) {
        return false;
    }
    // Member<> refuses to compile a member whose type is not the one the host writes for the data type.
    const se_sdk2::PinMember members[PN_COUNT] = {
        se_sdk2::Member<DT_FSAMPLE>(m_in),
        se_sdk2::Member<DT_FSAMPLE>(m_gain),
        se_sdk2::Member<DT_ENUM>(m_response),
        se_sdk2::Member<DT_FSAMPLE>(m_out),
    };
    FillPinProperties(kPins[index], members[index], properties);
    return true;
}

void Module::open() {
    SEModule_base::open();  // creates the pins: getPin works from here on
    m_in_pin = getPin(PN_SIGNAL_IN);
    m_gain_pin = getPin(PN_GAIN);
    m_out_pin = getPin(PN_SIGNAL_OUT);
    m_blocksize = getBlockSize();
    // Status may be reported only from processing and events: the first call does it.
    setSubProcess(&Module::sub_process_start);
}

void Module::OnPlugStateChange(SEPin*) { ChooseSubProcess(); }

void Module::ChooseSubProcess() {
    // ST_ONE_OFF counts as static: the value changed once, at this clock.
    const bool streaming = m_in_pin->getStatus() == ST_STREAMING || m_gain_pin->getStatus() == ST_STREAMING;
    if (streaming) {
        setSubProcess(m_response == RESPONSE_SQUARED ? &Module::sub_process_squared : &Module::sub_process_linear);
        m_out_pin->TransmitStatusChange(SampleClock(), ST_STREAMING);
    } else {
        EnterStatic();
    }
}

void Module::EnterStatic() {
    // The output takes one new value here and keeps it.
    setSubProcess(&Module::sub_process_static);
    m_out_pin->TransmitStatusChange(SampleClock(), ST_ONE_OFF);
    m_sleep_countdown = m_blocksize;
}

float Module::Factor(float gain) const { return m_response == RESPONSE_SQUARED ? gain * gain : gain; }

void Module::sub_process_linear(int32_t buffer_offset, int32_t sample_frames) {
    const float* in = m_in + buffer_offset;
    const float* gain = m_gain + buffer_offset;
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = in[i] * gain[i];
    }
}

void Module::sub_process_squared(int32_t buffer_offset, int32_t sample_frames) {
    const float* in = m_in + buffer_offset;
    const float* gain = m_gain + buffer_offset;
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = in[i] * (gain[i] * gain[i]);
    }
}

inline void Module::WriteStatic(int32_t buffer_offset, int32_t sample_frames) {
    // Static inputs hold one value from the status change on: the first sample stands for all.
    const float value = m_in[buffer_offset] * Factor(m_gain[buffer_offset]);
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = value;
    }
    m_sleep_countdown -= sample_frames;
}

void Module::sub_process_static(int32_t buffer_offset, int32_t sample_frames) {
    WriteStatic(buffer_offset, sample_frames);
    // Asleep, the module writes nothing and the host keeps showing the buffer: it must hold the value
    // throughout, so the request waits until a whole block of it has been written.
    if (m_sleep_countdown <= 0) {
        CallHost(HC_SLEEP);
    }
}

void Module::sub_process_start(int32_t buffer_offset, int32_t sample_frames) {
    // No input has reported a status before the first call (the host delivers events due at a sample
    // before processing it): all hold their defaults or the values the host set, statically.
    EnterStatic();
    WriteStatic(buffer_offset, sample_frames);
}
