#pragma once

#include "PanelOnly.h"

// Module 0, the seven-segment decoder, GUI side: turns the character code on "INPUT" into nine segment
// values. It keeps no state; the segment values live in the host between changes.
class GuiModule : public PanelOnlyGui {
public:
    using PanelOnlyGui::PanelOnlyGui;

    // A change of "INPUT" rewrites all nine segment pins, "A" first; other pins are ignored.
    void OnGuiPinValueChange(SeGuiPin* pin) override;
};
