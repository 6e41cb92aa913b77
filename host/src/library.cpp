// Loading a plug-in file and enumerating its modules and pins.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "internal.h"
#include "loader.h"
#include "sehost/host.h"
#include "sehost/pin_values.h"

namespace sehost {

namespace {

// Far past any real plug-in; a library that never answers false is broken.
constexpr int kMaxModules = 1024;
// EnumeratePins asks for pin indices 0 to 4095; reaching index 4096 closes the temporary object
// and throws a HostError.
constexpr int kMaxPins = 4096;

// EnumerationCallback compares the struct behind a record's host pointer with this value to tell
// whether that pointer really leads to an EnumerationHost.
constexpr uint32_t kEnumerationSentinel = 0x454E554D;  // "ENUM"

// The host record handed to the temporary audio-side object that describes its pins. Before MD_OPEN
// nothing is expected to call back; what does gets sane answers.
struct EnumerationHost {
    uint32_t sentinel = kEnumerationSentinel;
    // Null while makeModule runs, so any audio record is accepted then; once set, callbacks must
    // come with exactly this record.
    SEMod_struct_base2* record = nullptr;
    // Raised as pins are described, so HC_GET_PIN_COUNT answers the count so far: after pins 0 and
    // 2 get audio-side indices and pin 1 does not, it answers 2.
    int32_t audio_pins = 0;  // pins described so far that get audio-side objects
};

// Checks the magic first, then the host pointer; either failure goes to ContractBreach, which does
// not return. Only HC_GET_PIN_COUNT gets a non-zero answer.
intptr_t SE_CDECL EnumerationCallback(SEMod_struct_base2* effect, int32_t opcode, int32_t, int32_t, void*, float) {
    if (effect == nullptr || effect->magic != SE_AUDIO_MAGIC) {
        detail::ContractBreach("host callback during enumeration with a record whose magic is wrong");
    }
    auto* host = static_cast<EnumerationHost*>(effect->host_ptr);
    if (host == nullptr || host->sentinel != kEnumerationSentinel ||
        (host->record != nullptr && host->record != effect)) {
        detail::ContractBreach("host callback during enumeration with a record whose host pointer is wrong");
    }
    switch (opcode) {
        case HC_GET_PIN_COUNT:
            return host->audio_pins;
        default:
            return 0;
    }
}

// HasGui passes a null host pointer, so only the magic can be checked; every opcode gets 0.
intptr_t SE_CDECL EnumerationGuiCallback(SEGUI_struct_base* effect, int32_t, int32_t, int32_t, void*, float) {
    if (effect == nullptr || effect->magic != SE_GUI_MAGIC) {
        detail::ContractBreach("GUI host callback during enumeration with a record whose magic is wrong");
    }
    return 0;
}

// A null text from the plug-in becomes an empty string.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Keeps null apart from empty, so a pin with no default text differs from one whose default is "".
std::optional<std::string> OptionalText(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

// Makes a temporary audio-side object, asks for pin properties from index 0 upward until the
// dispatcher answers 0, then closes it with MD_CLOSE; hitting kMaxPins closes it before throwing.
std::vector<PinInfo> EnumeratePins(SEMakeModuleFn make_module, int module_index, const std::string& context) {
    std::vector<PinInfo> pins;
    EnumerationHost host;
    SEMod_struct_base2* record = nullptr;
    {
        // The label scope ends with the call, so the host's floating-point state and crash label
        // cover only the plug-in's own code.
        detail::LabelScope label(PluginCall::MakeModule);
        record = static_cast<SEMod_struct_base2*>(make_module(module_index, SE_KIND_AUDIO, EnumerationCallback, &host));
    }
    if (record == nullptr) {
        return pins;  // a module without an audio side describes no pins
    }
    host.record = record;
    if (record->magic != SE_AUDIO_MAGIC || record->dispatcher_ptr == nullptr) {
        detail::ContractBreach(context + ": makeModule answered a record whose magic or dispatcher is wrong");
    }
    int audio_index = 0;
    for (int index = 0;; ++index) {
        if (index >= kMaxPins) {
            detail::LabelScope label(PluginCall::Close);
            record->dispatcher_ptr(record, MD_CLOSE, 0, 0, nullptr, 0.0f);
            throw HostError(context + ": describes more than " + std::to_string(kMaxPins) + " pins");
        }
        // Zeroed so that fields the plug-in leaves unset read as null pointers and 0.
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        intptr_t described = 0;
        {
            detail::LabelScope label(PluginCall::GetPinProperties);
            described = record->dispatcher_ptr(record, MD_GET_PIN_PROPERTIES, index, 0, &properties, 0.0f);
        }
        // A zero answer ends the list, so the pins are numbered contiguously from 0.
        if (described == 0) {
            break;
        }
        PinInfo pin;
        pin.index = index;
        pin.label = Text(properties.name);
        pin.direction = properties.direction;
        pin.datatype = properties.datatype;
        pin.flags = properties.flags;
        pin.default_value = OptionalText(properties.default_value);
        pin.datatype_extra = OptionalText(properties.datatype_extra);
        pin.binds_member = properties.variable_address != nullptr;
        // Only pins whose flags give them an audio-side object get an audio index; the others keep
        // the PinInfo default.
        if (SE_HasAudioSideIndex(properties.flags)) {
            pin.audio_index = audio_index++;
            host.audio_pins = audio_index;
        }
        pins.push_back(std::move(pin));
    }
    // Declared at function scope, so the label and floating-point state stay in force until the
    // function returns.
    detail::LabelScope label(PluginCall::Close);
    record->dispatcher_ptr(record, MD_CLOSE, 0, 0, nullptr, 0.0f);
    return pins;
}

// Makes the GUI-side object only to learn whether one exists, and closes it with GD_CLOSE at once;
// a null answer means the module has no GUI.
bool HasGui(SEMakeModuleFn make_module, int module_index, const std::string& context) {
    SEGUI_struct_base* record = nullptr;
    {
        detail::LabelScope label(PluginCall::MakeModule);
        record = static_cast<SEGUI_struct_base*>(
            make_module(module_index, SE_KIND_GUI, reinterpret_cast<SEHostCallback>(EnumerationGuiCallback), nullptr));
    }
    if (record == nullptr) {
        return false;
    }
    if (record->magic != SE_GUI_MAGIC || record->dispatcher_ptr == nullptr) {
        detail::ContractBreach(context + ": makeModule kind 2 answered a record whose magic or dispatcher is wrong");
    }
    detail::LabelScope label(PluginCall::GuiDispatch);
    record->dispatcher_ptr(record, GD_CLOSE, 0, 0, nullptr, 0.0f);
    return true;
}

// One load of a plug-in file by the platform's loader, unloaded when the last library object made from
// it goes.
struct Image {
    // Takes over the loader's result; the destructor closes it, and shared_ptr copies let several
    // libraries share one load.
    explicit Image(const loader::Loaded& from) : loaded(from) {}
    ~Image() { loader::Close(loaded); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    loader::Loaded loaded;
};

// The loads alive in this process by the identity of their file: loading a file whose bytes are those of
// a live load shares that load (one plug-in-wide state per file, as the platform's loader keeps it when
// a file is loaded twice); a file whose bytes changed since is loaded afresh beside it. Patches on
// different threads load, hence the lock.
std::atomic_flag g_loads_flag = ATOMIC_FLAG_INIT;

// Function-local static, built on first use; weak pointers keep the map from holding loads alive.
std::map<std::string, std::weak_ptr<Image>>& LiveImages() {
    static std::map<std::string, std::weak_ptr<Image>> images;
    return images;
}

// Null both when the identity is unknown and when every library of that load is gone.
std::shared_ptr<Image> LiveImage(const std::string& identity) {
    detail::SpinGuard lock(g_loads_flag);
    const auto found = LiveImages().find(identity);
    return found == LiveImages().end() ? nullptr : found->second.lock();
}

// The newest load of a file is the one later loads compare with.
void KeepLiveImage(const std::string& identity, const std::shared_ptr<Image>& image) {
    // Expired entries are pruned on each insert, so the map holds only loads that are still alive.
    detail::SpinGuard lock(g_loads_flag);
    auto& images = LiveImages();
    for (auto it = images.begin(); it != images.end();) {
        it = it->second.expired() ? images.erase(it) : std::next(it);
    }
    // Replaces any older load of the same identity; that older load lives on for as long as its
    // libraries do.
    images[identity] = image;
}

}  // namespace

// Splits on every comma without trimming: "a,,b" gives "a", "", "b"; an empty string gives one
// empty entry; no list at all gives none.
std::vector<std::string> PinInfo::list_entries() const {
    std::vector<std::string> entries;
    if (!datatype_extra) {
        return entries;
    }
    std::string entry;
    for (char c : *datatype_extra) {
        if (c == ',') {
            entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    entries.push_back(entry);
    return entries;
}

// Reports only the first defect, checking module fields before pins in order; the empty string
// means none was found.
std::string ModuleDefect(const ModuleInfo& module) {
    const auto too_long = [](const std::string& text, size_t bound) { return text.size() > bound; };
    if (too_long(module.name, kMaxNameBytes)) {
        return "the module name is " + std::to_string(module.name.size()) + " bytes long (at most " +
               std::to_string(kMaxNameBytes) + ")";
    }
    if (too_long(module.id, kMaxNameBytes)) {
        return "the module id is " + std::to_string(module.id.size()) + " bytes long (at most " +
               std::to_string(kMaxNameBytes) + ")";
    }
    if (too_long(module.about, kMaxTextBytes)) {
        return "the about text is " + std::to_string(module.about.size()) + " bytes long (at most " +
               std::to_string(kMaxTextBytes) + ")";
    }
    for (const PinInfo& pin : module.pins) {
        const std::string where = "pin " + std::to_string(pin.index);
        if (too_long(pin.label, kMaxNameBytes)) {
            return where + ": the label is " + std::to_string(pin.label.size()) + " bytes long (at most " +
                   std::to_string(kMaxNameBytes) + ")";
        }
        const std::string named = where + " '" + pin.label + "'";
        // Accepts exactly three directions: DR_IN, DR_OUT and kDirectionLinkInput.
        if (pin.direction != DR_IN && pin.direction != DR_OUT && pin.direction != kDirectionLinkInput) {
            return named + ": direction " + std::to_string(pin.direction) + " is neither an input (" +
                   std::to_string(DR_IN) + ", or " + std::to_string(kDirectionLinkInput) +
                   " for a link) nor an output (" + std::to_string(DR_OUT) + ")";
        }
        if (pin.datatype != DT_MIDI && pin.datatype != DT_FSAMPLE && !IsValueType(pin.datatype)) {
            return named + ": unknown data type " + std::to_string(pin.datatype);
        }
        if (pin.default_value && too_long(*pin.default_value, kMaxTextBytes)) {
            return named + ": the default text is " + std::to_string(pin.default_value->size()) +
                   " bytes long (at most " + std::to_string(kMaxTextBytes) + ")";
        }
        if (pin.datatype_extra && too_long(*pin.datatype_extra, kMaxTextBytes)) {
            return named + ": the list is " + std::to_string(pin.datatype_extra->size()) + " bytes long (at most " +
                   std::to_string(kMaxTextBytes) + ")";
        }
    }
    return "";
}

// With duplicate labels, the first pin that matches wins.
const PinInfo& ModuleInfo::pin(const std::string& label) const {
    for (const PinInfo& p : pins) {
        if (p.label == label) {
            return p;
        }
    }
    throw HostError("module '" + name + "' has no pin '" + label + "'");
}

std::shared_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path) { return Open(path, false); }

std::shared_ptr<PluginLibrary> PluginLibrary::Reload(const std::string& path) { return Open(path, true); }

// Checks the path, reuses a live load of the same file unless fresh is set or its bytes changed,
// otherwise loads it and records it; then resolves both exports and describes every module.
std::shared_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, bool fresh) {
    const std::string context = "plug-in '" + path + "'";
    std::error_code error;
    // The error_code overloads do not throw; a failed check reads as "no such file".
    if (!std::filesystem::exists(path, error)) {
        throw HostError("cannot load " + context + ": no such file");
    }
    if (std::filesystem::is_directory(path, error)) {
        throw HostError("cannot load " + context + ": it is a directory");
    }
    const std::optional<std::string> identity = loader::FileIdentity(path);
    std::shared_ptr<Image> image;
    // Where FileIdentity answers nothing, as on Windows, every open loads the file anew.
    if (identity && !fresh) {
        image = LiveImage(*identity);
        // Same file identity but different bytes: the file was rewritten in place, so a new load
        // is made beside the old one.
        if (image && !loader::SameContent(image->loaded, path)) {
            image.reset();
        }
    }
    std::string reason;
    if (!image) {
        const loader::Loaded loaded = loader::Open(path, reason);
        if (loaded.handle == nullptr) {
            throw HostError("cannot load " + context + ": " + reason);
        }
        image = std::make_shared<Image>(loaded);
        if (identity) {
            KeepLiveImage(*identity, image);
        }
    }
    std::shared_ptr<PluginLibrary> library(new PluginLibrary());
    library->m_path = path;
    // The library keeps the image, so its handle stays valid for as long as the library lives.
    library->m_handle = image->loaded.handle;
    library->m_image = image;
    // A missing export throws; the half-built library is then released, and the load goes with its
    // last owner.
    for (const char* name : {"getModuleProperties", "makeModule"}) {
        void* address = loader::Symbol(library->m_handle, name, reason);
        if (address == nullptr) {
            throw HostError("cannot load " + context + ": missing export '" + name + "' (" + reason + ")");
        }
        if (std::strcmp(name, "makeModule") == 0) {
            library->m_make_module = reinterpret_cast<SEMakeModuleFn>(address);
        } else {
            library->m_get_module_properties = reinterpret_cast<SEGetModulePropertiesFn>(address);
        }
    }

    // Modules are described from index 0 until getModuleProperties answers false; each one makes
    // temporary plug-in objects for its pins and its GUI check.
    for (int index = 0;; ++index) {
        if (index >= kMaxModules) {
            throw HostError(context + ": getModuleProperties never answers false");
        }
        SEModuleProperties properties;
        std::memset(&properties, 0, sizeof properties);
        bool described = false;
        {
            detail::LabelScope label(PluginCall::GetModuleProperties);
            described = library->m_get_module_properties(index, &properties);
        }
        if (!described) {
            break;
        }
        ModuleInfo module;
        module.index = index;
        module.name = Text(properties.name);
        module.id = Text(properties.id);
        module.about = Text(properties.about);
        module.flags = properties.flags;
        module.flags_ex = properties.flags_ex;
        module.sdk_version = properties.sdk_version;
        // Errors about a module name the file, the index and the module's name, e.g. "plug-in 'x'
        // module 2 'Gain'".
        const std::string module_context = context + " module " + std::to_string(index) + " '" + module.name + "'";
        module.pins = EnumeratePins(library->m_make_module, index, module_context);
        module.has_gui = HasGui(library->m_make_module, index, module_context);
        library->m_modules.push_back(std::move(module));
    }
    return library;
}

PluginLibrary::~PluginLibrary() = default;

const ModuleInfo& PluginLibrary::module(int index) const {
    // Checked before the cast, so a negative index is refused and never becomes a huge size_t.
    if (index < 0 || index >= static_cast<int>(m_modules.size())) {
        throw HostError("plug-in '" + m_path + "' has no module " + std::to_string(index) + " (it has " +
                        std::to_string(m_modules.size()) + ")");
    }
    return m_modules[static_cast<size_t>(index)];
}

}  // namespace sehost
