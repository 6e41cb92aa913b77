// Helpers shared by the host's units.
#pragma once

#include <string>

#include "sehost/host.h"

namespace sehost {
namespace detail {

// A pin that the framework gives an audio-side pin object, and so an audio-side index.
inline bool GetsAudioObject(int32_t flags) {
    return (flags & IO_UI_COMMUNICATION) == 0 || (flags & IO_UI_SHARED) != 0;
}

// A plug-in broke the contract in a way that leaves nothing sane to answer (a record whose magic or
// host pointer is wrong). Throwing would unwind through the plug-in's frames, so the host reports and
// aborts: a test that meets this fails loudly.
[[noreturn]] void ContractBreach(const std::string& what);

}  // namespace detail
}  // namespace sehost
