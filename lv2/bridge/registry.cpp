// The C entry points of the bridge: the bundles it was loaded from, a descriptor per module of each
// bundle's index, and the LV2 calls handed to the instance (instance.h).
#include "registry.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <lv2/log/log.h>
#include <lv2/log/logger.h>

#include "features.h"
#include "instance.h"
#include "sepatch/limits.h"

namespace selv2 {

// "a/b" becomes "a/b/", and an empty path becomes "/", so that file names can be appended and map
// keys match with or without the slash.
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

namespace {

// One lock guards the bundle map and each bundle's error and lib fields; every entry point below
// takes it before calling LoadBundle or DescriptorAt.
std::mutex g_bundles_mutex;

std::map<std::string, std::unique_ptr<Bundle>>& Bundles() {
    // The map is built on first use and only grows here. Each Bundle sits behind a unique_ptr at a
    // fixed address, which the lib handle and Descriptor::bundle rely on.
    static std::map<std::string, std::unique_ptr<Bundle>> bundles;
    return bundles;
}

bool ReadFile(const std::string& path, std::string& text) {
    // Read in binary mode so that the bytes reach the parser unchanged; false only when the file
    // cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle_path,
                       const LV2_Feature* const* features);
// The handle is the Bridge that Instantiate released to the host; Cleanup deletes it, so it must
// be the last call on that handle.
void ConnectPort(LV2_Handle handle, uint32_t port, void* data) { static_cast<Bridge*>(handle)->Connect(port, data); }
void Activate(LV2_Handle handle) { static_cast<Bridge*>(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t frames) { static_cast<Bridge*>(handle)->Run(frames); }
void Deactivate(LV2_Handle handle) { static_cast<Bridge*>(handle)->Deactivate(); }
void Cleanup(LV2_Handle handle) { delete static_cast<Bridge*>(handle); }
// No extension interface is offered, whatever the URI.
const void* ExtensionData(const char*) { return nullptr; }

// The bundle at `path`, its index read on first use. Caller holds g_bundles_mutex.
Bundle& LoadBundle(const std::string& path) {
    // operator[] creates the slot before the index is read, so a bundle whose index failed is
    // cached with its error and is never read again.
    std::unique_ptr<Bundle>& slot = Bundles()[WithSlash(path)];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Bundle>();
    Bundle& bundle = *slot;
    bundle.path = WithSlash(path);
    std::string text;
    if (!ReadFile(bundle.path + kIndexFile, text)) {
        bundle.error = "no " + std::string(kIndexFile) + " in " + bundle.path;
        return bundle;
    }
    try {
        bundle.index = ParseIndex(text);
    } catch (const std::exception& e) {
        bundle.error = bundle.path + kIndexFile + ": " + e.what();
        return bundle;
    }
    for (const IndexEntry& entry : bundle.index.entries) {
        // Each descriptor is held on the heap, so its address and the buffer of entry.uri stay
        // fixed as the vector grows; lv2.URI points into that string.
        auto descriptor = std::make_unique<Descriptor>();
        descriptor->entry = entry;
        descriptor->bundle = &bundle;
        descriptor->lv2.URI = descriptor->entry.uri.c_str();
        descriptor->lv2.instantiate = Instantiate;
        descriptor->lv2.connect_port = ConnectPort;
        descriptor->lv2.activate = Activate;
        descriptor->lv2.run = Run;
        descriptor->lv2.deactivate = Deactivate;
        descriptor->lv2.cleanup = Cleanup;
        descriptor->lv2.extension_data = ExtensionData;
        bundle.descriptors.push_back(std::move(descriptor));
    }
    return bundle;
}

const Descriptor* FindDescriptor(const LV2_Descriptor* lv2) {
    std::lock_guard<std::mutex> lock(g_bundles_mutex);
    for (const auto& bundle : Bundles()) {
        for (const auto& descriptor : bundle.second->descriptors) {
            // Hosts pass back the very pointer they were given, so matching by address is enough.
            if (&descriptor->lv2 == lv2) {
                return descriptor.get();
            }
        }
    }
    return nullptr;
}

LV2_Handle Instantiate(const LV2_Descriptor* lv2, double rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
    auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(Feature(features, LV2_LOG__log)));
    const auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
    LV2_Log_Logger logger;
    // The LV2 logger helpers print to standard error when the host offers no log feature, so
    // errors below are reported either way.
    lv2_log_logger_init(&logger, map, log);

    const Descriptor* descriptor = FindDescriptor(lv2);
    if (descriptor == nullptr) {
        lv2_log_error(&logger, "se_lv2_bridge: asked for a plug-in it did not describe\n");
        return nullptr;
    }
    // The rate is checked before any loading work is done.
    if (!sepatch::sample_rate_allowed(rate)) {
        lv2_log_error(&logger, "%s: refusing a sample rate of %g Hz: %s\n", descriptor->entry.uri.c_str(), rate,
                      sepatch::kSampleRateLimitText);
        return nullptr;
    }
    try {
        auto bridge = std::make_unique<Bridge>(*descriptor, rate, map, logger);
        // The path the host gives is preferred; the bundle's own path is used only when it gives
        // none.
        const std::string refused = bridge->Load(bundle_path != nullptr ? bundle_path : descriptor->bundle->path,
                                                 *descriptor, BlockSize(options, map));
        if (!refused.empty()) {
            bridge->Error(refused.c_str());
            return nullptr;
        }
        // Ownership passes to the host only on success; on a refusal or a throw the unique_ptr
        // frees the bridge.
        return bridge.release();
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "%s: %s\n", descriptor->entry.uri.c_str(), e.what());
        return nullptr;
    }
}

const LV2_Descriptor* DescriptorAt(Bundle& bundle, uint32_t index) {
    if (!bundle.error.empty()) {
        std::fprintf(stderr, "se_lv2_bridge: %s\n", bundle.error.c_str());
        // Once cleared, later calls find an empty descriptor list and return null without printing
        // again.
        bundle.error.clear();  // said once
        return nullptr;
    }
    // An index past the end returns null, which ends a host's enumeration.
    return index < bundle.descriptors.size() ? &bundle.descriptors[index]->lv2 : nullptr;
}

// The lib interface: the host names the bundle.
const LV2_Descriptor* LibGetPlugin(LV2_Lib_Handle handle, uint32_t index) {
    std::lock_guard<std::mutex> lock(g_bundles_mutex);
    return DescriptorAt(*static_cast<Bundle*>(handle), index);
}

// Nothing is freed: bundles and their descriptors stay for the life of the process.
void LibCleanup(LV2_Lib_Handle) {}

}  // namespace
}  // namespace selv2

extern "C" {

LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(const char* bundle_path, const LV2_Feature* const*) {
    std::lock_guard<std::mutex> lock(selv2::g_bundles_mutex);
    if (bundle_path == nullptr) {
        return nullptr;
    }
    selv2::Bundle& bundle = selv2::LoadBundle(bundle_path);
    // The lib struct is refilled on every call, under the lock; its handle is the Bundle itself,
    // which LibGetPlugin casts back.
    bundle.lib.handle = &bundle;
    bundle.lib.size = sizeof bundle.lib;
    bundle.lib.cleanup = selv2::LibCleanup;
    bundle.lib.get_plugin = selv2::LibGetPlugin;
    return &bundle.lib;
}

// For hosts without the lib interface: the bundle is the folder this file was loaded from.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    Dl_info info;
    // dladdr on this function names the shared object that holds it, which lies in the bundle
    // folder.
    if (dladdr(reinterpret_cast<void*>(&lv2_descriptor), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // The folder is kept with its trailing slash; a bare file name gives "./".
    path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    std::lock_guard<std::mutex> lock(selv2::g_bundles_mutex);
    return selv2::DescriptorAt(selv2::LoadBundle(path), index);
}

}  // extern "C"
