// What the bridge takes from the features an LV2 host passes to instantiate(): the URID map, the log,
// the block size among the options.
#pragma once

#include <cstdint>

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace selv2 {

// The block size the module is told when the host names none.
constexpr int32_t kDefaultBlockSize = 1024;

// The data of the feature with this URI, or null when the host offers none.
const void* Feature(const LV2_Feature* const* features, const char* uri);

// The block size the host announces (nominal, else maximum), or kDefaultBlockSize.
int32_t BlockSize(const LV2_Options_Option* options, LV2_URID_Map* map);

}  // namespace selv2
