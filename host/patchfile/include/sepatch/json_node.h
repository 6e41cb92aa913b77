// Reading a JSON input file with every fault reported at its place: patch files, and the other JSON
// inputs of the tools built on this library (contract files, a patch read for its extras).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sepatch {

// Objects keep the order of the file: pin settings are applied in the order they are written.
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a patch may have. Real patches stay below ten; the limit keeps
// every reader of the tree (the parser's, ours, the destructor) far from the end of the stack.
constexpr int kMostNesting = 100;

// Parses JSON text; "//" and "/* */" comments are allowed. A syntax error, or nesting deeper than
// kMostNesting, is a PatchError at `name`:"line:column".
Json parse_json_text(const std::string& text, const std::string& name);
// The same for a file's content; a file that cannot be read is a PatchError at its path.
Json read_json_file(const std::string& path);

// One value inside a JSON file, with its place ("modules.glide.set[\"Rise (ms)\"]", "wires[2][0]").
// Every accessor that finds the wrong kind of value throws an PatchError at that place.
class Node {
public:
    Node(const Json& value, std::string file, std::string place = {});

    const Json& json() const { return *m_value; }
    const std::string& file() const { return m_file; }
    const std::string& place() const { return m_place; }
    [[noreturn]] void fail(const std::string& what) const;

    bool is_object() const { return m_value->is_object(); }
    bool is_array() const { return m_value->is_array(); }
    bool is_string() const { return m_value->is_string(); }
    bool is_number() const { return m_value->is_number(); }

    // Object members.
    Node at(const std::string& key) const;  // fails with 'missing "key"' when absent
    std::optional<Node> find(const std::string& key) const;
    std::vector<std::pair<std::string, Node>> members() const;  // in file order; fails if not an object
    // Fails at the first member whose key is not among `keys` (catches misspelt keys).
    void allow_keys(const std::vector<std::string>& keys) const;

    // Array elements.
    std::vector<Node> elements() const;  // fails if not an array

    double number() const;
    double number_at_least(double minimum) const;
    int64_t integer() const;  // a number with no fractional part
    std::string string() const;

private:
    Node member(const std::string& key, const Json& value) const;  // the member's node, with its place

    const Json* m_value;
    std::string m_file;
    std::string m_place;
};

}  // namespace sepatch
