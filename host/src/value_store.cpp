// The host's stores into and reads from the members bound to value pins, in the member's own type.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {
namespace detail {

namespace {
// The nearest value of the member's integer type: saturated at its ends, NaN as 0 (a hostile value must
// not make the conversion itself undefined).
template <typename Int>
Int Saturated(double value) {
    // Whole numbers in range, the usual case (list indexes), need no rounding.
    const Int whole = value >= static_cast<double>(std::numeric_limits<Int>::min()) &&
                              value <= static_cast<double>(std::numeric_limits<Int>::max())
                          ? static_cast<Int>(value)
                          : Int(0);
    // An in-range whole number survives the round trip through Int and is returned as is, e.g. 3.0
    // gives 3. Out-of-range values skip the cast and are compared against 0, so only 0.0 could
    // pass there; NaN never compares equal and falls through.
    if (static_cast<double>(whole) == value) {
        return whole;
    }
    // NaN must be caught before the clamp, because std::max and std::min would hand NaN straight
    // back to llround.
    if (std::isnan(value)) {
        return 0;
    }
    const double lo = static_cast<double>(std::numeric_limits<Int>::min());
    const double hi = static_cast<double>(std::numeric_limits<Int>::max());
    // Clamped to the type's ends first, then rounded half away from zero: for int16_t, 2.5 gives
    // 3, -2.5 gives -3 and 40000.2 gives 32767.
    return static_cast<Int>(std::llround(std::min(std::max(value, lo), hi)));
}
}  // namespace

double Engine::ReadValue(const PinState& pin) const {
    // Unbound or non-value pins report the host's own copy instead of a member.
    if (pin.variable == nullptr || !IsValueType(pin.info->datatype)) {
        return pin.host_value;
    }
    // memcpy reads exactly the member's width without assuming its alignment; the default case
    // reads 32 bits for every value type other than enum, bool and float.
    switch (pin.info->datatype) {
        case DT_ENUM: {
            int16_t v;
            std::memcpy(&v, pin.variable, sizeof v);
            return v;
        }
        case DT_BOOL: {
            unsigned char v;
            std::memcpy(&v, pin.variable, sizeof v);
            return v;
        }
        case DT_FLOAT: {
            float v;
            std::memcpy(&v, pin.variable, sizeof v);
            return v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, pin.variable, sizeof v);
            return v;
        }
    }
}

void Engine::WriteValue(PinState& pin, double value) {
    // Stored first and even for an unbound pin, so ReadValue on a pin without a member still
    // returns the last write.
    pin.host_value = value;
    if (pin.variable == nullptr) {
        return;
    }
    switch (pin.info->datatype) {
        case DT_ENUM: {
            const int16_t v = Saturated<int16_t>(value);
            std::memcpy(pin.variable, &v, sizeof v);
            break;
        }
        case DT_BOOL: {
            // Any nonzero number, NaN included, stores 1.
            const unsigned char v = value != 0.0 ? 1 : 0;
            std::memcpy(pin.variable, &v, sizeof v);
            break;
        }
        case DT_FLOAT: {
            const float v = static_cast<float>(value);
            std::memcpy(pin.variable, &v, sizeof v);
            break;
        }
        case DT_INT: {
            const int32_t v = Saturated<int32_t>(value);
            std::memcpy(pin.variable, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

void Engine::ApplyWrite(Instance& inst, const PendingWrite& write) {
    switch (write.kind) {
        case PendingWrite::Kind::None:
            break;
        case PendingWrite::Kind::Value:
            WriteValue(inst.pins[static_cast<size_t>(write.pin)], write.value);
            break;
        case PendingWrite::Kind::CopyFrom: {
            // The source is read when the write is applied, not when it was queued, so this copies
            // the source pin's value at this moment.
            const Instance& source = *instances[static_cast<size_t>(write.source.instance)];
            WriteValue(inst.pins[static_cast<size_t>(write.pin)],
                       ReadValue(source.pins[static_cast<size_t>(write.source.pin)]));
            break;
        }
    }
}

}  // namespace detail
}  // namespace sehost
