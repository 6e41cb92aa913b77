#pragma once

#include <cstdint>

#include "PanelOnly.h"

// Module 1, the integer unitizer, GUI side. It keeps one float value in step with a normalised control
// position, a pair of step buttons and two "Value Out" pins, and shows it as seven digit codes for a row
// of seven-segment decoders (module 0).
class GuiModule2 : public PanelOnlyGui {
public:
    GuiModule2(SEGuiHostCallback host_callback, void* host_ptr);

    // With flag true: repairs "min" = "max" = 0 by setting "max" to 10, then blanks the display.
    void Initialise(bool flag) override;
    void OnGuiPinValueChange(SeGuiPin* pin) override;

private:
    // Writes value back to the position and both float "Value Out" pins, remembers it and shows it.
    void TakeOver(float value, float min, float range);
    void Show(float value);
    void BlankDigits();

    // The value most recently shown or taken over. Not a number until the first value arrives, so that
    // the first "Value Out" is always taken over and a display change before it stays blank.
    float m_last_value;
};
