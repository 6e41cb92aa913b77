// A voltage-controlled amplifier: "Signal Out" = "Signal In" × gain, where "Gain" reads 10 V as unity
// and "Response" shapes it (Linear: gain, Squared: gain², the usual audio taper).
//
// Units: sample values are volts / 10, so a "Gain" sample of 1.0 (10 V) passes the signal unchanged.
#pragma once

#include <cstdint>

#include <se_sdk2/SEModule_base.h>
#include <se_sdk2/output_status.h>

class Module : public SEModule_base {
public:
    Module(SEHostCallback host_callback, void* host_ptr);

    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
    void open() override;
    void OnPlugStateChange(SEPin* pin) override;

    // An input streaming: one product per sample.
    void SE_CDECL sub_process_linear(int32_t buffer_offset, int32_t sample_frames);
    void SE_CDECL sub_process_squared(int32_t buffer_offset, int32_t sample_frames);
    // Every input static: the output holds one value.
    void SE_CDECL sub_process_static(int32_t buffer_offset, int32_t sample_frames);

private:
    // Picks the processing function for the output's status.
    void ChooseSubProcess();
    float Factor(float gain) const;

    // Pin members: the host writes them (the buffers' addresses, the list index).
    float* m_in = nullptr;
    float* m_gain = nullptr;
    int16_t m_response = 0;
    float* m_out = nullptr;

    SEPin* m_out_pin = nullptr;
    // The output's status reports and the module's sleep.
    se_sdk2::OutputStatus m_status{this};
};
