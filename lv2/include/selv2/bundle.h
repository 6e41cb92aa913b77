// An LV2 bundle made from a plug-in file: the names of its files, the Turtle that describes its modules,
// and the index that the bridge reads to find the plug-in file and the module behind each URI.
//
//   <stem>.lv2/manifest.ttl        every bridged module: URI, binary, its own .ttl
//   <stem>.lv2/<module>.ttl        name, about text, ports
//   <stem>.lv2/se_lv2_bridge.so    the bridge (the host core inside)
//   <stem>.lv2/<stem>.sem          the plug-in file itself
//   <stem>.lv2/<preset>.ttl        a preset: a module's control values from a patch file
//   <stem>.lv2/bridge.index        plug-in file name, options; per module: index, id, port signature, URI
//                                  and the pin meanings its ports were made from
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "selv2/ports.h"

namespace selv2 {

constexpr const char* kBridgeBinary = "se_lv2_bridge.so";
constexpr const char* kIndexFile = "bridge.index";
constexpr const char* kDefaultUriBase = "urn:se-sdk2:lv2:";

// What the plug-in's contract metadata says of the whole plug-in ("" when nothing).
struct PluginMeaning {
    std::string license;  // an SPDX URI or name
    std::string maintainer_name, maintainer_email;
    std::string version;  // "major.minor[.micro]"
};

// What the bundle is made from besides the plug-in file itself.
struct BundleSource {
    std::string uri_base = kDefaultUriBase;
    PluginMeaning plugin;
    std::map<int, ModuleMeaning> modules;  // by module index
    MapOptions options;
};

// A preset: one module's control values by port symbol, in the ports' numbers.
struct Preset {
    std::string name;
    int module = 0;  // index in the plug-in file
    std::vector<std::pair<std::string, float>> values;
};

// One module as the bundle presents it.
struct BundleModule {
    int module = 0;  // index in the plug-in file
    std::string id;
    std::string name;   // for doap:name: the module's name without surrounding blanks
    std::string about;  // the about text
    std::string uri;
    std::string ttl_file;
    std::string category;  // from the metadata; "" when none
    ModuleMeaning meaning;
    ModulePorts ports;
};

// A plug-in file's modules as a bundle: `presented` in module order, and every module that cannot be
// presented with the reason ("module 0 'name': no audio side ...").
struct BundlePlan {
    std::string sem_file;  // file name inside the bundle
    PluginMeaning plugin;
    MapOptions options;
    std::vector<BundleModule> presented;
    std::vector<std::string> refused;
    struct PresetFile {
        Preset preset;
        std::string uri;
        std::string ttl_file;
        const BundleModule* module = nullptr;  // into `presented`
    };
    std::vector<PresetFile> presets;
};

// URI of a module: <base><plug-in file stem>/<module id>, each part as a readable slug (Slug).
BundlePlan PlanBundle(const std::string& sem_file, const std::vector<sehost::ModuleInfo>& modules,
                      const BundleSource& source);
// Adds a preset of a presented module (its file name and URI made unique); std::runtime_error when the
// module is not presented.
void AddPreset(BundlePlan& plan, const Preset& preset);

std::string ManifestTtl(const BundlePlan& plan);
std::string ModuleTtl(const BundleModule& module, const PluginMeaning& plugin);
std::string PresetTtl(const BundlePlan::PresetFile& preset);

// A text as a URI path segment that reads well and never changes for the same text: letters, digits
// and "-._~" kept, every other run of bytes one '-', none at the ends; `fallback` when nothing is left.
std::string Slug(const std::string& text, const std::string& fallback);

// ---- The index -----------------------------------------------------------------------------------
struct IndexEntry {
    int module = 0;
    std::string id;
    std::string signature;
    std::string uri;
    ModuleMeaning meaning;  // the pins' roles, units and ranges the ports were made from
};

struct BundleIndex {
    std::string sem_file;
    MapOptions options;
    std::vector<IndexEntry> entries;
};

std::string IndexText(const BundlePlan& plan);
// Throws std::runtime_error saying what is wrong with the text.
BundleIndex ParseIndex(const std::string& text);

// Every byte outside [A-Za-z0-9-._~] as %XX, and back.
std::string PercentEncode(const std::string& text);
std::string PercentDecode(const std::string& text);

}  // namespace selv2
