#include "fp_control.h"

#include <cfenv>

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#  define SEHOST_X86 1
#else
#  define SEHOST_X86 0
#endif
// MXCSR exists wherever the build may use SSE; a build for bare x87 processors leaves it alone.
#if SEHOST_X86 && (defined(__x86_64__) || defined(_M_X64) || defined(__SSE__))
#  define SEHOST_SSE 1
#else
#  define SEHOST_SSE 0
#endif

namespace sehost {
namespace detail {

namespace {
constexpr uint32_t kSseFlagBits = 0x3Fu;  // IE DE ZE OE UE PE: raised by computations, not control
constexpr uint32_t kHostSse = 0x1F80u;    // all exceptions masked, round to nearest, FTZ and DAZ off
// All exceptions masked, round to nearest. Precision: 53 bits on 32-bit x86, where plug-ins compute with
// the x87 unit and 32-bit Windows hosts give them 53-bit precision (a plug-in's double arithmetic then
// rounds as doubles do); 64 bits elsewhere, the processor's own default.
#if defined(__i386__) || defined(_M_IX86)
constexpr uint32_t kHostX87 = 0x027Fu;
#else
constexpr uint32_t kHostX87 = 0x037Fu;
#endif
constexpr uint32_t kX87ControlBits = 0x1F7Fu;
}  // namespace

FpControl HostFpControl() {
    FpControl state;
#if SEHOST_SSE
    state.sse = kHostSse;
#endif
#if SEHOST_X86
    state.x87 = kHostX87 & kX87ControlBits;
#else
    state.x87 = static_cast<uint32_t>(FE_TONEAREST);
#endif
    return state;
}

FpControl ReadFpControl() {
    FpControl state;
#if SEHOST_SSE
    uint32_t csr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    state.sse = csr & ~kSseFlagBits;
#endif
#if SEHOST_X86
    uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    state.x87 = cw & kX87ControlBits;
#else
    state.x87 = static_cast<uint32_t>(std::fegetround());
#endif
    return state;
}

void WriteFpControl(const FpControl& state) {
#if SEHOST_SSE
    uint32_t csr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    csr = (csr & kSseFlagBits) | state.sse;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#endif
#if SEHOST_X86
    uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & ~kX87ControlBits) | state.x87);
    __asm__ volatile("fldcw %0" : : "m"(cw));
#else
    std::fesetround(static_cast<int>(state.x87));
#endif
}

}  // namespace detail
}  // namespace sehost
