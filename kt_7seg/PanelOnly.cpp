/*
 * open installs the sleeping process function before the base open. The GUI side turns idle on
 * before the base Initialise and off at destruction.
 */
#include "PanelOnly.h"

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
