#include "Module.h"

#include <cmath>
#include <cstring>

#include "Pins.h"
float Module::s_sample_rate = 44100.0f;
float Module::s_ms_scale = 441.0f;

namespace {

// Entry values of the list pins that the module tests.
constexpr int16_t GLIDE_NON_LINEAR = 0;
constexpr int16_t GLIDE_LINEAR = 1;
constexpr int16_t LINEAR_TIME = 1;
constexpr int16_t OUTPUT_RECTIFIED = 1;  // "+/+"; every other value is "+/-"
constexpr int16_t RESET_ON_CHANGE = 0;
constexpr int16_t RESET_ON_ACTIVE = 1;
constexpr int16_t RESET_ON_GATE = 2;
constexpr int16_t OFF_HOLD = 1;  // every other value is Bypass

// Host-interpreted flag carried by "Glide Active".
constexpr int32_t kGlideActiveFlags = 0x4000;

// Time pins: 5000 V at the top of the range reads as 5000 ms (ms = 10 × sample value = volts).
const SEPinDescription kPins[glide_pins::kPinCount] = {
    {"Input", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Glide Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Rise (ms)", DR_IN, DT_FSAMPLE, "1", "5000,0,5000,0", 0},
    {"Fall (ms)", DR_IN, DT_FSAMPLE, "10.0", "5000,0,5000,0", 0},
    {"Glide System", DR_IN, DT_ENUM, "1", "Non-Linear,Linear", 0},
    {"Linear Mode", DR_IN, DT_ENUM, "1", "Rate,Time", 0},
    {"Output Mode", DR_IN, DT_ENUM, "0", "+/-,+/+", 0},
    {"Glide Active", DR_IN, DT_ENUM, "1", "OFF,ON", kGlideActiveFlags},
    {"Reset Level Mode", DR_IN, DT_ENUM, "0", "Reset Change,Active(On),Midi_to_Cv:Gate,OFF", 0},
    {"Reset Level", DR_IN, DT_FSAMPLE, "0", "10,0,10,0", 0},
    {"Midi_to_Cv:Gate (Reset)", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Glide OFF Output Mode", DR_IN, DT_ENUM, "0", "Bypass,Hold", 0},
};

// The output counts as arrived within this distance of a static target.
constexpr double kSettleDistance = 0.00001;
// (y - kFlushOffset) + kFlushOffset rounds magnitudes below about 1e-21 to zero, so that a decaying
// exponential tail never reaches the output as denormals.
constexpr double kFlushOffset = 0.00001;
// Keeps a zero time from dividing by zero in the linear steps.
constexpr double kLinearTimeGuard = 0.0000001;
// Linear Rate moves this far (1 V) per set time.
constexpr double kLinearRateDistance = 0.1;
// Shortest time the exponential curve uses, in time-pin sample units (0.001 ms).
constexpr float kNonLinearMinTime = 0.0001f;

// Samples in the time set by a time pin's sample value, for the linear steps. Negative and
// not-a-number times count as zero: a time pin driven by a signal must not turn the step negative,
// infinite or NaN.
double LinearSamples(float time_value) {
    return time_value > 0.0f ? static_cast<double>(time_value) * Module::s_ms_scale : 0.0;
}

// Per-sample coefficient of the exponential curve: exp(-4 / N) for a time of N samples, so that after
// the set time e^-4 (1.8 %) of the distance remains. NaN fails the comparison and takes the floor.
float NonLinearCoefficient(float time_value) {
    const float time = time_value >= kNonLinearMinTime ? time_value : kNonLinearMinTime;
    return static_cast<float>(std::exp(-400.0 / (static_cast<double>(Module::s_sample_rate) * time)));
}

// Hold compares values as the output carries them, bit for bit: a NaN held value is unchanged (NaN never
// equals itself, which would report a change every call and never let the module sleep), and a change of
// sign of zero is a change of the output.
bool SameBits(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The input as the glide sees it: signed ("+/-") or its magnitude ("+/+").
struct SignedInput {
    static float Read(float x) { return x; }
};
struct RectifiedInput {
    static float Read(float x) { return std::fabs(x); }
};

}  // namespace

Module::Module(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

bool Module::getPinProperties(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= glide_pins::kPinCount) {
        return false;
    }
    using se_sdk2::Member;
    const se_sdk2::PinMember members[glide_pins::kPinCount] = {
        Member<DT_FSAMPLE>(m_in),          Member<DT_FSAMPLE>(m_out),       Member<DT_FSAMPLE>(m_rise),
        Member<DT_FSAMPLE>(m_fall),        Member<DT_ENUM>(m_glide_system), Member<DT_ENUM>(m_linear_mode),
        Member<DT_ENUM>(m_output_mode),    Member<DT_ENUM>(m_glide_active), Member<DT_ENUM>(m_reset_mode),
        Member<DT_FSAMPLE>(m_reset_level), Member<DT_FSAMPLE>(m_gate),      Member<DT_ENUM>(m_off_mode),
    };
    FillPinProperties(kPins[index], members[index], properties);
    return true;
}

void Module::open() {
    SEModule_base::open();
    m_out_pin = getPin(glide_pins::kGlideOut);
    m_reset_level_pin = getPin(glide_pins::kResetLevel);
    m_blocksize = getBlockSize();

    m_current = 0.0f;
    m_rise_step = 0.0f;
    m_fall_step = 0.0f;
    m_recalc = StepRecalc::UP_TO_DATE;
    m_rise_streaming = false;
    m_fall_streaming = false;
    m_hold = kHoldNotTaken;
    m_prev_active = 0;
    m_sleep_armed = false;
    m_sleep_countdown = 0;
    m_input_state = ST_STOPPED;
    m_target = 0.0f;
    m_target_abs = 0.0f;

    setSubProcess(&Module::sub_process_bypass);

    s_sample_rate = getSampleRate();
    s_ms_scale = 0.01f * s_sample_rate;
}

// --- Status changes ---------------------------------------------------------------------------------

void Module::Transmit(state_type state) { m_out_pin->TransmitStatusChange(SampleClock(), state); }

// After a change of "Input" or "Output Mode": glide on, the output moves; Bypass reports what the
// input does and arms the sleep countdown when that is static; Hold keeps its own report.
void Module::OutputStatusStep() {
    if (GlideOn()) {
        Transmit(ST_STREAMING);
        return;
    }
    if (m_off_mode == OFF_HOLD) {
        return;
    }
    m_sleep_countdown = m_blocksize;
    if (m_input_state == ST_STREAMING) {
        Transmit(ST_STREAMING);
        m_sleep_armed = false;
    } else {
        Transmit(ST_ONE_OFF);
        m_sleep_armed = true;
    }
}

// The output jumps to "Reset Level" (its magnitude in "+/+") and glides on from there.
void Module::Reset() {
    const float level = m_reset_level_pin->getValue();
    m_current = m_output_mode == OUTPUT_RECTIFIED ? std::fabs(level) : level;
}

// Answers 1 when the switch-on reset ran, so that the steps are recomputed from the new distance.
int Module::GlideActiveSteps() {
    int changed = 0;
    // While Hold runs, the output shows m_hold, and a reset since its last call is still Hold's to report;
    // taking m_current over here would change the output unreported. From any other function the output
    // was m_current already.
    if (getSubProcess() != static_cast<process_function_ptr>(&Module::sub_process_hold)) {
        m_hold = m_current;
    }
    if (GlideOn() && m_reset_mode == RESET_ON_ACTIVE && m_prev_active == 0) {
        Reset();
        changed = 1;
    }
    m_prev_active = m_glide_active;
    if (GlideOn()) {
        m_hold = kHoldNotTaken;
        Transmit(ST_STREAMING);
    } else if (m_off_mode == OFF_HOLD) {
        // Hold reports the output itself, once m_hold and m_current part.
        setSubProcess(&Module::sub_process_hold);
        m_sleep_countdown = m_blocksize;
    } else {
        Transmit(m_input_state);
        m_hold = kHoldNotTaken;
        m_sleep_armed = m_input_state != ST_STREAMING;
        setSubProcess(&Module::sub_process_bypass);
        m_sleep_countdown = m_blocksize;
    }
    return changed;
}

void Module::OnPlugStateChange(SEPin* pin) {
    const state_type status = pin->getStatus();
    int changed = 0;
    switch (pin->getPlugIndex()) {
        case glide_pins::kInput:
            m_input_state = status;
            m_target = pin->getValue();
            m_target_abs = std::fabs(m_target);
            OutputStatusStep();
            // Linear Time steps depend on the distance; exponential coefficients do not.
            if (m_glide_system != GLIDE_NON_LINEAR) {
                ++changed;
            }
            break;
        case glide_pins::kRise:
            m_rise_streaming = status == ST_STREAMING;
            ++changed;
            break;
        case glide_pins::kFall:
            m_fall_streaming = status == ST_STREAMING;
            ++changed;
            break;
        case glide_pins::kGlideSystem:
        case glide_pins::kLinearMode:
            ++changed;
            break;
        case glide_pins::kOutputMode:
            OutputStatusStep();
            ++changed;
            break;
        case glide_pins::kGlideActive:
            changed += GlideActiveSteps();
            break;
        case glide_pins::kResetLevel:
            if (m_reset_mode == RESET_ON_CHANGE) {
                Reset();
                ++changed;
            }
            if (GlideOn()) {
                Transmit(ST_STREAMING);
            }
            break;
        case glide_pins::kGate:
            // A gate of 0 or below, or NaN, triggers nothing.
            if (m_reset_mode == RESET_ON_GATE && pin->getValue() > 0.0f) {
                Reset();
                ++changed;
                if (GlideOn()) {
                    Transmit(ST_STREAMING);
                }
            }
            break;
        case glide_pins::kOffMode:
            if (!GlideOn() && m_off_mode != OFF_HOLD) {
                Transmit(m_input_state);
                // Bypass passes the input on, so it may sleep only while that is static (Hold may have
                // left the countdown armed under a streaming input).
                m_sleep_armed = m_input_state != ST_STREAMING;
            }
            if (!GlideOn() && getSubProcess() != static_cast<process_function_ptr>(&Module::sub_process_hold)) {
                // Hold entered from Bypass takes m_current anew and reports it from its first call: a value
                // left from an earlier Hold may equal m_current by chance while Bypass showed the input.
                m_hold = kHoldNotTaken;
            }
            m_sleep_countdown = m_blocksize;
            break;
        default:  // "Glide Out", "Reset Level Mode"
            break;
    }
    if (changed != 0) {
        m_recalc = m_rise_streaming || m_fall_streaming ? StepRecalc::EVERY_CALL : StepRecalc::NEXT_CALL;
    }
    ChooseSubProcess();
}

void Module::ChooseSubProcess() {
    if (!GlideOn()) {
        setSubProcess(m_off_mode == OFF_HOLD ? &Module::sub_process_hold : &Module::sub_process_bypass);
        return;
    }
    const bool rectified = m_output_mode == OUTPUT_RECTIFIED;
    switch (m_glide_system) {
        case GLIDE_NON_LINEAR:
            setSubProcess(rectified ? &Module::sub_process_nonlinear_abs : &Module::sub_process_nonlinear);
            break;
        case GLIDE_LINEAR:
            setSubProcess(rectified ? &Module::sub_process_linear_abs : &Module::sub_process_linear);
            break;
        default:  // an unknown curve keeps whatever runs now
            break;
    }
}

// --- Glide arithmetic -------------------------------------------------------------------------------
// y is carried in double within a call and stored in m_current as a float between calls.

void Module::RecalcNonLinearSteps(int32_t buffer_offset) {
    if (m_recalc != StepRecalc::EVERY_CALL) {
        m_recalc = StepRecalc::UP_TO_DATE;
    }
    m_rise_step = NonLinearCoefficient(m_rise[buffer_offset]);
    m_fall_step = NonLinearCoefficient(m_fall[buffer_offset]);
}

void Module::RecalcLinearSteps(int32_t buffer_offset, float target) {
    if (m_recalc != StepRecalc::EVERY_CALL) {
        m_recalc = StepRecalc::UP_TO_DATE;
    }
    const double rise_samples = LinearSamples(m_rise[buffer_offset]);
    const double fall_samples = LinearSamples(m_fall[buffer_offset]);
    if (m_linear_mode == LINEAR_TIME && m_input_state != ST_STREAMING) {
        // Covers the present distance in about the set time, whatever its size.
        const double distance = std::fabs(static_cast<double>(target) - m_current);
        m_rise_step = static_cast<float>(distance / (rise_samples + kLinearTimeGuard + distance));
        m_fall_step = static_cast<float>(distance / (fall_samples + kLinearTimeGuard + distance));
    } else {
        // Rate (and any streaming input): 1 V per set time.
        m_rise_step = static_cast<float>(kLinearRateDistance / (rise_samples + kLinearTimeGuard + kLinearRateDistance));
        m_fall_step = static_cast<float>(kLinearRateDistance / (fall_samples + kLinearTimeGuard + kLinearRateDistance));
    }
}

void Module::SettleTest(int32_t sample_frames, float target) {
    if (std::fabs(static_cast<double>(target) - m_current) < kSettleDistance) {
        // From the next sample the output is the static input, the target: a glide function installed
        // again by a status change on that very sample must start from it, or it would move an output
        // that has just been reported static.
        m_current = target;
        m_out_pin->TransmitStatusChange(SampleClock() + static_cast<uint32_t>(sample_frames), ST_ONE_OFF);
        m_sleep_armed = true;
        m_sleep_countdown = m_blocksize;
        setSubProcess(&Module::sub_process_bypass);
    }
}

template <class Input>
void Module::GlideNonLinear(int32_t buffer_offset, int32_t sample_frames, float target) {
    if (m_recalc != StepRecalc::UP_TO_DATE) {
        RecalcNonLinearSteps(buffer_offset);
    }
    const float* const in = m_in + buffer_offset;
    float* const out = m_out + buffer_offset;
    const double rise = m_rise_step;
    const double fall = m_fall_step;
    double y = m_current;
    for (int32_t i = 0; i < sample_frames; ++i) {
        const double x = Input::Read(in[i]);
        y = x + (y - x) * (y > x ? fall : rise);
        out[i] = static_cast<float>((y - kFlushOffset) + kFlushOffset);
    }
    m_current = static_cast<float>(y);
    if (m_input_state != ST_STREAMING) {
        SettleTest(sample_frames, target);
    }
}

template <class Input>
void Module::GlideLinear(int32_t buffer_offset, int32_t sample_frames, float target) {
    if (m_recalc != StepRecalc::UP_TO_DATE) {
        RecalcLinearSteps(buffer_offset, target);
    }
    float* const out = m_out + buffer_offset;
    const double rise = m_rise_step;
    const double fall = m_fall_step;
    double y = m_current;
    if (m_input_state != ST_STREAMING) {
        // A static input equals the target at every sample; while the target lies beyond this call's
        // reach, the ramp needs neither the input nor a clamp.
        const double reach = static_cast<double>(sample_frames);
        if (y < target && y + reach * rise < target) {
            for (int32_t i = 0; i < sample_frames; ++i) {
                y += rise;
                out[i] = static_cast<float>(y);
            }
            m_current = static_cast<float>(y);
            SettleTest(sample_frames, target);
            return;
        }
        if (y >= target && y - reach * fall > target) {
            for (int32_t i = 0; i < sample_frames; ++i) {
                y -= fall;
                out[i] = static_cast<float>(y);
            }
            m_current = static_cast<float>(y);
            SettleTest(sample_frames, target);
            return;
        }
    }
    const float* const in = m_in + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        const double x = Input::Read(in[i]);
        // Written as "not beyond" so that a NaN step lands on the input instead of propagating.
        if (x < y) {
            y -= fall;
            if (!(y > x)) {
                y = x;
            }
        } else {
            y += rise;
            if (!(y < x)) {
                y = x;
            }
        }
        out[i] = static_cast<float>(y);
    }
    m_current = static_cast<float>(y);
    if (m_input_state != ST_STREAMING) {
        SettleTest(sample_frames, target);
    }
}

void SE_CDECL Module::sub_process_nonlinear(int32_t buffer_offset, int32_t sample_frames) {
    GlideNonLinear<SignedInput>(buffer_offset, sample_frames, m_target);
}

void SE_CDECL Module::sub_process_nonlinear_abs(int32_t buffer_offset, int32_t sample_frames) {
    GlideNonLinear<RectifiedInput>(buffer_offset, sample_frames, m_target_abs);
}

void SE_CDECL Module::sub_process_linear(int32_t buffer_offset, int32_t sample_frames) {
    GlideLinear<SignedInput>(buffer_offset, sample_frames, m_target);
}

void SE_CDECL Module::sub_process_linear_abs(int32_t buffer_offset, int32_t sample_frames) {
    GlideLinear<RectifiedInput>(buffer_offset, sample_frames, m_target_abs);
}

// --- Glide off and settled --------------------------------------------------------------------------

void Module::SleepCountdownStep(int32_t sample_frames) {
    if (!m_sleep_armed) {
        return;
    }
    // Not lowered past zero: a host that keeps calling after the request must not wrap the count.
    if (m_sleep_countdown > 0) {
        m_sleep_countdown -= sample_frames;
    }
    if (m_sleep_countdown <= 0) {
        CallHost(HC_SLEEP, 0, 0, nullptr, 0.0f);
    }
}

void SE_CDECL Module::sub_process_hold(int32_t buffer_offset, int32_t sample_frames) {
    if (!SameBits(m_hold, m_current)) {
        Transmit(ST_ONE_OFF);
        m_hold = m_current;
        // The new value fills the buffer only from here on: a sleeping module's buffer is what the host
        // keeps serving, so sleep waits until a whole block holds it.
        m_sleep_countdown = m_blocksize;
    }
    SleepCountdownStep(sample_frames);
    float* const out = m_out + buffer_offset;
    for (int32_t i = 0; i < sample_frames; ++i) {
        out[i] = m_hold;
    }
}

void SE_CDECL Module::sub_process_bypass(int32_t buffer_offset, int32_t sample_frames) {
    SleepCountdownStep(sample_frames);
    const float* const in = m_in + buffer_offset;
    float* const out = m_out + buffer_offset;
    if (m_output_mode == OUTPUT_RECTIFIED) {
        // fabs clears the sign bit: -0.0 becomes +0.0.
        for (int32_t i = 0; i < sample_frames; ++i) {
            out[i] = std::fabs(in[i]);
        }
    } else if (sample_frames > 0) {
        // The library's copy: wider than the loop the compiler makes of it for an unknown count.
        std::memmove(out, in, sizeof(float) * static_cast<size_t>(sample_frames));
    }
    if (sample_frames > 0) {
        m_current = out[sample_frames - 1];
    }
}
