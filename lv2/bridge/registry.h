// The bundles this process has loaded, and a descriptor for every module each bundle's index lists.
// Entries live as long as the process: hosts keep descriptor pointers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>

#include "selv2/bundle.h"

namespace selv2 {

struct Bundle;

struct Descriptor {
    LV2_Descriptor lv2{};
    IndexEntry entry;
    Bundle* bundle = nullptr;
};

struct Bundle {
    std::string path;  // with a trailing '/'
    BundleIndex index;
    std::string error;  // why the index could not be read
    std::vector<std::unique_ptr<Descriptor>> descriptors;
    LV2_Lib_Descriptor lib{};
};

std::string WithSlash(std::string path);

}  // namespace selv2
