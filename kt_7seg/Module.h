// The seven-segment decoder, audio side: its pin table. The decoding runs in GuiModule.
#pragma once

#include "PanelOnly.h"

class Module : public PanelOnlyModule {
public:
    using PanelOnlyModule::PanelOnlyModule;
    bool getPinProperties(int32_t index, SEPinProperties* properties) override;
};
