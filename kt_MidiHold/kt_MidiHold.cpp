// The plug-in's exported functions: one module, audio side only.
#include "Module.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

// The module's name doubles as its unique id.
constexpr char kNameAndId[] = "gh_34222 345                                         ";
constexpr char kAbout[] = "                                         ";
static_assert(sizeof kNameAndId == 53 + 1 && sizeof kAbout == 41 + 1, "");

// Not SE_SDK_VERSION: the module has always answered 2230, the version it was first built against, and
// hosts may rely on the number they know it by.
constexpr int32_t kSdkVersion = 2230;

}  // namespace

SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    // Written before the index is checked: the host may read it even when no module is described.
    properties->sdk_version = kSdkVersion;
    if (index != 0) {
        return false;
    }
    properties->name = kNameAndId;
    properties->id = kNameAndId;
    properties->about = kAbout;
    properties->flags = 0x200;
    properties->flags_ex = 0x100;
    return true;
}

SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    // No GUI side: kind 2 gives null like any unknown kind.
    return index == 0 ? se_sdk2::MakeModuleObject<Module>(kind, host_callback, host_ptr) : nullptr;
}
