/// @file
/// SeGuiPin: the GUI side's handle on one of a module's GUI pins. It holds no value: every read asks the
/// host and every write hands the value to the host.
#pragma once

#include <cstdint>
#include <string>

class SEGUI_base;

class SeGuiPin {
public:
    void Init(int p_index, SEGUI_base* p_module) {
        index = p_index;
        module = p_module;
    }
    int getIndex() const { return index; }
    SEGUI_base* getModule() const { return module; }

    /// The read operations pick the interpretation of the host's 4-byte cell; they do not check the pin's
    /// data type, so integer pins are read with getValueInt and float pins with getValueFloat.
    int getValueInt();
    float getValueFloat();
    void setValueInt(int v);
    void setValueFloat(float f);
    /// A copy of the host's text, taken before returning.
    std::string getValueText();
    void setValueText(const std::string& text);
    /// The pin's extra data as 16-bit characters, up to the first NUL.
    std::u16string getExtraData();

private:
    int index = 0;
    SEGUI_base* module = nullptr;
};
