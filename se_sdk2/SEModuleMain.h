// The pattern of a plug-in's exported functions. Each plug-in defines both with SE_PLUGIN_EXPORT; the
// library exports nothing else.
#pragma once

#include <new>

#include "SEGUI_base.h"
#include "SEModule_base.h"
#include "abi/all.h"
#include "platform.h"

#define SE_PLUGIN_EXPORT extern "C" SE_EXPORT

// Fills the description of module `index`; false past the last module.
SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties);

// Creates the audio-side (kind 1) or GUI-side (kind 2) object of module `index` and returns its record,
// or null for an unknown index or kind or when the object cannot be created.
SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback,
                                           void* host_ptr);

namespace se_sdk2 {

// Constructs an audio-side object and answers its record; null when the object cannot be created.
template <class Module>
void* MakeAudioObject(SEHostCallback host_callback, void* host_ptr) {
    Module* module = new (std::nothrow) Module(host_callback, host_ptr);
    return module ? module->getAeffect() : nullptr;
}

// Constructs a GUI-side object and answers its record. For kind 2 the host passes its GUI callback in
// the makeModule argument typed for the audio side.
template <class GuiModule>
void* MakeGuiObject(SEHostCallback host_callback, void* host_ptr) {
    GuiModule* module = new (std::nothrow) GuiModule(reinterpret_cast<SEGuiHostCallback>(host_callback), host_ptr);
    return module ? module->getEffect() : nullptr;
}

}  // namespace se_sdk2
