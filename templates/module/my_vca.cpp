// The plug-in's two exported functions: two modules, audio side only.
#include <se_sdk2/SEModuleMain.h>

#include "Module.h"
#include "NoteToCv.h"

namespace {

// Every module of the plug-in, module 0 first: its name, its id (unique among all modules: patches refer
// to the module by it), its about text, and its audio-side class (a GUI-side class would follow it).
const se_sdk2::ModuleEntry kModules[] = {
    se_sdk2::Entry<Module>("My VCA", "my_vca",
                           "Voltage-controlled amplifier\nGain 10 V = unity; Linear or Squared response"),
    se_sdk2::Entry<NoteToCv>("My Note to CV", "my_note_cv",
                             "MIDI note to pitch (1 V/octave, 5 V = A 440 Hz) and gate (10 V)"),
};

}  // namespace

SE_PLUGIN_MODULES(kModules)
