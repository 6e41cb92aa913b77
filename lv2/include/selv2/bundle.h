// An LV2 bundle made from a plug-in file: the names of its files, the Turtle that describes its modules,
// and the index that the bridge reads to find the plug-in file and the module behind each URI.
//
//   <stem>.lv2/manifest.ttl        every bridged module: URI, binary, its own .ttl
//   <stem>.lv2/<module>.ttl        name, about text, ports
//   <stem>.lv2/se_lv2_bridge.so    the bridge (the host core inside)
//   <stem>.lv2/<stem>.sem          the plug-in file itself
//   <stem>.lv2/bridge.index        plug-in file name; per module: index, id, port signature, URI
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "selv2/ports.h"

namespace selv2 {

constexpr const char* kBridgeBinary = "se_lv2_bridge.so";
constexpr const char* kIndexFile = "bridge.index";
constexpr const char* kDefaultUriBase = "urn:se-sdk2:lv2:";

// One module as the bundle presents it.
struct BundleModule {
    int module = 0;  // index in the plug-in file
    std::string id;
    std::string name;   // for doap:name: the module's name without surrounding blanks
    std::string about;  // the about text
    std::string uri;
    std::string ttl_file;
    ModulePorts ports;
};

// A plug-in file's modules as a bundle: `presented` in module order, and every module that cannot be
// presented with the reason ("module 0 'name': no audio side ...").
struct BundlePlan {
    std::string sem_file;  // file name inside the bundle
    std::vector<BundleModule> presented;
    std::vector<std::string> refused;
};

// URI of a module: <base><plug-in file stem>/<module id>, each part percent-encoded (ids hold spaces).
BundlePlan PlanBundle(const std::string& sem_file, const std::vector<sehost::ModuleInfo>& modules,
                      const std::string& uri_base);

std::string ManifestTtl(const BundlePlan& plan);
std::string ModuleTtl(const BundleModule& module);

// ---- The index -----------------------------------------------------------------------------------
struct IndexEntry {
    int module = 0;
    std::string id;
    std::string signature;
    std::string uri;
};

struct BundleIndex {
    std::string sem_file;
    std::vector<IndexEntry> entries;
};

std::string IndexText(const BundlePlan& plan);
// Throws std::runtime_error saying what is wrong with the text.
BundleIndex ParseIndex(const std::string& text);

// Every byte outside [A-Za-z0-9-._~] as %XX, and back.
std::string PercentEncode(const std::string& text);
std::string PercentDecode(const std::string& text);

}  // namespace selv2
