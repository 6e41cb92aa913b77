// The glide (portamento) control, audio side. The output follows "Input" with separate rise and fall
// times on an exponential or a straight-line curve, jumps to "Reset Level" on one of three triggers, and
// passes the input through or holds while glide is off. Glide arithmetic runs only while there is
// distance to cover: once the output reaches a static input the module reports it static, falls back
// to pass-through and, one block later, asks the host to let it sleep.
//
// Units: sample values are volts / 10. A time pin's sample value T is 10 × T milliseconds, i.e.
// T × s_ms_scale samples.
#pragma once

#include <cstdint>

#include <se_sdk2/SEModule_base.h>

class Module : public SEModule_base {
public:
    Module(SEHostCallback host_callback, void* host_ptr);

    void open() override;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void OnPlugStateChange(SEPin* pin) override;

    // Glide on: exponential approach; "_abs" variants glide the input's magnitude ("+/+").
    void SE_CDECL sub_process_nonlinear(int32_t buffer_offset, int32_t sample_frames);
    void SE_CDECL sub_process_nonlinear_abs(int32_t buffer_offset, int32_t sample_frames);
    // Glide on: straight line, a fixed increment per sample.
    void SE_CDECL sub_process_linear(int32_t buffer_offset, int32_t sample_frames);
    void SE_CDECL sub_process_linear_abs(int32_t buffer_offset, int32_t sample_frames);
    // Glide off, "Hold": the output stays at m_hold.
    void SE_CDECL sub_process_hold(int32_t buffer_offset, int32_t sample_frames);
    // Glide off "Bypass", after settling, and after open: the input passes through.
    void SE_CDECL sub_process_bypass(int32_t buffer_offset, int32_t sample_frames);

    // Plug-in-wide: written by every instance's open, read by all instances.
    static float s_sample_rate;  // Hz
    static float s_ms_scale;     // samples per unit of time-pin sample value: 0.01 × s_sample_rate

private:
    // m_hold before Hold has taken a value.
    static constexpr float kHoldNotTaken = -1000.0f;

    // When the glide functions recompute m_rise_step and m_fall_step from the time pins and the distance.
    enum class StepRecalc : int32_t {
        UP_TO_DATE = 0,  // the steps are up to date
        NEXT_CALL = 1,   // at the start of the next glide call, then UP_TO_DATE
        EVERY_CALL = 2,  // at the start of every glide call: a time pin streams
    };

    template <class Input>
    void GlideNonLinear(int32_t buffer_offset, int32_t sample_frames, float target);
    template <class Input>
    void GlideLinear(int32_t buffer_offset, int32_t sample_frames, float target);

    void RecalcNonLinearSteps(int32_t buffer_offset);
    void RecalcLinearSteps(int32_t buffer_offset, float target);
    // Ends a glide call on a static input once the output is within 0.00001 of the target: reports the
    // output one-off from the sample after the call and hands over to Bypass with the countdown armed.
    void SettleTest(int32_t sample_frames, float target);
    // First thing in Hold and Bypass: lowers an armed countdown and asks to sleep once it has run out.
    void SleepCountdownStep(int32_t sample_frames);

    void Transmit(state_type state);
    void OutputStatusStep();
    void Reset();
    int GlideActiveSteps();
    void ChooseSubProcess();
    bool GlideOn() const { return m_glide_active != 0; }

    // Pin members, bound with se_sdk2::Member in getPinProperties.
    float* m_in = nullptr;
    float* m_out = nullptr;
    float* m_rise = nullptr;
    float* m_fall = nullptr;
    int16_t m_glide_system = 0;  // 0 Non-Linear, 1 Linear
    int16_t m_linear_mode = 0;   // 0 Rate, 1 Time
    int16_t m_output_mode = 0;   // 0 "+/-", 1 "+/+"
    int16_t m_glide_active = 0;  // 0 OFF, 1 ON
    int16_t m_reset_mode = 0;    // 0 Reset Change, 1 Active(On), 2 Midi_to_Cv:Gate, 3 OFF
    float* m_reset_level = nullptr;
    float* m_gate = nullptr;
    int16_t m_off_mode = 0;  // 0 Bypass, 1 Hold

    float m_current = 0.0f;    // output value carried between calls (double within a call)
    float m_rise_step = 0.0f;  // non-linear: coefficient per sample; linear: increment per sample
    float m_fall_step = 0.0f;
    StepRecalc m_recalc = StepRecalc::UP_TO_DATE;
    bool m_rise_streaming = false;  // "Rise (ms)" is ST_STREAMING
    bool m_fall_streaming = false;  // "Fall (ms)" is ST_STREAMING
    int32_t m_blocksize = 0;        // samples
    int32_t m_sleep_countdown = 0;  // samples left before the sleep request
    bool m_sleep_armed = false;     // Hold and Bypass count m_sleep_countdown down
    state_type m_input_state = ST_STOPPED;
    float m_target = 0.0f;  // "Input" at its last status change
    float m_target_abs = 0.0f;
    float m_hold = kHoldNotTaken;  // value that Hold outputs
    int16_t m_prev_active = 0;
    SEPin* m_out_pin = nullptr;
    SEPin* m_reset_level_pin = nullptr;
};
