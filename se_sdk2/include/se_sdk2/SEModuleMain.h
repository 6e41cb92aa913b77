/// @file
/// The plug-in's exported functions. A plug-in lists its modules once, in a table of se_sdk2::ModuleEntry,
/// and SE_PLUGIN_MODULES defines both exports from it:
///
///     const se_sdk2::ModuleEntry kModules[] = {
///         se_sdk2::Entry<Module, GuiModule>("My Module", "my_module", "What it does"),
///     };
///     SE_PLUGIN_MODULES(kModules)
///
/// (SE_PLUGIN_MODULES_DESCRIBED for a plug-in that keeps the numbers it was first published with.)
/// The library exports nothing else.
#pragma once

#include <cstddef>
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

/// One module of a plug-in: its description and the factory of its objects.
struct ModuleEntry {
    const char* name;
    const char* id;  ///< unique among all modules: patches refer to the module by it
    const char* about;
    void* (*make)(int32_t kind, SEHostCallback host_callback, void* host_ptr);
    /// Written to SEModuleProperties only by a plug-in that describes itself with FixedFlags.
    int32_t flags = 0;
    int32_t flags_ex = 0;
};

/// The entry of a module whose audio side is AudioModule and whose GUI side is GuiModule (void: none).
template <class AudioModule, class GuiModule = void>
constexpr ModuleEntry Entry(const char* name, const char* id, const char* about, int32_t flags = 0,
                            int32_t flags_ex = 0) {
    return ModuleEntry{name, id, about, &MakeModuleObject<AudioModule, GuiModule>, flags, flags_ex};
}

/// How getModuleProperties fills the host's record.
struct DescriptionStyle {
    int32_t sdk_version = SE_SDK_VERSION;
    /// The version is written before the index is checked, so that it reaches the host even past the last
    /// module; otherwise nothing is written past the last module.
    bool version_for_every_index = false;
    /// flags and flags_ex are written from the entry; otherwise the host's values stay.
    bool write_flags = false;
};

/// Modules built against this framework: the present version, for the modules described only.
constexpr DescriptionStyle kCurrentDescription{};

/// Modules that keep the numbers they were first published with: a fixed version, written for every index,
/// and the entries' flag words. Hosts and stored patches may know a module by these numbers.
constexpr DescriptionStyle FixedFlags(int32_t sdk_version) { return DescriptionStyle{sdk_version, true, true}; }

/// getModuleProperties over a table of `count` entries.
inline bool DescribeModule(const ModuleEntry* entries, size_t count, const DescriptionStyle& style, int32_t index,
                           SEModuleProperties* properties) {
    if (style.version_for_every_index) {
        properties->sdk_version = style.sdk_version;
    }
    if (index < 0 || static_cast<size_t>(index) >= count) {
        return false;
    }
    const ModuleEntry& entry = entries[index];
    properties->name = entry.name;
    properties->id = entry.id;
    properties->about = entry.about;
    properties->sdk_version = style.sdk_version;
    if (style.write_flags) {
        properties->flags = entry.flags;
        properties->flags_ex = entry.flags_ex;
    }
    return true;
}

/// makeModule over a table of `count` entries.
inline void* MakeModule(const ModuleEntry* entries, size_t count, int32_t index, int32_t kind,
                        SEHostCallback host_callback, void* host_ptr) {
    if (index < 0 || static_cast<size_t>(index) >= count) {
        return nullptr;
    }
    return entries[index].make(kind, host_callback, host_ptr);
}

}  // namespace se_sdk2

/// Defines the plug-in's two exported functions from an array of se_sdk2::ModuleEntry, module 0 first.
#define SE_PLUGIN_MODULES(entries) SE_PLUGIN_MODULES_DESCRIBED(entries, se_sdk2::kCurrentDescription)

/// The same, with descriptions written as `style` (a se_sdk2::DescriptionStyle) says.
#define SE_PLUGIN_MODULES_DESCRIBED(entries, style)                                                                    \
  SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {                  \
    return se_sdk2::DescribeModule(entries, sizeof(entries) / sizeof((entries)[0]), style, index, properties);         \
  }                                                                                                                    \
  SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback,                \
                                             void* host_ptr) {                                                         \
    return se_sdk2::MakeModule(entries, sizeof(entries) / sizeof((entries)[0]), index, kind, host_callback, host_ptr); \
  }
