// The plug-in's two exported functions: one module, audio side only.
#include <se_sdk2/SEModuleMain.h>

#include "Module.h"

SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    if (index != 0) {
        return false;
    }
    properties->name = "My VCA";
    properties->id = "my_vca";  // unique among all modules: patches refer to the module by it
    properties->about = "Voltage-controlled amplifier\nGain 10 V = unity; Linear or Squared response";
    properties->sdk_version = SE_SDK_VERSION;
    return true;
}

SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    return index == 0 ? se_sdk2::MakeModuleObject<Module>(kind, host_callback, host_ptr) : nullptr;
}
