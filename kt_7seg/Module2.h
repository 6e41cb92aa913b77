#pragma once

#include "PanelOnly.h"

// Module 1, the integer unitizer, audio side. It only describes the pins; the work happens in
// GuiModule2, the same module's GUI side.
class Module2 : public PanelOnlyModule {
public:
    using PanelOnlyModule::PanelOnlyModule;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
};
