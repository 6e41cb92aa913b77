#include "pin_values.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "exceptions.h"
#include "pin_text.h"
#include "text.h"

namespace py = pybind11;

namespace sepy {
namespace {

bool is_number(const py::handle& value) {
    return (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) && !py::isinstance<py::bool_>(value);
}

double number(const py::handle& value, const sehost::PinInfo& pin) {
    if (!is_number(value))
        throw PatchError(plughost::in_quotes(pin.label) + " takes a number, not " +
                         py::repr(value).cast<std::string>());
    return value.cast<double>();
}

int64_t integer(const py::handle& value, const sehost::PinInfo& pin) {
    const double x = number(value, pin);
    if (!(std::floor(x) == x) || std::fabs(x) > 9.0e15) throw PatchError("expected an integer");
    return static_cast<int64_t>(x);
}

}  // namespace

double read_value(const py::handle& value, const sehost::PinInfo& pin) {
    switch (pin.datatype) {
    case DT_FSAMPLE: return number(value, pin) / kVoltsPerSample;
    case DT_ENUM: {
        const auto entries = pin.list_entries();
        if (py::isinstance<py::str>(value)) {
            const std::string text = value.cast<std::string>();
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i] == text) return static_cast<double>(i);
            std::vector<std::string> shown;
            for (const std::string& entry : entries) shown.push_back(plughost::show_text(entry));
            throw PatchError("no list entry " + plughost::in_quotes(text) + " on " + plughost::in_quotes(pin.label) +
                             " (entries: " + plughost::join(shown, ", ") + ")");
        }
        const int64_t index = integer(value, pin);
        if (index < -32768 || index > 32767) throw PatchError("a list index must fit 16 bits");
        return static_cast<double>(index);
    }
    case DT_BOOL:
        if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? 1.0 : 0.0;
        if (is_number(value) && (value.cast<double>() == 0.0 || value.cast<double>() == 1.0)) return value.cast<double>();
        throw PatchError("expected true or false");
    case DT_INT: {
        const int64_t x = integer(value, pin);
        if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
            throw PatchError("the value does not fit 32 bits");
        return static_cast<double>(x);
    }
    case DT_FLOAT: return number(value, pin);
    default: throw PatchError("pins of type " + plughost::datatype_name(pin.datatype) + " cannot be set");
    }
}

double default_value(const sehost::PinInfo& pin) {
    if (!pin.default_value) return 0.0;
    const std::string& text = *pin.default_value;
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0') return pin.datatype == DT_FSAMPLE ? x / kVoltsPerSample : x;
    if (pin.datatype == DT_ENUM) {
        const auto entries = pin.list_entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == text) return static_cast<double>(i);
    }
    return 0.0;
}

py::object value_object(const sehost::PinInfo& pin, double value) {
    switch (pin.datatype) {
    case DT_BOOL: return py::bool_(value != 0.0);
    case DT_ENUM:
    case DT_INT:
        if (std::isfinite(value)) return py::int_(static_cast<long long>(value));
        return py::float_(value);
    default: return py::float_(value);
    }
}

}  // namespace sepy
