// The registry of named checks. Each check has a kebab-case name, a one-line description, the
// strictness level from which it runs, and one function; it runs on one module of a plug-in (or once on
// the plug-in for the checks marked so) and answers a verdict with the details of what broke.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace sevalidate {

enum class Verdict { Passed, Failed, Skipped, Warning, Crashed };
const char* VerdictName(Verdict verdict);

struct CheckResult {
    Verdict verdict = Verdict::Passed;
    std::string detail;  // what broke, or why the check was skipped; lines separated by '\n'
    // One line naming the root of what broke, without where it was met (no round, seed or host
    // configuration): checks failed by one cause are reported together. Empty: the detail's first line.
    std::string cause;

    static CheckResult Pass() { return {}; }
    static CheckResult Skip(const std::string& why) { return {Verdict::Skipped, why, {}}; }
};

struct CheckContext {
    std::shared_ptr<sehost::PluginLibrary> library;
    int module_index = 0;  // -1 for a check that runs once per plug-in
    uint64_t seed = 0;     // this check's own seed, derived from the run's seed
    int strictness = 5;
    // `base` repetitions at the default strictness 5, scaled with the strictness (at least 1).
    int Scaled(int base) const;
    const sehost::ModuleInfo& module() const { return library->module(module_index); }
};

struct CheckDef {
    const char* name;
    const char* description;
    int strictness;   // runs when the requested strictness is at least this
    bool per_plugin;  // once per plug-in instead of once per module
    CheckResult (*run)(const CheckContext&);
};

// A result as a text, for a child process to answer its parent, and back.
std::string EncodeResult(const CheckResult& result);
CheckResult DecodeResult(const std::string& text);

const std::vector<CheckDef>& Checks();
const CheckDef* FindCheck(const std::string& name);

}  // namespace sevalidate
