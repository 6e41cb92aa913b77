#include "pin_values.h"

#include <cmath>
#include <limits>
#include <string>

#include "exceptions.h"
#include "pin_names.h"
#include "pin_text.h"
#include "sepatch/patch_file.h"
#include "text.h"

namespace py = pybind11;

namespace sepy {
namespace {

bool is_number(const py::handle& value) {
    return (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) && !py::isinstance<py::bool_>(value);
}

double number(const py::handle& value, const sehost::PinInfo& pin) {
    if (!is_number(value))
        throw PatchError(sepatch::in_quotes(pin.label) + " takes a number, not " + py::repr(value).cast<std::string>());
    return value.cast<double>();
}

int64_t integer(const py::handle& value, const sehost::PinInfo& pin) {
    const double x = number(value, pin);
    if (!(std::floor(x) == x && std::fabs(x) < 9.0e15)) throw PatchError("expected an integer");
    return static_cast<int64_t>(x);
}

}  // namespace

double read_value(const py::handle& value, const sehost::PinInfo& pin) {
    switch (pin.datatype) {
        case DT_FSAMPLE:
            return number(value, pin) / sepatch::kVoltsPerSample;
        case DT_ENUM: {
            if (py::isinstance<py::str>(value)) {
                const std::string text = value.cast<std::string>();
                const std::optional<double> index = sepatch::list_index(pin, text);
                if (!index)
                    throw PatchError("no list entry " + sepatch::in_quotes(text) + " on " +
                                     sepatch::in_quotes(pin.label) + " (entries: " + sepatch::list_entries_text(pin) +
                                     ")");
                return *index;
            }
            const int64_t index = integer(value, pin);
            if (!sepatch::list_index_allowed(pin, index))
                throw PatchError("no list entry " + std::to_string(index) + " on " + sepatch::in_quotes(pin.label) +
                                 " (entries: " + sepatch::list_entries_text(pin) + ")");
            return static_cast<double>(index);
        }
        case DT_BOOL:
            if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? 1.0 : 0.0;
            if (is_number(value) && (value.cast<double>() == 0.0 || value.cast<double>() == 1.0))
                return value.cast<double>();
            throw PatchError("expected true or false");
        case DT_INT: {
            const int64_t x = integer(value, pin);
            if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
                throw PatchError("the value does not fit 32 bits");
            return static_cast<double>(x);
        }
        case DT_FLOAT:
            return number(value, pin);
        default:
            throw PatchError("pins of type " + sepatch::datatype_name(pin.datatype) + " cannot be set");
    }
}

py::object value_object(const sehost::PinInfo& pin, double value) {
    switch (pin.datatype) {
        case DT_BOOL:
            return py::bool_(value != 0.0);
        case DT_ENUM:
        case DT_INT:
            if (std::isfinite(value)) return py::int_(static_cast<long long>(value));
            return py::float_(value);
        default:
            return py::float_(value);
    }
}

py::bytes midi_bytes(uint32_t message) {
    const uint32_t status = se_midi_status(message);
    const char bytes[3] = {static_cast<char>(status), static_cast<char>(se_midi_data1(message)),
                           static_cast<char>(se_midi_data2(message))};
    const size_t length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    return py::bytes(bytes, length);
}

}  // namespace sepy
