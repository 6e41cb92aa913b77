// A stand-in plug-in for the tests of scripts/check-pe.sh (the framework suite, and build-targets.sh --leg
// win32 --test), built in three forms:
//   FIXTURE_CDECL      the processing function is cdecl, as the host calls it: the check passes;
//   FIXTURE_TAIL_CALL  cdecl too, and its last statement is a call that the compiler turns into a jump:
//                      the check passes;
//   neither            a plain member function, thiscall on 32-bit Windows: the check fails and says
//                      to declare it SE_CDECL.
#include <windows.h>

#include <cstdint>

#if defined(FIXTURE_CDECL) || defined(FIXTURE_TAIL_CALL)
#  define FIXTURE_CONVENTION __attribute__((__cdecl__))
#else
#  define FIXTURE_CONVENTION
#endif

__attribute__((noinline)) void Scale(float* buffer, int32_t count, float* gain) {
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] *= *gain;
    }
}

class Gain {
public:
    void FIXTURE_CONVENTION sub_process_gain(int32_t buffer_offset, int32_t sample_frames);

    float* m_buffer = nullptr;
    float m_gain = 0.5f;
};

void FIXTURE_CONVENTION Gain::sub_process_gain(int32_t buffer_offset, int32_t sample_frames) {
#if defined(FIXTURE_TAIL_CALL)
    Scale(m_buffer + buffer_offset, sample_frames, &m_gain);
#else
    for (int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) {
        m_buffer[i] *= m_gain;
    }
#endif
}

using ProcessFunction = void (FIXTURE_CONVENTION Gain::*)(int32_t, int32_t);

extern "C" __declspec(dllexport) bool getModuleProperties(int32_t, void*) { return false; }

extern "C" __declspec(dllexport) void* makeModule(int32_t, int32_t, void*, void*) {
    static ProcessFunction process = &Gain::sub_process_gain;
    return &process;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
