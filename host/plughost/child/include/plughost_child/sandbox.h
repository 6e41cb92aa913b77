// The kernel sandbox of every process that runs plug-in code. The supervisor (supervisor.h) starts that
// process in namespaces of its own; this unit confines it further, from the inside, before any plug-in
// code runs:
//
//   - all capabilities dropped, no_new_privs set;
//   - Landlock at the highest ABI the kernel has: read only the system's libraries and the paths the run
//     names (its plug-ins, its patch and inputs), write only its staging folder; no TCP bind or connect
//     (ABI 4); no signal to, and no abstract socket of, anything outside the run (ABI 6);
//   - a seccomp allow-list (libseccomp): every other system call ends the process, and the parent names
//     the call in its report ("tried ptrace");
//   - resource limits: address space, open files, no core dumps.
//
// What the kernel lacks is left out and said once on stderr (with what protection remains), or refused
// outright under `--sandbox require` or PLUGHOST_SANDBOX=require.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace plughost {

// The sandbox cannot be set up as required (--sandbox require): plughost ends with status 1.
class SandboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SandboxPolicy {
    std::vector<std::string> readable;  // files and folders (whole trees) the work reads
    std::vector<std::string> writable;  // folders (whole trees) the work writes in: the staging folder
    bool jack = false;                  // a JACK client: the server's sockets and shared memory
};

// "require": a missing mechanism refuses the run; anything else: it is named once and the run goes on.
void set_sandbox_mode(const std::string& mode);
bool sandbox_required();

// What this kernel offers, probed once: the namespaces the supervisor may ask for (clone flags), the
// Landlock ABI (0: none), whether seccomp filters load. notice() is the line naming what is missing
// ("" when nothing is).
struct SandboxSupport {
    unsigned long namespaces = 0;
    int landlock_abi = 0;
    bool seccomp = false;
    std::string notice() const;
};
const SandboxSupport& sandbox_support();
// The kernel (or a container) refused the namespaces: none are asked for from now on.
void sandbox_namespaces_refused();
// Names what is missing on stderr once per process; under `require` throws SandboxError instead.
void check_sandbox_support();

// In the process that will run plug-in code, before any of it runs: everything above. `refused_slot`
// is where the SIGSYS handler notes a refused system call (its number + 1) before the process ends.
// Answers "" or what could not be set up.
std::string confine_this_process(const SandboxPolicy& policy, volatile int* refused_slot);

// A refused system call, by number: its name ("ptrace") and what plug-ins may not do with it.
std::string system_call_name(int number);
std::string system_call_rule(int number);
// Whether the call would have started a process (fork, vfork, clone, exec).
bool starts_a_process(int number);

// The paths a patch file names (plug-ins, WAV and MIDI inputs: any string that names an existing file
// or folder, relative names taken from the patch's folder), for SandboxPolicy::readable. The JSON is read
// without loading anything; a file that does not parse answers the patch file alone.
std::vector<std::string> paths_named_in_patch(const std::string& patch_file);

// The folder of the plug-in file `name` as the plug-in folders find it (".", `plugin_dirs`, the build's
// own), with the plug-in folders themselves, for SandboxPolicy::readable.
std::vector<std::string> plugin_read_paths(const std::string& name, const std::vector<std::string>& plugin_dirs);

}  // namespace plughost
