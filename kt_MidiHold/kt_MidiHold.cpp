// The plug-in's exported functions: one module, audio side only.
#include "Module.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

// The module's name doubles as its unique id.
constexpr char kNameAndId[] = "gh_34222 345                                         ";
constexpr char kAbout[] = "                                         ";
static_assert(sizeof kNameAndId == 53 + 1 && sizeof kAbout == 41 + 1, "");

// No GUI side: makeModule with kind 2 gives null like any unknown kind.
const se_sdk2::ModuleEntry kModules[] = {
    se_sdk2::Entry<Module>(kNameAndId, kNameAndId, kAbout, 0x200, 0x100),
};

}  // namespace

// Not SE_SDK_VERSION: the module has always answered 2230, the version it was first built against, written
// for every index, and hosts may rely on the numbers they know it by.
SE_PLUGIN_MODULES_DESCRIBED(kModules, se_sdk2::FixedFlags(2230))
