// The floating-point control state the host runs plug-ins in (documented in sehost/host.h): read and
// written as plain control words, so that checking it after every call costs a few instructions.
#pragma once

#include <cstdint>

namespace sehost {
namespace detail {

// The control bits only: the exception flags that computations raise are not part of the state.
struct FpControl {
    uint32_t sse = 0;  // MXCSR without its flag bits (x86 with SSE), else 0
    uint32_t x87 = 0;  // x87 control word (x86), or the rounding mode (fegetround) elsewhere

    bool operator==(const FpControl& other) const { return sse == other.sse && x87 == other.x87; }
    bool operator!=(const FpControl& other) const { return !(*this == other); }
};

// The host's state: round to nearest, every exception masked, no flush-to-zero, no denormals-are-zero,
// x87 at 53-bit precision on 32-bit x86 and 64-bit elsewhere.
FpControl HostFpControl();
FpControl ReadFpControl();
void WriteFpControl(const FpControl& state);

// Holds the host's state for its lifetime and puts back the state it found (only where it differs).
class HostFpScope {
public:
    HostFpScope() : m_caller(ReadFpControl()) {
        if (m_caller != HostFpControl()) {
            WriteFpControl(HostFpControl());
        }
    }
    ~HostFpScope() {
        if (ReadFpControl() != m_caller) {
            WriteFpControl(m_caller);
        }
    }
    HostFpScope(const HostFpScope&) = delete;
    HostFpScope& operator=(const HostFpScope&) = delete;

private:
    FpControl m_caller;
};

}  // namespace detail
}  // namespace sehost
