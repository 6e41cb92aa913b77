// The patch-file reader: any bytes as a patch file. A faulty patch must end in a located InputError (or
// a HostError naming the plug-in); anything else escaping, a crash or a sanitizer report is a finding.
// Patches that would render more than a short stretch are read only up to that point of the check, so
// that an input's time goes to the reader and not to rendering.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "errors.h"
#include "fuzz_input.h"
#include "render_session.h"
#include "sehost/host.h"

namespace {

constexpr double kMostFrames = 20000.0;

// False when the patch parses and asks for more than kMostFrames samples.
bool ShortEnough(const std::string& text) {
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false, true);
    if (root.is_discarded() || !root.is_object()) {
        return true;
    }
    double rate = 44100.0;
    if (root.contains("sample_rate") && root["sample_rate"].is_number()) {
        rate = root["sample_rate"].get<double>();
    }
    if (root.contains("duration") && root["duration"].is_number()) {
        return root["duration"].get<double>() * rate <= kMostFrames;
    }
    return true;
}

const std::string& PatchPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/sefuzz-patch-XXXXXX";
        const char* made = mkdtemp(folder);
        return std::string(made != nullptr ? made : "/tmp") + "/patch.json";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader loads and unloads plug-ins per patch; holding each loaded here keeps its code (and the
    // coverage counters in it) mapped for the whole run.
    static const auto& plugins = sefuzz::Plugins();
    (void)plugins;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!ShortEnough(text)) {
        return 0;
    }
    {
        std::ofstream file(PatchPath(), std::ios::binary | std::ios::trunc);
        file << text;
    }
    plughost::RenderOptions options;
    options.plugin_dirs = {SE_PLUGIN_DIR};
    options.out_dir = PatchPath().substr(0, PatchPath().rfind('/'));
    options.write_data = false;
    options.write_plots = false;
    try {
        plughost::render_patch(PatchPath(), options);
    } catch (const plughost::InputError&) {
    } catch (const sehost::HostError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the patch reader let an exception through: %s\n", e.what());
        std::abort();
    }
    return 0;
}
