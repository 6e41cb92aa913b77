#include "render_timeout.h"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

namespace plughost {

namespace {
constexpr double kBaseSeconds = 60.0;
constexpr double kSecondsPerPatchSecond = 4.0;
constexpr double kLongestPatchSeconds = 3600.0;
}  // namespace

unsigned default_render_timeout(const std::string& patch_path) {
    double duration = kLongestPatchSeconds;
    std::ifstream file(patch_path);
    if (file) {
        // Only the duration is read here; the patch is checked properly by the run itself.
        const nlohmann::json patch = nlohmann::json::parse(file, nullptr, false, true);
        if (patch.is_object() && patch.contains("duration") && patch["duration"].is_number()) {
            const double seconds = patch["duration"].get<double>();
            if (seconds > 0.0 && seconds <= kLongestPatchSeconds) duration = seconds;
        }
    }
    return static_cast<unsigned>(std::ceil(kBaseSeconds + kSecondsPerPatchSecond * duration));
}

}  // namespace plughost
