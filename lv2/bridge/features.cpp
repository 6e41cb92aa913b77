/*
 * Finds host-offered LV2 features by URI and reads the block size from the host's option list,
 * preferring nominal, then maximum, then the default.
 */
#include "features.h"

#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

namespace selv2 {

const void* Feature(const LV2_Feature* const* features, const char* uri) {
    // A null features array counts as empty; the scan stops at the null entry that ends the array.
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
    return nullptr;
}

int32_t BlockSize(const LV2_Options_Option* options, LV2_URID_Map* map) {
    if (options == nullptr || map == nullptr) {
        return kDefaultBlockSize;
    }
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID maximum = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atom_int = map->map(map->handle, LV2_ATOM__Int);
    int32_t nominal_value = 0;
    int32_t maximum_value = 0;
    // The option list ends at an entry whose key is 0, and only atom:Int options with data are
    // read.
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->type != atom_int || o->value == nullptr) {
            continue;
        }
        int32_t value = 0;
        // Copying the bytes means the option's value pointer need not be aligned for int32_t.
        std::memcpy(&value, o->value, sizeof value);
        if (o->key == nominal) nominal_value = value;
        if (o->key == maximum) maximum_value = value;
    }
    // Zero or negative values count as absent: nominal 0 with maximum 4096 returns 4096.
    if (nominal_value > 0) return nominal_value;
    if (maximum_value > 0) return maximum_value;
    return kDefaultBlockSize;
}

}  // namespace selv2
