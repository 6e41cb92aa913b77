// How long `render` and `plot` let a patch run before the watchdog ends it, unless --timeout says.
#pragma once

#include <string>

namespace plughost {

// A minute, plus four seconds for every second of the patch's "duration": far more than any plug-in that
// keeps up with its sample rate needs, also in a sanitizer build. A patch whose duration cannot be read
// gets the time of the longest patch accepted (the run then fails on the patch anyway).
unsigned default_render_timeout(const std::string& patch_path);

constexpr const char* kRenderTimeoutHelp =
    "Seconds the run may take before it is stopped as hung (default: 60 plus 4 per second of the patch's "
    "duration)";

}  // namespace plughost
