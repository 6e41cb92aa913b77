// The biquad coefficient generator, audio side. From "Pitch/Freq", "Res/Q 0:10" and "Gain 0:10" it
// computes, per sample or once per processing call, the five coefficients of one of sixteen filter
// designs and writes them to five audio outputs for a filter engine elsewhere in the patch:
//
//   H(z) = (a0 + a1·z⁻¹ + a2·z⁻²) / (1 + b1·z⁻¹ + b2·z⁻²)
//   y[n] = a0·x[n] + a1·x[n−1] + a2·x[n−2] − b1·y[n−1] − b2·y[n−2]
//
// Coefficients are plain sample values (1.0 reads as 10 V in the host). One processing function is
// installed at a time: Off, Bypass, or the chosen design on the linear (Khz, Hz) or octave (Oct) axis.
#pragma once

#include <cstdint>

#include <se_sdk2/SEModule_base.h>

class Module : public SEModule_base {
public:
    Module(SEHostCallback host_callback, void* host_ptr);
    ~Module() override = default;

    void open() override;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void OnPlugStateChange(SEPin* pin) override;

    // "Off": every coefficient 0.0. "Bypass": a0 = 1.0, the rest 0.0 (the engine passes its input).
    void SE_CDECL sub_process_off(int32_t buffer_offset, int32_t sample_frames);
    void SE_CDECL sub_process_bypass(int32_t buffer_offset, int32_t sample_frames);

    // The processing function of one design (Filters.h) on one axis: sleep countdown, block-start terms of
    // Design from "Res/Q 0:10" at the first sample, then, with rounding toward zero, coefficients per sample
    // or once per call on Pitch's axis. Instantiated for every design and axis by DesignFunction.
    template <class Design, class Pitch>
    void SE_CDECL RunFilter(int32_t buffer_offset, int32_t sample_frames);

    // The processing function of design number `design` ("Filter Type" minus "LPF A": 0 to kDesignCount − 1)
    // on the octave axis ("Oct") or the linear one ("Khz", "Hz").
    using DesignProcess = void (SE_CDECL Module::*)(int32_t buffer_offset, int32_t sample_frames);
    static constexpr int16_t kDesignCount = 16;
    static DesignProcess DesignFunction(int16_t design, bool octave);

private:
    // Writes one set of coefficients (a0, a1, a2, b1, b2) to one element of the five outputs.
    void StoreCoefficients(int32_t sample, double a0, double a1, double a2, double b1, double b2);
    // The same value set on every sample of the call, for Off and Bypass.
    void FillConstant(int32_t buffer_offset, int32_t sample_frames, float a0);
    // Lowers the countdown by the call's samples and asks to sleep once it has run out; it is not
    // reloaded, so every later call asks again until a status change restarts it.
    void SleepCountdownStep(int32_t sample_frames);

    void SelectFilter();
    void Deactivate();
    void TransmitCoefficientStatus(state_type state);
    void TransmitFunctionStatus(state_type state);
    void UpdateResonanceBalance();

    // Pin members, bound with se_sdk2::Member in getPinProperties.
    float* m_pitch = nullptr;   // "Pitch/Freq": 1.0 = 10 V
    float* m_res = nullptr;     // "Res/Q 0:10": 0 to 1.0
    float* m_gain = nullptr;    // "Gain 0:10": 0 to 1.0, Parametric only (0.5 = unity)
    int16_t m_filter_type = 0;  // 0 Off, 1 Bypass, 2 to 17 the designs
    int16_t m_quality = 0;      // 0 Realtime, 1 Economy
    int16_t m_active = 0;       // 0 OFF, 1 ON
    float* m_a0 = nullptr;
    float* m_a1 = nullptr;
    float* m_a2 = nullptr;
    float* m_b1 = nullptr;
    float* m_b2 = nullptr;
    int16_t m_filter_function = 0;  // written here: 0 Off, 1 Bypass, 2 IIR (3 is never produced)
    int16_t m_freq_mode = 0;        // 0 Oct, 1 Khz, 2 Hz
    int16_t m_to_engine = 0;        // 0 Yes, 1 No
    int16_t m_cascade = 0;          // stages − 1
    int16_t m_res_balancing = 0;    // 0 Manual, 1 Auto

    float m_res_balance = 1.0f;   // factor on the resonance input of the LPF/HPF families and BPF Peak
    float m_freq_scale = 0.0f;    // s_khz_scale or s_hz_scale, for the linear axis
    SEPin* m_coeff_pins[5] = {};  // a0, a1, a2, b1, b2
    SEPin* m_function_pin = nullptr;
    int32_t m_blocksize = 0;         // samples
    int32_t m_sleep_countdown = 0;   // samples left before the sleep request
    bool m_sleep_armed = false;      // the filter functions run the countdown
    bool m_pitch_streaming = false;  // "Pitch/Freq" is ST_STREAMING
    bool m_res_streaming = false;    // "Res/Q 0:10" is ST_STREAMING
    bool m_gain_streaming = false;   // "Gain 0:10" is ST_STREAMING
    bool m_per_sample = false;       // a new coefficient set for every sample
    bool m_fill_block = false;       // once-per-call sets fill the call; otherwise only element 0 is written
    bool m_active_state = false;     // "Active" was ON at its last status change
};
