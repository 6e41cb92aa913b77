// The system calls a process running plug-in code may make: an allow-list loaded with libseccomp.
#pragma once

#include <string>

namespace plughost {

// Whether libseccomp can build a filter for this architecture.
bool seccomp_policy_available();

// Loads the filter into this process (and every thread it starts). A call outside the list raises
// SIGSYS; the handler installed here writes the call's number + 1 to `refused_slot` and ends the process
// with SIGKILL. `jack`: the few calls a JACK client adds. Answers "" or why the filter could not load.
std::string load_seccomp_policy(bool jack, volatile int* refused_slot);

}  // namespace plughost
