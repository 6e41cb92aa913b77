// The integer unitizer, audio side: its pin table. The work happens in GuiModule2.
#pragma once

#include "PanelOnly.h"

class Module2 : public PanelOnlyModule {
public:
    using PanelOnlyModule::PanelOnlyModule;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
};
