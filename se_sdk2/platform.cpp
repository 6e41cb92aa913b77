#include <se_sdk2/platform.h>

#if !defined(_WIN32)
#  include <dlfcn.h>
#endif
#if !(defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64))
#  include <cfenv>
#endif

HINSTANCE hInstance = nullptr;

#if !defined(_WIN32)
namespace {
// Windows hands DllMain the handle; elsewhere the library records where it was mapped when it is loaded.
__attribute__((constructor)) void RecordInstanceHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RecordInstanceHandle), &info) != 0) {
        hInstance = info.dli_fbase;
    }
}
}  // namespace
#endif

namespace se_sdk2 {

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)

namespace {
constexpr uint16_t kX87RoundMask = 0x0C00;  // RC, bits 10-11; 11 = toward zero
constexpr uint16_t kX87ExceptionMask = 0x003F;
constexpr uint32_t kSseRoundMask = 0x6000;  // RC, bits 13-14; 11 = toward zero
constexpr uint32_t kSseExceptionMask = 0x1F80;
}  // namespace

FpuControl ReadFpuControl() {
    FpuControl control{};
    __asm__ __volatile__("fnstcw %0" : "=m"(control.x87_control));
    __asm__ __volatile__("stmxcsr %0" : "=m"(control.sse_control));
    return control;
}

void WriteFpuControl(const FpuControl& control) {
#  if defined(__i386__) || defined(_M_IX86)
    // 32-bit code computes on the x87 unit.
    __asm__ __volatile__("fldcw %0" : : "m"(control.x87_control) : "memory");
#  endif
    // x86-64 code computes on SSE only; writing the x87 control word there would cost a pipeline wait
    // on every call and change nothing the plug-ins compute.
    __asm__ __volatile__("ldmxcsr %0" : : "m"(control.sse_control) : "memory");
}

FpuControl TruncatingFpuControl(const FpuControl& control) {
    FpuControl truncating = control;
    truncating.x87_control |= kX87RoundMask | kX87ExceptionMask;
    truncating.sse_control |= kSseRoundMask | kSseExceptionMask;
    return truncating;
}

#else

FpuControl ReadFpuControl() { return FpuControl{static_cast<unsigned int>(std::fegetround())}; }

void WriteFpuControl(const FpuControl& control) { std::fesetround(static_cast<int>(control.rounding)); }

FpuControl TruncatingFpuControl(const FpuControl&) { return FpuControl{FE_TOWARDZERO}; }

#endif

}  // namespace se_sdk2
