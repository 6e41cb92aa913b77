// What a plug-in file holds, checked before the platform's loader maps it. The loader maps every segment
// a program header names and reads the section headers; a file that ends before them faults the process
// (SIGBUS) instead of failing to load, and a file of another kind fails with a message about ELF headers
// that does not say what the file is.
#pragma once

#include <cstddef>
#include <string>

namespace sehost {
namespace detail {

// The processor this host runs plug-ins of, as messages name it ("x86-64").
const char* HostMachineName();

// Why the bytes of a file cannot be a plug-in for this host, or "" when they can be mapped: an ELF file
// of this host's word size, byte order and processor, a shared library, whose program headers' segments,
// section header table and sections all lie inside the file. A Windows plug-in (PE file), a text file
// and an empty file are named as such.
std::string PluginImageDefect(const unsigned char* bytes, size_t size);

}  // namespace detail
}  // namespace sehost
