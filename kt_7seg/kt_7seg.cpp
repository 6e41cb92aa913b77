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

const se_sdk2::ModuleEntry kModules[] = {
    se_sdk2::Entry<Module, GuiModule>(kDecoderName, kDecoderName, kDecoderName + kDecoderAboutOffset,
                                      kt_7seg::kModuleFlags, kt_7seg::kModuleFlagsEx),
    se_sdk2::Entry<Module2, GuiModule2>(kUnitizerName, kUnitizerName, kUnitizerAbout, kt_7seg::kModuleFlags,
                                        kt_7seg::kModuleFlagsEx),
};

}  // namespace

// The version is written for every index, before the index is checked.
SE_PLUGIN_MODULES_DESCRIBED(kModules, se_sdk2::FixedFlags(kt_7seg::kSdkVersion))
