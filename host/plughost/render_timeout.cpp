#include "render_timeout.h"

#include <cmath>

#include "sepatch/json_node.h"
#include "sepatch/limits.h"

namespace plughost {

namespace {
constexpr double kBaseSeconds = 60.0;
constexpr double kSecondsPerPatchSecond = 4.0;
// A duration that cannot be read: as long as a held run may be; the run itself then refuses the file.
constexpr double kUnreadSeconds = sepatch::max_duration(/*streamed=*/false);
}  // namespace

unsigned default_render_timeout(const std::string& patch_path) {
    double duration = kUnreadSeconds;
    // Only the duration is read here, by the patch reader's JSON layer (its nesting limit keeps a hostile
    // file from overflowing this process's stack); the patch is checked properly by the run itself, so
    // a file that does not parse leaves the longest timeout and fails there with its located message.
    try {
        const sepatch::Json patch = sepatch::read_json_file(patch_path);
        if (patch.is_object() && patch.contains("duration") && patch["duration"].is_number()) {
            const double seconds = patch["duration"].get<double>();
            if (sepatch::duration_allowed(seconds, /*streamed=*/true)) duration = seconds;
        }
    } catch (const std::exception&) {
    }
    return static_cast<unsigned>(std::ceil(kBaseSeconds + kSecondsPerPatchSecond * duration));
}

}  // namespace plughost
