/*
 * Converts between Python values and the doubles that pins carry, and between MIDI bytes and
 * packed messages. read_value dispatches on the pin's datatype, reading numbers through
 * number_value (index first, then float), list entries by text, index or a True/False switch, and
 * audio volts checked against a declared range. value_object turns a pin's double back into a
 * bool, entry text, int or float. midi_messages splits a byte stream into status-led messages of
 * up to three bytes, and midi_bytes gives one back with the length its status byte implies.
 */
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
    // The type is looked up once; release() hands the reference to the static handle so nothing
    // drops it at exit.
    static const py::handle numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release();
    return py::isinstance(value, numpy_bool);
}

// Arrays of any shape (a 0-d array and numpy's masked constant included) are no single number, though
// numpy gives them __index__ and __float__.
bool is_array(const py::handle& value) {
    static const py::handle ndarray = py::object(py::module_::import("numpy").attr("ndarray")).release();
    return py::isinstance(value, ndarray);
}

bool is_complex(const py::handle& value) {
    static const py::handle complex_type = py::object(py::module_::import("numpy").attr("complexfloating")).release();
    // Caught here so that is_number refuses complex values even where they offer a float
    // conversion.
    return PyComplex_Check(value.ptr()) || py::isinstance(value, complex_type);
}

std::string shown(const py::handle& value) {
    // repr itself may raise (a hostile __repr__): the type's name then stands for the value.
    PyObject* text = PyObject_Repr(value.ptr());
    if (text == nullptr) {
        PyErr_Clear();
        return std::string("a ") + Py_TYPE(value.ptr())->tp_name;
    }
    // The reference from PyObject_Repr is taken over, so it is released on every path.
    const py::str owned = py::reinterpret_steal<py::str>(text);
    std::string result = owned.cast<std::string>();
    // Long reprs are cut to 80 characters, the last three being the ellipsis.
    if (result.size() > 80) result = result.substr(0, 77) + "...";
    return result;
}

// Python's numbers and numpy's scalars (np.float32, np.int64, ...): whatever has an index or a float
// value, but not a bool, a text, an array or a complex number.
bool is_number(const py::handle& value) {
    if (is_bool(value) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || is_array(value) ||
        is_complex(value))
        return false;
    // Anything with __index__, a Python float, or an object with __float__ (numpy's float scalars)
    // counts.
    return PyIndex_Check(value.ptr()) || PyFloat_Check(value.ptr()) || PyObject_HasAttrString(value.ptr(), "__float__");
}

// A Python error raised while reading a value (a hostile __index__ or __float__, an int too large for a
// double) as PatchError; BaseExceptions that are no Exception (KeyboardInterrupt) go on as they are.
[[noreturn]] void conversion_failed(const std::string& pin, const py::handle& value) {
    // Only Exception subclasses become PatchError; KeyboardInterrupt and its kin stay pending and
    // are rethrown.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    // Constructing it fetches and clears the pending error, so that error's text can join the
    // message.
    py::error_already_set raised;
    throw PatchError(pin + " takes a number; reading " + shown(value) + " as one failed (" +
                     std::string(raised.what()) + ")");
}

}  // namespace

// Gives nullopt for anything that is no number, leaving the caller to word the refusal; a
// conversion that raises becomes PatchError through conversion_failed.
std::optional<double> number_value(const py::handle& value, const std::string& pin) {
    if (!is_number(value)) return std::nullopt;
    // Integers go through __index__ and PyLong_AsDouble, so a big int converts in one rounding;
    // one beyond a double's range raises OverflowError, which is reported.
    if (PyIndex_Check(value.ptr())) {
        PyObject* index = PyNumber_Index(value.ptr());
        if (index == nullptr) conversion_failed(pin, value);
        const py::object owned = py::reinterpret_steal<py::object>(index);
        const double x = PyLong_AsDouble(index);
        // -1.0 is also a valid result, so only a pending error marks failure.
        if (x == -1.0 && PyErr_Occurred()) conversion_failed(pin, value);
        return x;
    }
    PyObject* as_float = PyNumber_Float(value.ptr());
    if (as_float == nullptr) conversion_failed(pin, value);
    const py::object owned = py::reinterpret_steal<py::object>(as_float);
    const double x = PyFloat_AsDouble(as_float);
    if (x == -1.0 && PyErr_Occurred()) conversion_failed(pin, value);
    return x;
}

namespace {

// Refuses non-numbers, NaN and infinities, naming the pin by its quoted label.
double number(const py::handle& value, const sehost::PinInfo& pin) {
    const std::string name = sepatch::in_quotes(pin.label);
    const std::optional<double> x = number_value(value, name);
    if (!x) {
        const std::string what = is_array(value) ? " (an array is no single value)" : "";
        throw PatchError(name + " takes a number, not " + shown(value) + what);
    }
    if (!std::isfinite(*x)) throw PatchError(name + " takes a finite number, not " + shown(value));
    return *x;
}

int64_t integer(const py::handle& value, const sehost::PinInfo& pin) {
    const double x = number(value, pin);
    // The value must be whole and below 9e15 in size, which is under 2^53, so the double holds it
    // exactly and the cast to int64 is exact: 3.0 gives 3, while 3.5 and 1e16 are refused.
    if (!(std::floor(x) == x && std::fabs(x) < 9.0e15))
        throw PatchError(sepatch::in_quotes(pin.label) + " takes a whole number, not " + shown(value));
    return static_cast<int64_t>(x);
}

// An audio input's range as its pin table declares it, in volts: "max,min,max,min", of which the
// first two bound the values it takes. None for a pin without one or with a text that is not four numbers.
std::optional<std::pair<double, double>> declared_range(const sehost::PinInfo& pin) {
    if (pin.datatype != DT_FSAMPLE || !pin.datatype_extra) return std::nullopt;
    std::vector<double> numbers;
    std::string text = *pin.datatype_extra;
    // Running until start passes the size also parses the part after a trailing comma, which is
    // empty and so refuses the text: "10,-10,10,-10" gives (-10, 10), while "10,-10,10,-10," and
    // "10,-10" give none.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        char* end = nullptr;
        const double x = std::strtod(part.c_str(), &end);
        // Each part must be wholly a finite number; strtod stopping early or reading nothing
        // refuses the range.
        if (part.empty() || end == part.c_str() || *end != '\0' || !std::isfinite(x)) return std::nullopt;
        numbers.push_back(x);
        start = comma + 1;
    }
    if (numbers.size() != 4) return std::nullopt;
    // The first two numbers may come in either order; the smaller becomes the lower bound.
    return std::make_pair(std::min(numbers[0], numbers[1]), std::max(numbers[0], numbers[1]));
}

// A list of two entries that read as off and on, which True and False choose between.
std::optional<double> switch_entry(const sehost::PinInfo& pin, bool on) {
    const std::vector<std::string> entries = pin.list_entries();
    if (entries.size() != 2) return std::nullopt;
    // Compares after trimming spaces and lowering case, so " On " reads as on.
    auto reads = [](std::string text, const char* word) {
        const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text == word;
    };
    // Either order works: for entries "Off", "On" with on true, i = 1 matches, giving the index of
    // "On".
    for (size_t i = 0; i < 2; ++i)
        if (reads(entries[i], on ? "on" : "off") && reads(entries[1 - i], on ? "off" : "on"))
            return sepatch::list_index(pin, entries[i]);
    return std::nullopt;
}

// A short message's length by its status byte: two data bytes for notes, pressure, controllers and
// pitch bend, one for program change, channel pressure, time code and song select, none for the other
// system messages.
size_t message_length(unsigned status) {
    // For example 0x90 gives 3, 0xC5 gives 2, 0xFE gives 1, and 0xF2 falls through to 3.
    if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 || status == 0xF1 || status == 0xF3) return 2;
    if (status >= 0xF4 || status == 0xF7 || status == 0xF0) return 1;
    return 3;
}

}  // namespace

double read_value(const py::handle& value, const sehost::PinInfo& pin) {
    switch (pin.datatype) {
        case DT_FSAMPLE: {
            // Volts are checked against the declared range first, then scaled to sample units by
            // kVoltsPerSample.
            const double volts = number(value, pin);
            if (const auto range = declared_range(pin); range && (volts < range->first || volts > range->second))
                throw PatchError(sepatch::in_quotes(pin.label) + " takes " + sepatch::format_number(range->first) +
                                 " to " + sepatch::format_number(range->second) + " V (its range " +
                                 sepatch::in_quotes(*pin.datatype_extra) + "), not " + shown(value));
            return volts / sepatch::kVoltsPerSample;
        }
        case DT_ENUM: {
            // Text is looked up as an entry's name; an unknown name lists the entries.
            if (py::isinstance<py::str>(value)) {
                const std::string text = value.cast<std::string>();
                const std::optional<double> index = sepatch::list_index(pin, text);
                if (!index)
                    throw PatchError("no list entry " + sepatch::in_quotes(text) + " on " +
                                     sepatch::in_quotes(pin.label) + " (entries: " + sepatch::list_entries_text(pin) +
                                     ")");
                return *index;
            }
            // Bools are tested before integer(), which refuses them as numbers; they only map onto
            // a two-entry OFF/ON list.
            if (is_bool(value)) {
                const int truth = PyObject_IsTrue(value.ptr());
                // PyObject_IsTrue reports failure as -1 with a Python error set, which is passed
                // on as it is.
                if (truth < 0) throw py::error_already_set();
                if (const std::optional<double> index = switch_entry(pin, truth != 0)) return *index;
                throw PatchError(sepatch::in_quotes(pin.label) + " takes True or False only as a list of OFF and ON; " +
                                 "give an entry's text or index (entries: " + sepatch::list_entries_text(pin) + ")");
            }
            // Any other value must be a whole number that the list allows as an index.
            const int64_t index = integer(value, pin);
            if (!sepatch::list_index_allowed(pin, index))
                throw PatchError("no list entry " + std::to_string(index) + " on " + sepatch::in_quotes(pin.label) +
                                 " (entries: " + sepatch::list_entries_text(pin) + ")");
            return static_cast<double>(index);
        }
        case DT_BOOL:
            if (is_bool(value)) {
                const int truth = PyObject_IsTrue(value.ptr());
                if (truth < 0) throw py::error_already_set();
                return truth != 0 ? 1.0 : 0.0;
            }
            // Besides bools, exactly 0 or 1 is accepted, so 1.0 or numpy's int 1 sets the pin and
            // 2 is refused.
            if (is_number(value)) {
                const double x = number(value, pin);
                if (x == 0.0 || x == 1.0) return x;
            }
            throw PatchError(sepatch::in_quotes(pin.label) + " takes True or False, not " + shown(value));
        case DT_INT: {
            const int64_t x = integer(value, pin);
            // Whole numbers are also bounded to int32: 2147483647 passes, while 2147483648 is
            // refused.
            if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
                throw PatchError(sepatch::in_quotes(pin.label) + " takes a 32-bit int, not " + shown(value));
            return static_cast<double>(x);
        }
        case DT_FLOAT:
            return number(value, pin);
        default:
            throw PatchError("pins of type " + sepatch::datatype_name(pin.datatype) + " cannot be set");
    }
}

// Reverses read_value for display: bools become True/False, list values their entry text, ints
// Python ints, and anything else a float; non-finite list and int values stay floats.
py::object value_object(const sehost::PinInfo& pin, double value) {
    switch (pin.datatype) {
        case DT_BOOL:
            return py::bool_(value != 0.0);
        case DT_ENUM: {
            // The entry's text; an index without an entry (a list of blank entries gives indexes its
            // own meaning) stays a number.
            const std::vector<std::string> entries = pin.list_entries();
            // With entries "A", "  ", 0.0 gives "A", while 1.0 (a blank entry) and 2.0 (no entry)
            // give the ints 1 and 2.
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
    // Buffers must be one-dimensional with one-byte items, as bytes and bytearray are; other
    // buffers, such as an int32 array, are refused rather than read as ints.
    if (PyObject_CheckBuffer(data.ptr()) && !py::isinstance<py::str>(data)) {
        const py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(data).request();
        if (buffer.itemsize != 1 || buffer.ndim != 1)
            throw PatchError("MIDI bytes come as bytes, bytearray or a sequence of ints, not " + shown(data));
        const auto* first = static_cast<const unsigned char*>(buffer.ptr);
        bytes.assign(first, first + buffer.size);
    } else if (py::isinstance<py::sequence>(data) && !py::isinstance<py::str>(data)) {
        // Each item must be an int-like number from 0 to 255; a float such as 60.0 is refused
        // because it has no __index__.
        for (const py::handle item : py::reinterpret_borrow<py::sequence>(data)) {
            const std::optional<double> x =
                is_number(item) && PyIndex_Check(item.ptr()) ? number_value(item, "a MIDI byte") : std::nullopt;
            if (!x || *x < 0 || *x > 255) throw PatchError("a MIDI byte is an int from 0 to 255, not " + shown(item));
            const auto byte = static_cast<int64_t>(*x);
            bytes.push_back(static_cast<unsigned char>(byte));
        }
    } else {
        throw PatchError("MIDI bytes come as bytes, bytearray or a sequence of ints, not " + shown(data));
    }
    if (bytes.empty()) throw PatchError("no MIDI bytes given");

    std::vector<uint32_t> messages;
    // Every message must begin with a status byte, because no running status carries over: [0x90,
    // 60, 100, 61, 100] fails at byte 3. [0x90, 60, 100, 0xC0, 5] gives a three-byte note-on and a
    // two-byte program change.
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
        // Bytes past the message's length are packed as 0, so a program change [0xC0, 5] packs as
        // 0xC0, 5, 0.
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
    // Only as many bytes as the status implies are returned, so a packed program change gives two
    // bytes.
    return py::bytes(bytes, message_length(status));
}

}  // namespace sepy
