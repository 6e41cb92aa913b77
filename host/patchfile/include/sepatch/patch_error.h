// The one error a patch file can be: a located, one-line message.
#pragma once

#include <stdexcept>
#include <string>

namespace sepatch {

// "FILE:PLACE: what". PLACE is "LINE:COLUMN" for a fault in the JSON text itself, or the path of the
// value inside the patch for a fault in its meaning ("modules.glide.set[\"Rise (ms)\"]", "wires[2][0]");
// it is empty (and left out with its colon) for a fault of the file as a whole.
class PatchError : public std::runtime_error {
public:
    PatchError(const std::string& file, const std::string& place, const std::string& what);

    const std::string& file() const { return m_file; }
    const std::string& place() const { return m_place; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_file;
    std::string m_place;
    std::string m_reason;
};

}  // namespace sepatch
