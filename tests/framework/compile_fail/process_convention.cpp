// Must not compile for 32-bit Windows: the processing function lacks SE_CDECL, so the compiler makes it
// thiscall while the host calls it as cdecl. With PROCESS_CONVENTION_CDECL it is declared right and
// compiles, which shows that the refusal is about the marker and nothing else.
#include <se_sdk2/SEModule_base.h>

#if defined(PROCESS_CONVENTION_CDECL)
#  define FIXTURE_CONVENTION SE_CDECL
#else
#  define FIXTURE_CONVENTION
#endif

class Halver : public SEModule_base {
public:
    using SEModule_base::SEModule_base;

    void open() override {
        SEModule_base::open();
        setSubProcess(&Halver::sub_process_halve);
    }

    void FIXTURE_CONVENTION sub_process_halve(int32_t buffer_offset, int32_t sample_frames) {
        for (int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) {
            m_out[i] = 0.5f * m_in[i];
        }
    }

private:
    float* m_in = nullptr;
    float* m_out = nullptr;
};
