// The plug-in's two exported functions: two modules, audio side only.
#include <se_sdk2/SEModuleMain.h>

#include "Module.h"
#include "NoteToCv.h"

SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    switch (index) {
        case 0:
            properties->name = "My VCA";
            properties->id = "my_vca";  // unique among all modules: patches refer to the module by it
            properties->about = "Voltage-controlled amplifier\nGain 10 V = unity; Linear or Squared response";
            break;
        case 1:
            properties->name = "My Note to CV";
            properties->id = "my_note_cv";
            properties->about = "MIDI note to pitch (1 V/octave, 5 V = A 440 Hz) and gate (10 V)";
            break;
        default:
            return false;
    }
    properties->sdk_version = SE_SDK_VERSION;
    return true;
}

SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    switch (index) {
        case 0:
            return se_sdk2::MakeModuleObject<Module>(kind, host_callback, host_ptr);
        case 1:
            return se_sdk2::MakeModuleObject<NoteToCv>(kind, host_callback, host_ptr);
        default:
            return nullptr;
    }
}
