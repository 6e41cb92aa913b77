/// @file
/// What the plug-ins take from the platform: the library's instance handle, the two Windows types that
/// the GUI interface carries, and the floating-point control state.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
/// Device-context handle passed with GD_PAINT; carried, never used.
typedef struct HDC__* HDC;
typedef void* HINSTANCE;
/// A point in window coordinates, laid out like the Windows record.
struct POINT {
    int32_t x;
    int32_t y;
};
#endif

static_assert(sizeof(POINT) == 8, "POINT is two 32-bit integers");

/// The library's instance handle: set by DllMain on Windows, at load time elsewhere (the base address at
/// which the library is mapped).
extern HINSTANCE hInstance;

namespace se_sdk2 {

/// The processor's floating-point control state: rounding mode, exception masks and, on the x87 unit,
/// precision. On x86 both units are read; 32-bit code computes on the x87 and SSE and writes both,
/// 64-bit code computes on SSE only and writes just its control register.
struct FpuControl {
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
    uint16_t x87_control;
    uint32_t sse_control;
#else
    unsigned int rounding;
#endif
};

FpuControl ReadFpuControl();
void WriteFpuControl(const FpuControl& control);
/// control with rounding toward zero and every floating-point exception masked.
FpuControl TruncatingFpuControl(const FpuControl& control);

}  // namespace se_sdk2
