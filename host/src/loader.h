// The platform's dynamic loader, reduced to what the host needs. Failures answer null and leave the
// loader's own reason in `reason`.
#pragma once

#include <string>

namespace sehost {
namespace loader {

void* Open(const std::string& path, std::string& reason);
void* Symbol(void* handle, const char* name, std::string& reason);
void Close(void* handle);

}  // namespace loader
}  // namespace sehost
