#include "render_timeout.h"

#include <cmath>

#include "sepatch/json_node.h"

namespace plughost {

namespace {
constexpr double kBaseSeconds = 60.0;
constexpr double kSecondsPerPatchSecond = 4.0;
constexpr double kLongestPatchSeconds = 3600.0;
}  // namespace

unsigned default_render_timeout(const std::string& patch_path) {
    double duration = kLongestPatchSeconds;
    // Only the duration is read here, by the patch reader's JSON layer (its nesting limit keeps a hostile
    // file from overflowing this process's stack); the patch is checked properly by the run itself, so
    // a file that does not parse leaves the longest timeout and fails there with its located message.
    try {
        const sepatch::Json patch = sepatch::read_json_file(patch_path);
        if (patch.is_object() && patch.contains("duration") && patch["duration"].is_number()) {
            const double seconds = patch["duration"].get<double>();
            if (seconds > 0.0 && seconds <= kLongestPatchSeconds) duration = seconds;
        }
    } catch (const std::exception&) {
    }
    return static_cast<unsigned>(std::ceil(kBaseSeconds + kSecondsPerPatchSecond * duration));
}

}  // namespace plughost
