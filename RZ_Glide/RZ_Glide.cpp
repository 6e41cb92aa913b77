// The plug-in's exported functions: one module, with an audio side and a plain GUI side.
#include "GuiModule.h"
#include "Module.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

constexpr const char* kName = "RZ_Glide";
constexpr const char* kId = "Glide_RZ2008";
constexpr const char* kAbout =
    "Glide Control\n"
    "Ver:2.93\n"
    "\n"
    "Independent Rise and Fall Glide rates\n"
    "Linear or Non-Linear Glide modes\n"
    "Linear mode can be Rate or Constant time";

constexpr int32_t kSdkVersion = SE_SDK_VERSION;

}  // namespace

SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    // Past the last module nothing is written; flags and flags_ex are never written.
    if (index != 0) {
        return false;
    }
    properties->name = kName;
    properties->id = kId;
    properties->about = kAbout;
    properties->sdk_version = kSdkVersion;
    return true;
}

SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    return index == 0 ? se_sdk2::MakeModuleObject<Module, GuiModule>(kind, host_callback, host_ptr) : nullptr;
}
