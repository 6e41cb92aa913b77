#pragma once

#include "PanelOnly.h"

// Module 0, the seven-segment decoder, audio side. It only describes the pins; the decoding runs in
// GuiModule, the same module's GUI side.
class Module : public PanelOnlyModule {
public:
    using PanelOnlyModule::PanelOnlyModule;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
};
