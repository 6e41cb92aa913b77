#include "sepatch/json_node.h"

#include "input_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "sepatch/patch_error.h"
#include "sepatch/text.h"

namespace sepatch {
namespace {

bool is_identifier(const std::string& key) {
    if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

const char* kind_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::boolean:
            return "true or false";
        case Json::value_t::null:
            return "null";
        default:
            return "a number";
    }
}

// Line and column (counted from 1) of a byte offset in the text.
std::string place_of(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// Offset of the first bracket that opens a level deeper than `most`, or npos. Skips strings (with
// their escapes) and comments the way the parser reads them; text the parser would refuse anyway may
// be counted loosely, since the parser reports it.
size_t too_deep_at(const std::string& text, int most) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > most) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

// Builds the tree as nlohmann's own DOM parser does (a repeated key keeps its first place and takes the
// last value), except that an object's keys are found through a hash index once it has a few members:
// the ordered map scans its members for every key it is given, so a patch of n modules would cost
// n * n / 2 key comparisons to read.
class TreeBuilder {
public:
    explicit TreeBuilder(Json& root) : m_root(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key) {
        Frame& frame = m_open.back();
        Json::object_t& object = frame.value->get_ref<Json::object_t&>();
        if (object.size() < kIndexFrom) {
            for (auto& member : object) {
                if (member.first == key) {
                    m_slot = &member.second;
                    m_repeated_key = true;
                    return true;
                }
            }
        } else {
            if (frame.index.empty()) {
                for (size_t i = 0; i < object.size(); ++i)
                    frame.index.emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
            }
            const auto found = frame.index.find(key);
            if (found != frame.index.end()) {
                m_slot = &(object.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
                m_repeated_key = true;
                return true;
            }
            frame.index.emplace(key, object.size());
        }
        object.emplace_back(std::move(key), nullptr);
        m_slot = &object.back().second;
        return true;
    }

    // Whether some object gave a key twice: only then is the text scanned again for where.
    bool repeated_key() const { return m_repeated_key; }

    // nlohmann's own exceptions, with their byte offsets, as its DOM parser throws them.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    static constexpr size_t kIndexFrom = 16;

    struct Frame {
        Json* value;
        std::unordered_map<std::string, size_t> index;  // key -> member, once the object has kIndexFrom
    };

    // The new value's place: the root, the end of the open array, or the member whose key came last.
    // The open containers are each the last value of their parent, which grows no further while they are
    // open: the pointers held to them stay valid.
    Json* place(Json&& value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back().value;
        if (parent.is_array()) {
            Json::array_t& array = parent.get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json::value_t kind) {
        m_open.push_back(Frame{place(Json(kind)), {}});
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::vector<Frame> m_open;
    Json* m_slot = nullptr;
    bool m_repeated_key = false;
};

// Appends the code point as UTF-8.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The JSON string that opens at `at` (a '"'), decoded; `at` is left on its closing quote. The text has
// parsed already, so every escape in it is well formed.
std::string read_string(const std::string& text, size_t& at) {
    std::string out;
    const auto hex4 = [&](size_t from) { return static_cast<uint32_t>(std::stoul(text.substr(from, 4), nullptr, 16)); };
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        const char escaped = text[++at];
        switch (escaped) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t code = hex4(at + 1);
                at += 4;
                if (code >= 0xD800 && code < 0xDC00 && text.compare(at + 1, 2, "\\u") == 0) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (hex4(at + 3) - 0xDC00);
                    at += 6;
                }
                append_utf8(out, code);
                break;
            }
            default:
                out += escaped;  // '"', '\\', '/'
        }
    }
    return out;
}

// The first key that an object of the (parsed) text holds twice: the offset of its second occurrence,
// the key, and the offset of its first; npos when every object's keys differ. Keys are compared as
// the parser decodes them, so "\u0064uration" repeats "duration".
struct Duplicate {
    size_t at = std::string::npos;
    std::string key;
    size_t first = 0;
};
Duplicate duplicate_key(const std::string& text) {
    struct Level {
        bool object;
        bool expect_key;
        std::map<std::string, size_t> keys;  // key -> offset of its first occurrence
    };
    std::vector<Level> levels;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const size_t start = i;
            std::string value = read_string(text, i);
            if (levels.empty() || !levels.back().object || !levels.back().expect_key) continue;
            Level& level = levels.back();
            level.expect_key = false;
            const auto [found, fresh] = level.keys.emplace(std::move(value), start);
            if (!fresh) return {start, found->first, found->second};
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 1;
        } else if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty()) levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expect_key = true;
        }
    }
    return {};
}

}  // namespace

Json parse_json_text(const std::string& text, const std::string& name) {
    if (const size_t deep = too_deep_at(text, kMostNesting); deep != std::string::npos)
        throw PatchError(name, place_of(text, deep),
                         "nested more than " + std::to_string(kMostNesting) + " levels deep");
    try {
        Json root;
        TreeBuilder builder(root);
        Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/true);
        // The tree keeps the last of two equal keys; a file that gives one twice is refused instead, at
        // the second, which a scan of the text finds (the builder is not told where its keys stand).
        if (builder.repeated_key()) {
            const Duplicate duplicate = duplicate_key(text);
            if (duplicate.at != std::string::npos)
                throw PatchError(name, place_of(text, duplicate.at),
                                 "duplicate key " + in_quotes(duplicate.key) + " (first at " +
                                     place_of(text, duplicate.first) + ")");
        }
        return root;
    } catch (const Json::parse_error& e) {
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 3, column 7: <what>";
        // e.byte counts from 1 and points at the byte where parsing stopped.
        std::string what = e.what();
        const size_t column_at = what.find("column ");
        const size_t colon = column_at == std::string::npos ? std::string::npos : what.find(": ", column_at);
        what = colon == std::string::npos ? what : what.substr(colon + 2);
        throw PatchError(name, place_of(text, e.byte > 0 ? e.byte - 1 : 0), "invalid JSON: " + what);
    } catch (const Json::out_of_range& e) {
        // A number too large for a double ("1e400"): nlohmann names the token but not its place, so the
        // place is that of the token's first occurrence in the text.
        std::string what = e.what();
        const size_t close = what.find("] ");
        what = close == std::string::npos ? what : what.substr(close + 2);
        std::string place;
        const size_t open_quote = what.find('\'');
        const size_t close_quote = what.rfind('\'');
        if (open_quote != std::string::npos && close_quote > open_quote) {
            const size_t at = text.find(what.substr(open_quote + 1, close_quote - open_quote - 1));
            if (at != std::string::npos) place = place_of(text, at);
        }
        throw PatchError(name, place, "invalid JSON: " + what);
    }
}

Json read_json_file(const std::string& path) {
    std::string content;
    try {
        content = read_input_file(path);
    } catch (const std::runtime_error& e) {
        throw PatchError(path, "", e.what());
    }
    return parse_json_text(content, path);
}

Node::Node(const Json& value, std::string file, std::string place)
    : m_value(&value), m_file(std::move(file)), m_place(std::move(place)) {}

void Node::fail(const std::string& what) const { throw PatchError(m_file, m_place, what); }

Node Node::at(const std::string& key) const {
    std::optional<Node> member = find(key);
    if (!member) fail("missing " + in_quotes(key));
    return *member;
}

std::optional<Node> Node::find(const std::string& key) const {
    if (!m_value->is_object()) fail(std::string("expected an object, found ") + kind_name(*m_value));
    auto it = m_value->find(key);
    if (it == m_value->end()) return std::nullopt;
    return member(key, *it);
}

Node Node::member(const std::string& key, const Json& value) const {
    std::string place =
        is_identifier(key) ? (m_place.empty() ? key : m_place + "." + key) : m_place + "[" + in_quotes(key) + "]";
    return Node(value, m_file, place);
}

std::vector<std::pair<std::string, Node>> Node::members() const {
    if (!m_value->is_object()) fail(std::string("expected an object, found ") + kind_name(*m_value));
    std::vector<std::pair<std::string, Node>> out;
    out.reserve(m_value->size());
    // Straight from the iteration: finding each key again would cost a scan of the object per member.
    for (auto it = m_value->begin(); it != m_value->end(); ++it) out.emplace_back(it.key(), member(it.key(), *it));
    return out;
}

void Node::allow_keys(const std::vector<std::string>& keys) const {
    for (const auto& [key, member] : members()) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::vector<std::string> shown;
            for (const std::string& k : keys) shown.push_back(in_quotes(k));
            member.fail("unknown key " + in_quotes(key) + " (expected " + join(shown, ", ") + ")");
        }
    }
}

std::vector<Node> Node::elements() const {
    if (!m_value->is_array()) fail(std::string("expected an array, found ") + kind_name(*m_value));
    std::vector<Node> out;
    for (size_t i = 0; i < m_value->size(); ++i)
        out.emplace_back((*m_value)[i], m_file, m_place + "[" + std::to_string(i) + "]");
    return out;
}

double Node::number() const {
    if (!m_value->is_number()) fail(std::string("expected a number, found ") + kind_name(*m_value));
    return m_value->get<double>();
}

double Node::number_at_least(double minimum) const {
    const double value = number();
    if (!(value >= minimum))
        fail("expected a number of at least " + format_number(minimum) + ", found " + format_number(value));
    return value;
}

int64_t Node::integer() const {
    const double value = number();
    if (std::floor(value) != value || std::fabs(value) > 9.0e15)
        fail("expected a whole number, found " + format_number(value));
    return static_cast<int64_t>(value);
}

std::string Node::string() const {
    if (!m_value->is_string()) fail(std::string("expected a text, found ") + kind_name(*m_value));
    return m_value->get<std::string>();
}

}  // namespace sepatch
