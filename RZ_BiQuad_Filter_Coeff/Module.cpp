#include "Module.h"

#include "FrequencyTables.h"
#include "Pins.h"

namespace {

// "Output to RZ_Filter_Engine?" is declared with this direction value, which the host interprets and
// the framework passes through; the module reads the pin like a list input.
constexpr int32_t kDirectionEngineLink = 3;

// Entry values of the list pins that the module tests.
constexpr int16_t TYPE_OFF = 0;
constexpr int16_t TYPE_BYPASS = 1;
constexpr int16_t TYPE_FIRST_DESIGN = 2;  // "LPF A"; the designs run to "Allpass", 17
constexpr int16_t QUALITY_REALTIME = 0;
constexpr int16_t FREQ_MODE_OCT = 0;
constexpr int16_t FREQ_MODE_KHZ = 1;
constexpr int16_t TO_ENGINE_YES = 0;
constexpr int16_t BALANCING_MANUAL = 0;
constexpr int16_t FUNCTION_OFF = 0;
constexpr int16_t FUNCTION_BYPASS = 1;
constexpr int16_t FUNCTION_IIR = 2;

const SEPinDescription kPins[biquad_pins::kPinCount] = {
    {"Pitch/Freq", DR_IN, DT_FSAMPLE, nullptr, nullptr},
    {"Res/Q 0:10", DR_IN, DT_FSAMPLE, nullptr, nullptr},
    {"Gain 0:10", DR_IN, DT_FSAMPLE, nullptr, nullptr},
    {"Filter Type", DR_IN, DT_ENUM, "0",
     "Off,Bypass,LPF A,LPF B,LPF C,LPF D,LPF E,HPF A,HPF B,HPF C,HPF D,HPF E,BPF,BPF Peak,Notch,Notch 2,"
     "Parametric,Allpass"},
    {"Quality", DR_IN, DT_ENUM, "0", "Realtime,Economy"},
    {"Active", DR_IN, DT_ENUM, "1", "OFF,ON"},
    {"(*) a0", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"a1", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"a2", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"b1", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"b2", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"Filter Function", DR_OUT, DT_ENUM, "0", "Off,Bypass,IIR(all),IIR(a0:a1:b1)"},
    {"Pitch/Freq Mode", DR_IN, DT_ENUM, "0", "Oct,Khz,Hz"},
    {"Output to RZ_Filter_Engine?", kDirectionEngineLink, DT_ENUM, "0", "Yes,No"},
    {"Cascade", DR_IN, DT_ENUM, "0", "1,2,3,4,5,6,7,8"},
    {"Res Balancing", DR_IN, DT_ENUM, "0", "Manual,Auto"},
};

}  // namespace

Module::Module(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

bool Module::getPinProperties(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= biquad_pins::kPinCount) {
        return false;
    }
    using se_sdk2::Member;
    const se_sdk2::PinMember members[biquad_pins::kPinCount] = {
        Member<DT_FSAMPLE>(m_pitch),      Member<DT_FSAMPLE>(m_res),    Member<DT_FSAMPLE>(m_gain),
        Member<DT_ENUM>(m_filter_type),   Member<DT_ENUM>(m_quality),   Member<DT_ENUM>(m_active),
        Member<DT_FSAMPLE>(m_a0),         Member<DT_FSAMPLE>(m_a1),     Member<DT_FSAMPLE>(m_a2),
        Member<DT_FSAMPLE>(m_b1),         Member<DT_FSAMPLE>(m_b2),     Member<DT_ENUM>(m_filter_function),
        Member<DT_ENUM>(m_freq_mode),     Member<DT_ENUM>(m_to_engine), Member<DT_ENUM>(m_cascade),
        Member<DT_ENUM>(m_res_balancing),
    };
    FillPinProperties(kPins[index], members[index], properties);
    return true;
}

void Module::open() {
    SEModule_base::open();
    m_blocksize = getBlockSize();
    PrepareForSampleRate(getSampleRate());
    for (int32_t k = 0; k < 5; ++k) {
        m_coeff_pins[k] = getPin(biquad_pins::kA0 + k);
    }
    m_function_pin = getPin(biquad_pins::kFilterFunction);
    // No processing function yet: process_idle runs until the first status change chooses one.
}

void Module::OnPlugStateChange(SEPin* pin) {
    const bool streaming = pin->getStatus() == ST_STREAMING;
    switch (pin->getPlugIndex()) {
        case biquad_pins::kPitch:
            m_pitch_streaming = streaming;
            break;
        case biquad_pins::kRes:
            m_res_streaming = streaming;
            break;
        case biquad_pins::kGain:
            m_gain_streaming = streaming;
            break;
        case biquad_pins::kFilterType:
            SelectFilter();
            break;
        case biquad_pins::kActive:
            m_active_state = m_active != 0;
            if (!m_active_state) {
                Deactivate();
            } else {
                SelectFilter();
            }
            break;
        case biquad_pins::kFreqMode:
            m_freq_scale = m_freq_mode == FREQ_MODE_KHZ ? s_khz_scale : s_hz_scale;
            SelectFilter();
            break;
        case biquad_pins::kCascade:
        case biquad_pins::kResBalancing:
            UpdateResonanceBalance();
            break;
        default:  // "Quality", the outputs and the engine link change nothing before the tail
            break;
    }

    // Tail, after every status change: quality, output status and the sleep countdown.
    const bool economy = m_quality != QUALITY_REALTIME;
    m_fill_block = !(economy && m_to_engine == TO_ENGINE_YES);
    state_type output_state = ST_ONE_OFF;
    if (m_active_state && m_filter_function > FUNCTION_BYPASS) {
        m_per_sample = m_pitch_streaming || m_res_streaming || m_gain_streaming;
        if (m_per_sample) {
            output_state = ST_STREAMING;
        }
        // Economy computes once per call, but the outputs still change when an input streams.
        if (economy) {
            m_per_sample = false;
        }
        TransmitCoefficientStatus(output_state);
    }
    m_sleep_armed = output_state != ST_STREAMING;
    m_sleep_countdown = m_blocksize;
}

void Module::SelectFilter() {
    if (!m_active_state) {
        return;
    }
    if (m_filter_type == TYPE_OFF) {
        m_filter_function = FUNCTION_OFF;
        setSubProcess(&Module::sub_process_off);
        TransmitCoefficientStatus(ST_ONE_OFF);
    } else if (m_filter_type == TYPE_BYPASS) {
        setSubProcess(&Module::sub_process_bypass);
        m_filter_function = FUNCTION_BYPASS;
        TransmitCoefficientStatus(ST_ONE_OFF);
    } else if (m_filter_type >= TYPE_FIRST_DESIGN && m_filter_type < TYPE_FIRST_DESIGN + kDesignCount) {
        setSubProcess(
            DesignFunction(static_cast<int16_t>(m_filter_type - TYPE_FIRST_DESIGN), m_freq_mode == FREQ_MODE_OCT));
        m_filter_function = FUNCTION_IIR;
    }
    // An unknown type keeps the installed function; the function pin is reported all the same.
    TransmitFunctionStatus(ST_ONE_OFF);
}

void Module::Deactivate() {
    setSubProcess(&Module::sub_process_off);
    m_filter_function = FUNCTION_OFF;
    TransmitFunctionStatus(ST_ONE_OFF);
    TransmitCoefficientStatus(ST_ONE_OFF);
}

void Module::TransmitCoefficientStatus(state_type state) {
    for (SEPin* pin : m_coeff_pins) {
        pin->TransmitStatusChange(SampleClock(), state);
    }
}

void Module::TransmitFunctionStatus(state_type state) { m_function_pin->TransmitStatusChange(SampleClock(), state); }

void Module::UpdateResonanceBalance() {
    // With Auto balancing, more cascaded stages take more off the resonance input: n = stages + 2.
    if (m_cascade > 0 && m_res_balancing != BALANCING_MANUAL) {
        const int32_t n = m_cascade + 3;
        const float x = static_cast<float>(1.0 - 1.0 / (0.35 * n));
        m_res_balance = static_cast<float>(1.0 - static_cast<double>(x) * x);
    } else {
        m_res_balance = 1.0f;
    }
}

void Module::SleepCountdownStep(int32_t sample_frames) {
    // Not lowered past zero: a host that keeps calling after the request must not wrap the count.
    if (m_sleep_countdown > 0) {
        m_sleep_countdown -= sample_frames;
    }
    if (m_sleep_countdown <= 0) {
        CallHost(HC_SLEEP);
    }
}

void Module::FillConstant(int32_t buffer_offset, int32_t sample_frames, float a0) {
    const int32_t end = buffer_offset + sample_frames;
    for (int32_t i = buffer_offset; i < end; ++i) {
        m_a0[i] = a0;
        m_a1[i] = 0.0f;
        m_a2[i] = 0.0f;
        m_b1[i] = 0.0f;
        m_b2[i] = 0.0f;
    }
}

void SE_CDECL Module::sub_process_off(int32_t buffer_offset, int32_t sample_frames) {
    SleepCountdownStep(sample_frames);
    FillConstant(buffer_offset, sample_frames, 0.0f);
}

void SE_CDECL Module::sub_process_bypass(int32_t buffer_offset, int32_t sample_frames) {
    SleepCountdownStep(sample_frames);
    FillConstant(buffer_offset, sample_frames, 1.0f);
}
