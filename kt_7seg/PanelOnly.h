// What both modules of kt_7seg share. Every pin is a GUI pin, so all the work happens on the GUI side:
// the audio-side object has nothing to compute and only asks to sleep, and the GUI-side object keeps
// idle calls switched on for as long as it lives.
#pragma once

#include <cstdint>

#include <se_sdk2/SEGUI_base.h>
#include <se_sdk2/SEModule_base.h>

namespace kt_7seg {

// Values that both module descriptions carry; the host interprets them.
constexpr int32_t kModuleFlags = 0x200;
constexpr int32_t kModuleFlagsEx = 0x100;
// Not SE_SDK_VERSION: the module has always answered 2230, the version it was first built against, and
// hosts may rely on the number they know it by.
constexpr int32_t kSdkVersion = 2230;

}  // namespace kt_7seg

// The audio side of a panel-only module: it installs a processing function that only asks to sleep.
// With GUI pins only, the framework binds no audio pin.
class PanelOnlyModule : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    void open() override;

    // Sends HC_SLEEP on every call, whatever the block; the host may keep calling.
    void SE_CDECL sub_process_sleep(int32_t buffer_offset, int32_t sample_frames);
};

// The GUI side of a panel-only module: idle calls on from Initialise, off at destruction.
class PanelOnlyGui : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;
    ~PanelOnlyGui() override;
    void Initialise(bool flag) override;
    bool OnIdle() override;
};
