// plughost validate: tries every module of a plug-in the way a hostile host, a careless patch and a
// long session would, through a registry of named checks, and reports each check's verdict with the
// seed that reproduces a failure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sehost/host.h"
#include "sevalidate/contracts.h"
#include "sevalidate/report.h"

namespace sevalidate {

struct ValidateOptions {
    std::string plugin_path;  // shown in the report and in the reproduce lines
    uint64_t seed = 1;
    int strictness = 5;                            // 1 to 10: which checks run, and how long
    std::vector<std::string> only;                 // run just these checks (names from the registry)
    bool isolate = true;                           // each check in a child process, so that a crash is reported (POSIX)
    bool verbose = false;                          // pass on what the plug-in printed on stderr
    unsigned timeout_seconds = 0;                  // per check and module, when isolated; 0: DefaultCheckTimeout
    std::shared_ptr<const ContractFile> contract;  // what the modules promise; null: the default checks only
    std::string contract_looked_for;  // where a contract file was looked for, named in the report when none
    bool warnings_as_errors = false;  // a warning fails the run (exit status 1)
    // Where the outcomes go; it prints the text report itself, if at all. Null: a report printing on the
    // stream RunValidate and ValidateFile are given.
    Report* report = nullptr;
};

// Seconds one check may take on one module before it is ended as hung: a few at strictness 5, growing
// with the strictness as the checks run longer.
unsigned DefaultCheckTimeout(int strictness);

// Runs the checks on the loaded plug-in and prints the report on `out`. Answers the exit status: 0 when
// every check that ran passed (and none warned, with warnings as errors), 1 otherwise. Unknown names in `only` throw
// std::invalid_argument.
int RunValidate(std::shared_ptr<sehost::PluginLibrary> library, const ValidateOptions& options, std::ostream& out);

// Loads the plug-in file and runs RunValidate on it. Where processes can be forked, the file is loaded in
// a child process first, so that a plug-in that crashes the host while it is enumerated is reported as a
// crashed "load" instead of ending the validator. A file that is no plug-in throws sehost::HostError.
int ValidateFile(const std::string& path, const ValidateOptions& options, std::ostream& out);

// The registry as text: one line per check (name, strictness, description).
std::string ListChecks();

// The seed a check runs with: the run's seed mixed with the check's name and the module index, so that
// `--only NAME --seed N` replays exactly what the full run did.
uint64_t CheckSeed(uint64_t run_seed, const std::string& check, int module_index);

}  // namespace sevalidate
