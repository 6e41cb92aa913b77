// The plug-in's exported functions: one module, with an audio side and a plain GUI side.
#include "GuiModule.h"
#include "Module.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

constexpr char kAbout[] =
    "Glide Control\n"
    "Ver:2.93\n"
    "\n"
    "Independent Rise and Fall Glide rates\n"
    "Linear or Non-Linear Glide modes\n"
    "Linear mode can be Rate or Constant time";

// Described with the present framework version; the flag words are left as the host set them.
const se_sdk2::ModuleEntry kModules[] = {
    se_sdk2::Entry<Module, GuiModule>("RZ_Glide", "Glide_RZ2008", kAbout),
};

}  // namespace

SE_PLUGIN_MODULES(kModules)
