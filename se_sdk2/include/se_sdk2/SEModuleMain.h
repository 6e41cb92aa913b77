/// @file
/// The pattern of a plug-in's exported functions. Each plug-in defines both with SE_PLUGIN_EXPORT; the
/// library exports nothing else.
#pragma once

#include <new>
#include <type_traits>

#include "SEGUI_base.h"
#include "SEModule_base.h"
#include "abi/all.h"
#include "platform.h"

#define SE_PLUGIN_EXPORT extern "C" SE_EXPORT

/// The version number of this framework, for SEModuleProperties::sdk_version. A plug-in writes it for
/// each module it describes; hosts may adapt to it, and the patches they save may record it.
constexpr int32_t SE_SDK_VERSION = 2240;

/// Fills the description of module `index`; false past the last module.
SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties);

/// Creates the audio-side (kind 1) or GUI-side (kind 2) object of module `index` and returns its record,
/// or null for an unknown index or kind or when the object cannot be created.
SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr);

namespace se_sdk2 {

/// Constructs an audio-side object and answers its record; null when the object cannot be created.
template <class Module>
void* MakeAudioObject(SEHostCallback host_callback, void* host_ptr) {
    Module* module = new (std::nothrow) Module(host_callback, host_ptr);
    return module ? module->getAeffect() : nullptr;
}

/// Constructs a GUI-side object and answers its record. For kind 2 the host passes its GUI callback in
/// the makeModule argument typed for the audio side.
template <class GuiModule>
void* MakeGuiObject(SEHostCallback host_callback, void* host_ptr) {
    GuiModule* module = new (std::nothrow) GuiModule(reinterpret_cast<SEGuiHostCallback>(host_callback), host_ptr);
    return module ? module->getEffect() : nullptr;
}

/// makeModule for one module index: kind 1 constructs AudioModule, kind 2 GuiModule (void: the module
/// has no GUI side), every other kind gives null.
template <class AudioModule, class GuiModule = void>
void* MakeModuleObject(int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    if (kind == SE_KIND_AUDIO) {
        return MakeAudioObject<AudioModule>(host_callback, host_ptr);
    }
    if constexpr (!std::is_void_v<GuiModule>) {
        if (kind == SE_KIND_GUI) {
            return MakeGuiObject<GuiModule>(host_callback, host_ptr);
        }
    }
    return nullptr;
}

}  // namespace se_sdk2
