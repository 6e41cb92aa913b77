// The patch-file reader: any bytes as a patch. Reading checks the whole patch and runs nothing, so
// every input, however long the render it asks for, costs only its reading. A faulty patch must end in
// a located PatchError (or a HostError naming the plug-in); anything else escaping, a crash or a
// sanitizer report is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "sehost/host.h"
#include "sepatch/patch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The four plug-ins stay loaded for the whole run (and with them the coverage counters in their
    // code); patches name them by file name.
    static const auto& plugins = sefuzz::Plugins();
    sepatch::ReadOptions options;
    options.resolver = [](const std::string& name) -> std::shared_ptr<sehost::PluginLibrary> {
        for (const auto& library : plugins) {
            const std::string& path = library->path();
            if (path.size() >= name.size() + 1 && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
                path[path.size() - name.size() - 1] == '/')
                return library;
        }
        return nullptr;
    };
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const sepatch::PatchDescription patch = sepatch::read_patch_text(text, SE_PLUGIN_DIR "/patch.json", options);
        (void)patch;
    } catch (const sepatch::PatchError&) {
    } catch (const sehost::HostError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the patch reader let an exception through: %s\n", e.what());
        std::abort();
    }
    return 0;
}
