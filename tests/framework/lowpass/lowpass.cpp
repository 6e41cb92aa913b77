// A stereo one-pole low-pass, written as an author would with se_sdk2::OutputStatus: both outputs are
// computed, moving from the start until each reaches its input, which it then holds (settled) until an
// input changes again. "Cutoff" is a pitch in volts (1 V per octave, 5 V = 440 Hz). Each output settles
// at the sample where it arrives, often within the first processing call: the test that runs
// `plughost validate --strictness 10` on it from many seeds holds the helper's opening reports to the
// same samples whatever the block size and wherever the host cuts its calls.
#include <cmath>

#include <se_sdk2/SEModuleMain.h>
#include <se_sdk2/dsp.h>
#include <se_sdk2/output_status.h>

namespace {

enum : int32_t { PN_LEFT_IN, PN_RIGHT_IN, PN_CUTOFF, PN_LEFT_OUT, PN_RIGHT_OUT, PN_COUNT };

const SEPinDescription kPins[PN_COUNT] = {
    {"Left In", DR_IN, DT_FSAMPLE, "0", "10,-10,10,-10", 0}, {"Right In", DR_IN, DT_FSAMPLE, "0", "10,-10,10,-10", 0},
    {"Cutoff", DR_IN, DT_FSAMPLE, "8", "10,0,10,0", 0},      {"Left Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Right Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
};

class LowPass : public SEModule_base {
public:
    LowPass(SEHostCallback host_callback, void* host_ptr) : SEModule_base(host_callback, host_ptr) {}

    bool getPinProperties(int32_t index, SEPinProperties* properties) override {
        if (index < 0 || index >= PN_COUNT) {
            return false;
        }
        const se_sdk2::PinMember members[PN_COUNT] = {
            se_sdk2::Member<DT_FSAMPLE>(m_channels[0].in),  se_sdk2::Member<DT_FSAMPLE>(m_channels[1].in),
            se_sdk2::Member<DT_FSAMPLE>(m_cutoff),          se_sdk2::Member<DT_FSAMPLE>(m_channels[0].out),
            se_sdk2::Member<DT_FSAMPLE>(m_channels[1].out),
        };
        FillPinProperties(kPins[index], members[index], properties);
        return true;
    }

    void open() override {
        SEModule_base::open();
        m_rate = getSampleRate();
        for (int c = 0; c < 2; ++c) {
            Channel& channel = m_channels[c];
            channel.in_pin = getPin(PN_LEFT_IN + c);
            channel.out_pin = getPin(PN_LEFT_OUT + c);
            m_status.Computed(channel.out_pin, /*moving=*/true);  // it starts on its way to the input
        }
        setSubProcess(&LowPass::sub_process);
    }

    void OnPlugStateChange(SEPin* pin) override {
        m_status.InputChanged(pin);
        // A new input value (or a cutoff that may reach it sooner) sets a settled output moving again.
        for (Channel& channel : m_channels) {
            if (!channel.moving && (pin == channel.in_pin || pin->getPlugIndex() == PN_CUTOFF)) {
                channel.moving = true;
                m_status.Moving(channel.out_pin);
            }
        }
    }

    void SE_CDECL sub_process(int32_t buffer_offset, int32_t sample_frames) {
        for (Channel& channel : m_channels) {
            Filter(channel, buffer_offset, sample_frames);
        }
        m_status.Processed(sample_frames);
    }

private:
    struct Channel {
        float* in = nullptr;
        float* out = nullptr;
        SEPin* in_pin = nullptr;
        SEPin* out_pin = nullptr;
        se_sdk2::dsp::OnePole filter;  // takes its input exactly once within 10 µV of it
        bool moving = true;
    };

    // The coefficient of a one-pole at the cutoff's pitch: k = 1 - e^(-2π f / rate).
    float Coefficient(float cutoff) const {
        const float volts = se_sdk2::dsp::ClampFinite(cutoff * 10.0f, 0.0f, 10.0f, 8.0f);
        const float hz = 440.0f * std::exp2(volts - 5.0f);
        const float limit = 0.45f * m_rate;
        return 1.0f - std::exp(-6.2831853f * (hz < limit ? hz : limit) / m_rate);
    }

    void Filter(Channel& channel, int32_t buffer_offset, int32_t sample_frames) {
        const bool input_streams = channel.in_pin->getStatus() == ST_STREAMING;
        for (int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) {
            if (channel.moving) {
                const float x = channel.in[i];
                channel.filter.SetCoefficient(Coefficient(m_cutoff[i]));
                channel.filter.Next(x);
                // Arrived at a still input: hold it.
                if (!input_streams && channel.filter.Settled(x)) {
                    channel.moving = false;
                    m_status.Settled(channel.out_pin, i - buffer_offset);
                }
            }
            channel.out[i] = channel.filter.Value();
        }
    }

    Channel m_channels[2];
    float* m_cutoff = nullptr;
    float m_rate = 44100.0f;
    se_sdk2::OutputStatus m_status{this};
};

const se_sdk2::ModuleEntry kModules[] = {
    se_sdk2::Entry<LowPass>("Test Low-Pass", "se_test_lowpass",
                            "Stereo one-pole low-pass\nCutoff 1 V/octave, 5 V = 440 Hz"),
};

}  // namespace

SE_PLUGIN_MODULES(kModules)
