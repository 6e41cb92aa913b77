// The coefficient generator's GUI side: the framework's GUI object with nothing of its own.
#pragma once

#include <se_sdk2/SEGUI_base.h>

class GuiModule : public SEGUI_base {
public:
    GuiModule(SEGuiHostCallback host_callback, void* host_ptr) : SEGUI_base(host_callback, host_ptr) {}
};
