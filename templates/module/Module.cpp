#include "Module.h"

#include <se_sdk2/dsp.h>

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

// "Gain" as a factor: 0 to 1 (10 V). NaN, infinities and values beyond the range, which a faulty host or
// a careless patch may send, count as the nearest end (NaN as 0): the output stays finite.
inline float GainFactor(float gain) { return se_sdk2::dsp::ClampFinite(gain, 0.0f, 1.0f, 0.0f); }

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
    m_out_pin = getPin(PN_SIGNAL_OUT);
    // The output is a function of every input at the same sample: it streams while one of them
    // streams, and takes one new value when one of them changes once.
    m_status.Follows(m_out_pin);
    ChooseSubProcess();
}

void Module::OnPlugStateChange(SEPin* pin) {
    m_status.InputChanged(pin);  // reports the output's new status
    ChooseSubProcess();
}

void Module::ChooseSubProcess() {
    if (m_status.Streaming(m_out_pin)) {
        setSubProcess(m_response == RESPONSE_SQUARED ? &Module::sub_process_squared : &Module::sub_process_linear);
    } else {
        setSubProcess(&Module::sub_process_static);
    }
}

float Module::Factor(float gain) const {
    const float g = GainFactor(gain);
    return m_response == RESPONSE_SQUARED ? g * g : g;
}

void Module::sub_process_linear(int32_t buffer_offset, int32_t sample_frames) {
    const float* in = m_in + buffer_offset;
    const float* gain = m_gain + buffer_offset;
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = in[i] * GainFactor(gain[i]);
    }
    m_status.Processed(sample_frames);
}

void Module::sub_process_squared(int32_t buffer_offset, int32_t sample_frames) {
    const float* in = m_in + buffer_offset;
    const float* gain = m_gain + buffer_offset;
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        const float g = GainFactor(gain[i]);
        out[i] = in[i] * (g * g);
    }
    m_status.Processed(sample_frames);
}

void Module::sub_process_static(int32_t buffer_offset, int32_t sample_frames) {
    // Static inputs hold one value from the status change on: the first sample stands for all.
    const float value = m_in[buffer_offset] * Factor(m_gain[buffer_offset]);
    float* out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = value;
    }
    // Once a whole block of the value is written, this asks the host to let the module sleep.
    m_status.Processed(sample_frames);
}
