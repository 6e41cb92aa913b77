// Shared by the end-to-end cases: where the plug-in files are, the expected pin tables, and the checks
// of the records that every loaded plug-in hands to the host. The same cases run natively, on 32-bit
// Linux under qemu-i386 and on Windows x64 under Wine, and must give the same results everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "sehost/patch_checks.h"

namespace e2e {

// The folder of the .sem files: the environment variable SE_E2E_PLUGIN_DIR when set (to run the cases
// against installed or distributed files), else the build's plug-in folder.
std::string PluginDirectory();
std::shared_ptr<sehost::PluginLibrary> Load(const std::string& plugin_name);

// One pin as the module must describe it. nullptr: the field is null.
struct ExpectedPin {
    const char* label;
    int32_t direction;
    int32_t datatype;
    const char* default_value;
    const char* datatype_extra;
    int32_t flags;
    bool binds_member;
};

// Compares the module's whole pin list with the table, field by field, naming the pin on a mismatch.
void ExpectPins(const sehost::ModuleInfo& module, const std::vector<ExpectedPin>& expected);

// The records of a running instance, as the host reads them: the audio-side record (magic bytes, version,
// host pointer and object set, entry points present), MD_GET_PROCESS_INFO describing the stored
// processing-function reference truthfully (its first word is the code address in sub_process_ptr,
// the others zero), and the GUI-side record when there is one.
void ExpectTruthfulRecords(sehost::Patch& patch, int instance);

// The x87 control word and MXCSR of the calling thread (x86 targets; elsewhere the rounding mode).
struct FpuState {
    uint32_t x87 = 0;
    uint32_t sse = 0;
    int rounding = 0;
    bool operator==(const FpuState& other) const {
        return x87 == other.x87 && sse == other.sse && rounding == other.rounding;
    }
};
FpuState ReadFpuState();

}  // namespace e2e
