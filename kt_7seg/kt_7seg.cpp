// The plug-in's exported functions. Module 0 is the seven-segment decoder (Module, GuiModule), module 1
// the integer unitizer (Module2, GuiModule2).
#include "GuiModule.h"
#include "GuiModule2.h"
#include "Module.h"
#include "Module2.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

// The decoder's name and id: one 70-character text. Its about text is not a string of its own but
// the same stored characters from the ninth on.
constexpr char kDecoderName[] =
    "pg_77700  456"
    "                                                         ";
static_assert(sizeof kDecoderName == 70 + 1, "70 characters");
constexpr int kDecoderAboutOffset = 8;

constexpr char kUnitizerName[] = "kt_int_unitizer";
constexpr char kUnitizerAbout[] =
    "gui floats to integer units\n"
    "use in combination with kt_7seg for multiple digit display\n"
    "https://example.org/se_modules/kt_7seg";

void Describe(SEModuleProperties* properties, const char* name, const char* about) {
    properties->name = name;
    properties->id = name;
    properties->about = about;
    properties->flags = kt_7seg::kModuleFlags;
    properties->flags_ex = kt_7seg::kModuleFlagsEx;
}

}  // namespace

SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    // Written for every index, before the index is checked.
    properties->sdk_version = kt_7seg::kSdkVersion;
    switch (index) {
        case 0:
            Describe(properties, kDecoderName, kDecoderName + kDecoderAboutOffset);
            return true;
        case 1:
            Describe(properties, kUnitizerName, kUnitizerAbout);
            return true;
        default:
            return false;
    }
}

SE_PLUGIN_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
    switch (index) {
        case 0:
            return se_sdk2::MakeModuleObject<Module, GuiModule>(kind, host_callback, host_ptr);
        case 1:
            return se_sdk2::MakeModuleObject<Module2, GuiModule2>(kind, host_callback, host_ptr);
        default:
            return nullptr;
    }
}
