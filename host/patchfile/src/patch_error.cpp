/*
 * Builds the message "file:place: what", leaving out ":place" when place is empty, and keeps each
 * part.
 */
#include "sepatch/patch_error.h"

namespace sepatch {

PatchError::PatchError(const std::string& file, const std::string& place, const std::string& what)
    : std::runtime_error(file + (place.empty() ? "" : ":" + place) + ": " + what),
      m_file(file),
      m_place(place),
      m_reason(what) {}

}  // namespace sepatch
