// The validator's report: causes keyed so that one fault met in several places keys alike, readable
// findings (states by name, MIDI decoded, each side of a comparison named), the JUnit text XML can
// carry, the timing check on a module that stalls, and a timeout told from a slow call.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sevalidate/checks.h"
#include "sevalidate/report.h"
#include "sevalidate/trace_checks.h"
#include "sevalidate/validate.h"

namespace {

using sevalidate::CauseKey;
using sevalidate::CheckOutcome;
using sevalidate::CheckResult;
using sevalidate::Verdict;

std::string Plugin(const std::string& name) { return std::string(SE_PLUGIN_DIR) + "/" + name + ".sem"; }

struct CausePair {
    const char* a;
    const char* b;
    bool same;
};

TEST(ValidatorReport, CausesKeyAlikeWhereOnlyPlacesDiffer) {
    const CausePair pairs[] = {
        // The same write met at another sample and instance.
        {"host contract: instance 0: pin 1 'Out': a write past the end of the pin's buffer (guard zone) in "
         "processing at sample 0",
         "host contract: instance 3: pin 1 'Out': a write past the end of the pin's buffer (guard zone) in "
         "processing at sample 8192",
         true},
        // The context after "; " is not the cause.
        {"pin 1 'Out' is nan (bits 0x7FC00000) at sample 5; events delivered from sample 0 to 5: at 0 pin 0",
         "pin 1 'Out' is nan (bits 0x7FC00000) at sample 77; no event was delivered from sample 0 to 77", true},
        {"3 allocation(s) in a processing call at sample 10 for 64 samples (first of 24 bytes)",
         "1 allocation(s) in a processing call at sample 0 for 1 samples (first of 4096 bytes)", true},
        // Other pins, other directions of a write, other faults.
        {"host contract: instance 0: pin 1 'Out': a write past the end of the pin's buffer (guard zone)",
         "host contract: instance 0: pin 1 'Left': a write past the end of the pin's buffer (guard zone)", false},
        {"host contract: instance 0: pin 1 'Out': a write past the end of the pin's buffer (guard zone)",
         "host contract: instance 0: pin 1 'Out': a write before the start of the pin's buffer (guard zone)", false},
        {"crashed (signal 11) in processing", "crashed (signal 11) in an event delivery", false},
    };
    for (const CausePair& pair : pairs) {
        EXPECT_EQ(CauseKey(pair.a) == CauseKey(pair.b), pair.same) << pair.a << "\n" << pair.b;
    }
    EXPECT_EQ(CauseKey(""), "");
}

CheckOutcome Outcome(const char* check, int module, Verdict verdict, const std::string& detail,
                     const std::string& cause = "") {
    CheckOutcome outcome;
    outcome.check = check;
    outcome.module_index = module;
    outcome.result.verdict = verdict;
    outcome.result.detail = detail;
    outcome.result.cause = cause;
    return outcome;
}

// One cause failing several checks is told once in full; the others name the first; the causes shared by
// several checks are listed before the summary, which still counts checks.
TEST(ValidatorReport, OneCauseIsToldOnceWithTheChecksItFailed) {
    std::ostringstream text;
    sevalidate::Report report(&text);
    report.Begin("x.sem", 4, 5, false);
    report.BeginModule(0, "M", "module 0: \"M\"");
    const std::string fault = "host contract: instance 0: pin 1 'Out': a write past the end (guard zone)";
    report.Add(Outcome("sample-rates", 0, Verdict::Failed, "round 0 (seed 1): " + fault + " at sample 3\n",
                       fault + " at sample 3"));
    report.Add(Outcome("sleep", 0, Verdict::Failed, "round 2 (seed 9): " + fault + " at sample 80\n",
                       fault + " at sample 80"));
    report.Add(Outcome("determinism", 0, Verdict::Failed, "pin 1 'Out' differs at sample 4\n"));
    report.Add(Outcome("timing", 0, Verdict::Warning, "slow\n"));
    report.Add(Outcome("records", 0, Verdict::Passed, ""));
    report.End();
    const std::string out = text.str();
    EXPECT_EQ(out.find("round 2 (seed 9)"), std::string::npos) << out;
    EXPECT_NE(out.find("the same cause as sample-rates on module 0 above: " + fault + " at sample 80"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("one cause failed 2 checks: " + fault + " at sample 3\n           sample-rates, sleep\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("1 passed, 3 failed, 1 warning, 0 skipped; the failures have 2 causes\n"), std::string::npos)
        << out;
    EXPECT_EQ(report.ExitStatus(), 1);
}

TEST(ValidatorReport, WarningsFailTheRunOnlyWhenAsked) {
    for (const bool as_errors : {false, true}) {
        sevalidate::Report report;
        report.Begin("x.sem", 1, 5, as_errors);
        report.Add(Outcome("sleep", 0, Verdict::Warning, "never slept\n"));
        report.Add(Outcome("records", 0, Verdict::Passed, ""));
        EXPECT_EQ(report.ExitStatus(), as_errors ? 1 : 0);
        EXPECT_EQ(report.SummaryLine(), std::string("1 passed, 0 failed, 1 warning, 0 skipped") +
                                            (as_errors ? "; warnings count as failures" : ""));
    }
}

// Texts from a plug-in reach the XML escaped, with what XML cannot carry replaced.
TEST(ValidatorReport, JUnitCarriesAnyTextAsWellFormedXml) {
    sevalidate::Report report;
    report.Begin("a&b.sem", 1, 5, false);
    report.BeginModule(0, "M<1>", "");
    report.Add(Outcome("pin-tables", 0, Verdict::Failed, "pin 0 \"<in>\" & 'x' \x01\xFF\xC3\xA9\n"));
    report.Add(Outcome("sleep", 0, Verdict::Skipped, "no output\n"));
    const std::string xml = report.ToJUnit();
    EXPECT_NE(xml.find("<testsuites name=\"plughost validate a&amp;b.sem\" tests=\"2\" failures=\"1\" errors=\"0\" "
                       "skipped=\"1\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testsuite name=\"module 0 M&lt;1&gt;\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("pin 0 &quot;&lt;in&gt;&quot; &amp; &apos;x&apos; ??\xC3\xA9"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<skipped message=\"no output\"/>"), std::string::npos) << xml;
}

TEST(ValidatorMessages, MidiIsDecodedWithChannelsFromOne) {
    const struct {
        uint32_t message;
        const char* text;
    } cases[] = {
        {se_midi_pack(0x92, 61, 64), "note on ch 3 key 61 vel 64"},
        {se_midi_pack(0x8F, 0, 0), "note off ch 16 key 0 vel 0"},
        {se_midi_pack(0xB0, 7, 100), "control change ch 1 controller 7 value 100"},
        {se_midi_pack(0xC1, 5, 0), "program change ch 2 program 5"},
        {se_midi_pack(0xE0, 0, 64), "pitch bend ch 1 value 8192"},
        {se_midi_pack(0x90, 200, 1), "0x0001C890 (no well-formed short message)"},
        {0x12000090u, "0x12000090 (no well-formed short message)"},
        {se_midi_pack(0xF8, 0, 0), "system message 0x000000F8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sevalidate::DescribeMidi(c.message), c.text);
    }
}

// States by name, a message that moved said so, and each side named by what made it.
TEST(ValidatorMessages, StatusAndMidiDifferencesAreReadable) {
    const auto library = sehost::PluginLibrary::Load(Plugin("vf_correct"));
    const sehost::ModuleInfo& module = library->module(0);  // pin 1 'Out', pin 3 'MIDI In'
    sevalidate::Trace a, b;
    for (sevalidate::Trace* t : {&a, &b}) {
        t->audio.resize(module.pins.size());
        t->status.resize(module.pins.size());
        t->midi.resize(module.pins.size());
    }
    a.status[1] = {{15, ST_ONE_OFF}};
    b.status[1] = {{0, ST_STREAMING}};
    EXPECT_EQ(sevalidate::TraceDifference(module, a, b, true, "block size 64", "block size 1"),
              "pin 1 'Out' status report 0 differs: block size 64: ST_ONE_OFF at sample 15, block size 1: "
              "ST_STREAMING at sample 0");
    b.status = a.status;
    a.midi[3] = {{174, se_midi_pack(0x92, 61, 64)}};
    b.midi[3] = {{175, se_midi_pack(0x92, 61, 64)}};
    EXPECT_EQ(sevalidate::TraceDifference(module, a, b, true, "woken", "never let sleep"),
              "pin 3 'MIDI In' message 0 differs: woken: note on ch 3 key 61 vel 64 at sample 174, never let sleep: "
              "the same at sample 175");
}

// The sleep check's comparison names its sides, and a nondeterministic module's finding says which run
// gave which value.
TEST(ValidatorMessages, ComparisonsNameTheirSides) {
    sevalidate::CheckContext ctx;
    ctx.library = sehost::PluginLibrary::Load(Plugin("vf_nondeterministic"));
    ctx.seed = 7;
    ctx.strictness = 3;
    const CheckResult result = sevalidate::FindCheck("determinism")->run(ctx);
    EXPECT_NE(result.detail.find("differs at sample 0: first run: "), std::string::npos) << result.detail;
    EXPECT_NE(result.detail.find(", second run: "), std::string::npos) << result.detail;
    ctx.library = sehost::PluginLibrary::Load(Plugin("vf_sleeps_streaming"));
    const CheckResult sleep = sevalidate::FindCheck("sleep")->run(ctx);
    EXPECT_NE(sleep.detail.find("woken: "), std::string::npos) << sleep.detail;
    EXPECT_NE(sleep.detail.find(", never let sleep: "), std::string::npos) << sleep.detail;
}

// 50 ms in one call of a hundred, against blocks of at most 512 samples at 44.1 kHz or more (11.6 ms):
// the finding names the call, its time, the block size and the rate, and that the module waited.
TEST(ValidatorTiming, AModuleThatStallsFailsWithTheCallNamed) {
    for (const int strictness : {2, 10}) {
        sevalidate::CheckContext ctx;
        ctx.library = sehost::PluginLibrary::Load(Plugin("vf_stalls"));
        ctx.seed = sevalidate::CheckSeed(5, "timing", 0);
        ctx.strictness = strictness;
        const CheckResult result = sevalidate::FindCheck("timing")->run(ctx);
        EXPECT_EQ(result.verdict, Verdict::Failed) << result.detail;
        for (const char* piece : {"the processing call at sample ", " samples) took ", " ms, ", " a block of ",
                                  " samples lasts at ", " Hz; at strictness ", "the module waited in it"}) {
            EXPECT_NE(result.detail.find(piece), std::string::npos) << piece << "\n" << result.detail;
        }
        EXPECT_NE(result.detail.find(strictness <= 5 ? "may take 100% of it" : "may take 50% of it"), std::string::npos)
            << result.detail;
    }
}

// A call that never returns within the check's time is a timeout, and says so; the same module's slow
// calls are the timing check's.
TEST(ValidatorTiming, ATimeoutSaysTheCallNeverReturned) {
    sevalidate::ValidateOptions options;
    options.plugin_path = "vf_stalls.sem";
    options.only = {"sample-rates"};  // block size 1 at every rate: thousands of calls, one in a hundred stalls
    options.timeout_seconds = 1;
    std::ostringstream text;
    EXPECT_EQ(sevalidate::RunValidate(sehost::PluginLibrary::Load(Plugin("vf_stalls")), options, text), 1);
    EXPECT_NE(text.str().find("did not return within 1 s"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("a timeout: the call never returned"), std::string::npos) << text.str();
}

}  // namespace
