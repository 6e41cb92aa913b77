// The exports of se_test_module.
#include "test_modules.h"
#include <se_sdk2/SEModuleMain.h>

// Describes and builds the plug-in's two modules by index: getModuleProperties fills in name, id,
// about text and version for the probe and the sink, and makeModule creates the matching object
// for an index and a kind, the probe with an audio and a GUI side and the sink with an audio side
// only.
SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    switch (index) {
        case probe::kProbeModule:
            properties->name = "se_test_probe";
            properties->id = "se_test_probe";
            properties->about = "Exercises the framework\nfor the host's tests";
            properties->sdk_version = 2240;
            return true;
        case probe::kSinkModule:
            properties->name = "se_test_sink";
            properties->id = "se_test_sink";
            properties->about = "An audio and a MIDI input";
            properties->flags = 0x200;
            properties->sdk_version = 2240;
            return true;
        // Any other index returns false and leaves properties untouched.
        default:
            return false;
    }
}

SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    if (index == probe::kProbeModule && kind == SE_KIND_AUDIO) {
        return se_sdk2::MakeAudioObject<probe::TestProbe>(host_callback, host_ptr);
    }
    if (index == probe::kProbeModule && kind == SE_KIND_GUI) {
        return se_sdk2::MakeGuiObject<probe::TestProbeGui>(host_callback, host_ptr);
    }
    if (index == probe::kSinkModule && kind == SE_KIND_AUDIO) {
        return se_sdk2::MakeAudioObject<probe::TestSink>(host_callback, host_ptr);
    }
    // Every other index and kind pair, such as a GUI object for the sink, gets no object.
    return nullptr;
}
