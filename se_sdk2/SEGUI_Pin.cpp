/*
 * Reads and writes a GUI pin's value and text through the owning module's host callback, with the
 * pin's index as the key.
 */
#include <se_sdk2/SEGUI_Pin.h>

#include <cstring>
#include <vector>

#include <se_sdk2/SEGUI_base.h>

int SeGuiPin::getValueInt() {
    // Starts at zero so that a host call that writes nothing answers 0.
    int32_t cell = 0;
    module->CallHost(GH_GET_PIN_VALUE, index, 0, &cell);
    return cell;
}

float SeGuiPin::getValueFloat() {
    // The host fills four bytes, which are copied into a float rather than read through a cast
    // pointer.
    unsigned char cell[4] = {};
    module->CallHost(GH_GET_PIN_VALUE, index, 0, cell);
    float value;
    std::memcpy(&value, cell, sizeof value);
    return value;
}

void SeGuiPin::setValueInt(int v) { module->CallHost(GH_SET_PIN_VALUE, index, v, nullptr, 0.0f); }

void SeGuiPin::setValueFloat(float f) { module->CallHost(GH_SET_PIN_VALUE, index, 0, nullptr, f); }

std::string SeGuiPin::getValueText() {
    // A null text from the host answers an empty string.
    const char* text = reinterpret_cast<const char*>(module->CallHost(GH_GET_PIN_TEXT, index, 0, nullptr));
    return text ? std::string(text) : std::string();
}

void SeGuiPin::setValueText(const std::string& text) {
    module->CallHost(GH_SET_PIN_TEXT, index, 0, const_cast<char*>(text.c_str()));
}

std::u16string SeGuiPin::getExtraData() {
    // The first call passes no buffer and answers the capacity; the second passes that capacity
    // and the buffer to fill.
    const intptr_t capacity = module->CallHost(GH_GET_PIN_EXTRA_DATA, index, 0, nullptr);
    if (capacity <= 0) {
        return std::u16string();
    }
    // Zero-filled, with one spare element, so that a host that fills the whole capacity without a NUL
    // still leaves a terminated text.
    std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 1, u'\0');
    module->CallHost(GH_GET_PIN_EXTRA_DATA, index, static_cast<int32_t>(capacity), buffer.data());
    return std::u16string(buffer.data());
}
