// Reading what a module did: each function answers an empty text when the trace keeps the rule, or
// one line saying where and how it broke it.
#pragma once

#include <string>
#include <vector>

#include "sehost/host.h"
#include "sevalidate/contracts.h"
#include "sevalidate/probe_host.h"

namespace sevalidate {

// Every sample of every audio output is finite.
std::string FirstNonFinite(const sehost::ModuleInfo& module, const Trace& trace);
// No sample of the named outputs is a denormal.
std::string FirstDenormal(const sehost::ModuleInfo& module, const Trace& trace,
                          const std::vector<std::string>& outputs);
// After a report of ST_ONE_OFF or ST_STOPPED at sample t, an output keeps its value at t until its next
// report.
std::string StaticViolation(const sehost::ModuleInfo& module, const Trace& trace);
// Messages on MIDI outputs are packed short messages: a status byte, bits 24 to 31 clear, and, with
// data_bytes_valid, data bytes below 0x80.
std::string MidiViolation(const sehost::ModuleInfo& module, const Trace& trace, bool data_bytes_valid);
// Values the module gave its GUI pins keep the contract's rules.
std::string GuiViolation(const sehost::ModuleInfo& module, const Trace& trace, const std::vector<GuiRule>& rules);
// The first difference between two traces of the same scenario (audio bit for bit, MIDI, GUI writes and,
// with statuses, the status reports), each side named by what made it ("woken", "block size 64").
std::string TraceDifference(const sehost::ModuleInfo& module, const Trace& a, const Trace& b, bool statuses,
                            const std::string& a_name, const std::string& b_name);

std::string DescribeSample(float value);
// A packed short MIDI message as a reader knows it: "note on ch 3 key 61 vel 64", channels counted from
// 1; what is no well-formed message as its hexadecimal word, said so.
std::string DescribeMidi(uint32_t message);

}  // namespace sevalidate
