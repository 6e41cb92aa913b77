#include "pin_values.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exceptions.h"
#include "sepatch/patch_file.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/text.h"

namespace py = pybind11;

namespace sepy {
namespace {

// True and False, Python's or numpy's.
bool is_bool(const py::handle& value) {
    if (py::isinstance<py::bool_>(value)) return true;
    static const py::handle numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release();
    return py::isinstance(value, numpy_bool);
}

// Python's numbers and numpy's scalars (np.float32, np.int64, ...): whatever has an index or a float
// value, but not a bool or a text.
bool is_number(const py::handle& value) {
    if (is_bool(value) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value)) return false;
    return PyIndex_Check(value.ptr()) || PyFloat_Check(value.ptr()) || py::hasattr(value, "__float__");
}

double number(const py::handle& value, const sehost::PinInfo& pin) {
    if (!is_number(value))
        throw PatchError(sepatch::in_quotes(pin.label) + " takes a number, not " + py::repr(value).cast<std::string>());
    if (PyIndex_Check(value.ptr())) return py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr())).cast<double>();
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

int64_t integer(const py::handle& value, const sehost::PinInfo& pin) {
    const double x = number(value, pin);
    if (!(std::floor(x) == x && std::fabs(x) < 9.0e15)) throw PatchError("expected an integer");
    return static_cast<int64_t>(x);
}

// A short message's length by its status byte: two data bytes for notes, pressure, controllers and
// pitch bend, one for program change, channel pressure, time code and song select, none for the other
// system messages.
size_t message_length(unsigned status) {
    if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 || status == 0xF1 || status == 0xF3) return 2;
    if (status >= 0xF4 || status == 0xF7 || status == 0xF0) return 1;
    return 3;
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
            if (is_bool(value)) return py::bool_(py::reinterpret_borrow<py::object>(value)) ? 1.0 : 0.0;
            if (is_number(value) && (number(value, pin) == 0.0 || number(value, pin) == 1.0)) return number(value, pin);
            throw PatchError(sepatch::in_quotes(pin.label) + " takes True or False, not " +
                             py::repr(value).cast<std::string>());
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
        case DT_ENUM: {
            // The entry's text; an index without an entry (a list of blank entries gives indexes its
            // own meaning) stays a number.
            const std::vector<std::string> entries = pin.list_entries();
            if (std::isfinite(value) && value >= 0 && value < static_cast<double>(entries.size()) &&
                entries[static_cast<size_t>(value)].find_first_not_of(' ') != std::string::npos)
                return py::str(entries[static_cast<size_t>(value)]);
            if (std::isfinite(value)) return py::int_(static_cast<long long>(value));
            return py::float_(value);
        }
        case DT_INT:
            if (std::isfinite(value)) return py::int_(static_cast<long long>(value));
            return py::float_(value);
        default:
            return py::float_(value);
    }
}

std::vector<uint32_t> midi_messages(const py::handle& data) {
    std::vector<unsigned char> bytes;
    if (PyObject_CheckBuffer(data.ptr()) && !py::isinstance<py::str>(data)) {
        const py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(data).request();
        if (buffer.itemsize != 1 || buffer.ndim != 1)
            throw PatchError("MIDI bytes come as bytes, bytearray or a sequence of ints, not " +
                             py::repr(data).cast<std::string>());
        const auto* first = static_cast<const unsigned char*>(buffer.ptr);
        bytes.assign(first, first + buffer.size);
    } else if (py::isinstance<py::sequence>(data) && !py::isinstance<py::str>(data)) {
        for (const py::handle item : py::reinterpret_borrow<py::sequence>(data)) {
            const int64_t byte = is_number(item) && PyIndex_Check(item.ptr()) ? item.cast<int64_t>() : -1;
            if (byte < 0 || byte > 255)
                throw PatchError("a MIDI byte is an int from 0 to 255, not " + py::repr(item).cast<std::string>());
            bytes.push_back(static_cast<unsigned char>(byte));
        }
    } else {
        throw PatchError("MIDI bytes come as bytes, bytearray or a sequence of ints, not " +
                         py::repr(data).cast<std::string>());
    }
    if (bytes.empty()) throw PatchError("no MIDI bytes given");

    std::vector<uint32_t> messages;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned status = bytes[at];
        if (status < 0x80)
            throw PatchError("MIDI byte " + std::to_string(at) + " (" + std::to_string(status) +
                             ") is not a status byte (0x80 to 0xFF); every message starts with one");
        if (status == 0xF0)
            throw PatchError(
                "a system-exclusive message (0xF0) cannot be sent: MIDI pins of this format carry "
                "messages of up to three bytes");
        const size_t length = message_length(status);
        if (at + length > bytes.size())
            throw PatchError("the MIDI message at byte " + std::to_string(at) + " is cut short: status " +
                             std::to_string(status) + " takes " + std::to_string(length - 1) + " data byte(s)");
        for (size_t i = 1; i < length; ++i)
            if (bytes[at + i] >= 0x80)
                throw PatchError("MIDI byte " + std::to_string(at + i) + " (" + std::to_string(bytes[at + i]) +
                                 ") is a status byte where a data byte (0 to 127) belongs");
        auto byte = [&](size_t i) { return i < length ? static_cast<uint32_t>(bytes[at + i]) : 0u; };
        messages.push_back(se_midi_pack(byte(0), byte(1), byte(2)));
        at += length;
    }
    return messages;
}

py::bytes midi_bytes(uint32_t message) {
    const uint32_t status = se_midi_status(message);
    const char bytes[3] = {static_cast<char>(status), static_cast<char>(se_midi_data1(message)),
                           static_cast<char>(se_midi_data2(message))};
    return py::bytes(bytes, message_length(status));
}

}  // namespace sepy
