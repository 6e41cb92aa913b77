// The plug-in's exported functions: one module, with an audio side and a plain GUI side.
#include "GuiModule.h"
#include "Module.h"
#include <se_sdk2/SEModuleMain.h>

namespace {

constexpr char kAbout[] =
    "BiQuad Filter Coefficient Generator\n"
    "Calculates Various Filter Coefficients for the RZ_BiQuad_Engine modules\n"
    "\n"
    "*Note: ax=input bx=output Coefficients\n"
    "a0,a1,a2,b1,b2 for IIR Filter\n"
    "(*)Note: coefficient values are x10 (i.e 10v = 1.0 coeff)\n"
    "\n"
    "Pitch/Freq: Cutoff Frequency (Oct,Khz,Hz)\n"
    "Res/Q: Resonance or Q *Must Not Exceed 0-10v*\n"
    "Gain: For Parametric filter 0-10 (5=unity)\n"
    "Filter Type:-\n"
    "   LPF(A,B,C,D,E), HPF(A,B,C,D,E), BPF, BPF-Peak, Notch, Notch2, Parametric, Allpass\n"
    "Quality Modes:\n"
    "    Realtime: Best for Smooth Fast Modulation (Increased CPU)\n"
    "    Economy: Best for Static or Slow Modulation (Low CPU)\n"
    "Pitch/Freq Mode: Oct,Khz,Hz\n"
    "Filter Function: Connect to same link on RZ_BiQuad_Engine modules\n"
    "Output to RZ_Filter_Engine?:-\n"
    "   Set to [Yes] only if linked to RZ_BiQuad_Engine modules - Reduces CPU in Economy mode\n"
    "Cascade/Res Balancing:\n"
    "   Manual:- Direct User control *Can cause loud signals with Cascading\n"
    "   Auto:- Balances the Resonance response according to the Cascade setting\n"
    "Active On/Off switch";

// Described with the present framework version; the flag words are left as the host set them.
const se_sdk2::ModuleEntry kModules[] = {
    se_sdk2::Entry<Module, GuiModule>("RZ_BiQuad_Filter_Coeff", "BiQuad_Filter_Coeff_Gen_RZ2006", kAbout),
};

}  // namespace

SE_PLUGIN_MODULES(kModules)
