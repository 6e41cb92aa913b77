#include "PanelOnly.h"

namespace kt_7seg {

bool DescribeGuiPin(const GuiPinDescription* table, size_t count, int32_t index, SEPinProperties* properties) {
    if (index < 0 || static_cast<size_t>(index) >= count) {
        return false;
    }
    const GuiPinDescription& row = table[index];
    properties->name = row.label;
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->default_value = row.default_value;
    properties->flags = IO_UI_COMMUNICATION;
    return true;
}

}  // namespace kt_7seg

void PanelOnlyModule::open() {
    setSubProcess(&PanelOnlyModule::sub_process_sleep);
    SEModule_base::open();
}

void SE_CDECL PanelOnlyModule::sub_process_sleep(int32_t, int32_t) { CallHost(HC_SLEEP); }

PanelOnlyGui::~PanelOnlyGui() { CallHost(GH_SET_IDLE, 0); }

void PanelOnlyGui::Initialise(bool flag) {
    CallHost(GH_SET_IDLE, 1);
    SEGUI_base::Initialise(flag);
}

bool PanelOnlyGui::OnIdle() { return true; }
