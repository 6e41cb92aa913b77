// plughost lv2: the LV2 bundle of a plug-in file (lv2_command.cpp).
#pragma once

#include <string>

namespace plughost {

// Where the LV2 bridge lies beside a plughost program at `executable`: <bin>/../<libdir>/se_sdk2/, the
// same in the build tree and in an installed one.
std::string default_lv2_bridge(const std::string& executable);

}  // namespace plughost
