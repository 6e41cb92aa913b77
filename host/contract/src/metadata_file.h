// Reading the metadata a contract file gives from format 3 on (metadata.h): what can be checked in the
// file alone is checked here, at its place; what needs the pin table is checked when the contract is
// bound (metadata_rules.h).
#pragma once

#include <cstdint>

#include "secontract/metadata.h"
#include "sepatch/json_node.h"

namespace secontract {

// [low, high], low <= high.
void read_range(const sepatch::Node& node, double& lo, double& hi);

// The plug-in's "license", "maintainer" and "version" from the file's root; `format` below 3 refuses them.
PluginMetadata read_plugin_metadata(const sepatch::Node& root, int64_t format);

// A module's "category": one of ModuleCategories().
std::string read_category(const sepatch::Node& node);

// One pin's entry under a module's "pins".
PinMetadata read_pin_metadata(const sepatch::Node& node);

}  // namespace secontract
