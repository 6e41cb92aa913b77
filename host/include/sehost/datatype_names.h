// The two names each pin data type goes by: its constant ("DT_FLOAT"), for messages about the binary
// contract, and the word the tools show ("float"). One table, so that both agree on every type.
#pragma once

#include <cstdint>

#include <se_sdk2/abi/all.h>

namespace sehost {

struct DatatypeNames {
    int32_t datatype;
    const char* constant;  // "DT_FLOAT"
    const char* word;      // "float"
};

inline constexpr DatatypeNames kDatatypeNames[] = {
    {DT_ENUM, "DT_ENUM", "list"},        {DT_MIDI, "DT_MIDI", "midi"},    {DT_BOOL, "DT_BOOL", "bool"},
    {DT_FSAMPLE, "DT_FSAMPLE", "audio"}, {DT_FLOAT, "DT_FLOAT", "float"}, {DT_INT, "DT_INT", "int"},
};

// The names of a known data type, or null.
constexpr const DatatypeNames* FindDatatypeNames(int32_t datatype) {
    for (const DatatypeNames& names : kDatatypeNames) {
        if (names.datatype == datatype) {
            return &names;
        }
    }
    return nullptr;
}

}  // namespace sehost
