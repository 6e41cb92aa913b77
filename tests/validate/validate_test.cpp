// The validator itself: the deliberately broken fixtures fail the check that is about their fault, with
// a finding that says so; the correct fixture and our plug-ins pass.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sevalidate/checks.h"
#include "sevalidate/validate.h"

namespace {

std::string Plugin(const std::string& name) { return std::string(SE_PLUGIN_DIR) + "/" + name + ".sem"; }

sevalidate::CheckResult RunCheck(const std::string& plugin, const std::string& check, int strictness = 3) {
    const sevalidate::CheckDef* def = sevalidate::FindCheck(check);
    EXPECT_NE(def, nullptr) << check;
    sevalidate::CheckContext ctx;
    ctx.library = sehost::PluginLibrary::Load(Plugin(plugin));
    ctx.module_index = def->per_plugin ? -1 : 0;
    ctx.seed = sevalidate::CheckSeed(7, check, ctx.module_index);
    ctx.strictness = strictness;
    return def->run(ctx);
}

struct Fault {
    const char* fixture;
    const char* check;
    const char* finding;  // a piece of the text that names the fault
};

class BrokenFixture : public ::testing::TestWithParam<Fault> {};

TEST_P(BrokenFixture, FailsTheCheckAboutItsFault) {
    const Fault& fault = GetParam();
    const sevalidate::CheckResult result = RunCheck(fault.fixture, fault.check);
    EXPECT_EQ(result.verdict, sevalidate::Verdict::Failed) << result.detail;
    EXPECT_NE(result.detail.find(fault.finding), std::string::npos) << result.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Validator, BrokenFixture,
    ::testing::Values(Fault{"vf_static_lies", "static-outputs", "was reported ST_ONE_OFF"},
                      Fault{"vf_allocates", "no-allocation", "allocation(s) in a processing call"},
                      Fault{"vf_nan", "sample-rates", "nan (bits 0x"}, Fault{"vf_pin_gap", "pin-tables", "has a gap"},
                      Fault{"vf_enum_default", "pin-tables", "is no entry of \"Half,Quarter\""},
                      Fault{"vf_sleeps_streaming", "sleep", "with sleep honoured against sleep ignored"},
                      Fault{"vf_nondeterministic", "determinism", "a second run of the same scenario"},
                      Fault{"vf_input_as_output", "pin-directions",
                            "pin 0 \"In\" is declared an output (DR_OUT) with a default (\"0\") and a range"},
                      Fault{"vf_writes_input", "pin-directions",
                            "pin 0 \"In\" is declared an input (direction 0), but the module wrote into its buffer"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.fixture); });

// Sleeping is optional at the everyday strictness and expected from 8 on; either way the finding says
// what never sleeping costs and how to mend it.
TEST(Validator, AModuleThatNeverSleepsIsWarnedThenFailed) {
    for (const int strictness : {3, 7, 8, 10}) {
        const sevalidate::CheckResult result = RunCheck("vf_never_sleeps", "sleep", strictness);
        EXPECT_EQ(result.verdict, strictness >= 8 ? sevalidate::Verdict::Failed : sevalidate::Verdict::Warning)
            << "strictness " << strictness << ": " << result.detail;
        EXPECT_NE(result.detail.find("the module never asked to sleep"), std::string::npos) << result.detail;
        EXPECT_NE(result.detail.find("processing calls"), std::string::npos) << result.detail;
        EXPECT_NE(result.detail.find("CallHost(HC_SLEEP)"), std::string::npos) << result.detail;
    }
    // The correct fixture sleeps, and passes at every strictness.
    EXPECT_EQ(RunCheck("vf_correct", "sleep", 10).verdict, sevalidate::Verdict::Passed);
}

TEST(Validator, ReportsACrashWithTheSeedThatReproducesIt) {
    sevalidate::ValidateOptions options;
    options.plugin_path = "vf_midi_crash.sem";
    options.seed = 11;
    options.strictness = 2;
    options.only = {"midi-garbage"};
    std::ostringstream report;
    const int status = sevalidate::RunValidate(sehost::PluginLibrary::Load(Plugin("vf_midi_crash")), options, report);
    EXPECT_EQ(status, 1);
    EXPECT_NE(report.str().find("crashed  midi-garbage"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("reproduce: plughost validate vf_midi_crash.sem --only midi-garbage --seed 11"),
              std::string::npos)
        << report.str();
    EXPECT_NE(report.str().find("0 passed, 1 failed, 0 warnings, 0 skipped (1 crashed)"), std::string::npos)
        << report.str();
}

// A write into a buffer's guard zone, then a crash in close as a corrupted heap causes it: the crash
// report names the write, with the pin and the call that made it.
TEST(Validator, ACrashAfterAnOverrunNamesTheWrite) {
    sevalidate::ValidateOptions options;
    options.plugin_path = Plugin("vf_overrun");
    options.only = {"determinism"};
    std::ostringstream report;
    EXPECT_EQ(sevalidate::RunValidate(sehost::PluginLibrary::Load(Plugin("vf_overrun")), options, report), 1);
    const std::string text = report.str();
    EXPECT_NE(text.find("crashed (signal 6)"), std::string::npos) << text;
    EXPECT_NE(text.find("the heap was corrupted before this call; the write that did it: validate: instance 0: "
                        "pin 1 'Out': a write past the end of the pin's buffer (guard zone) in processing"),
              std::string::npos)
        << text;
}

TEST(Validator, ReportsAPluginThatCrashesTheHostWhileLoading) {
    // A record with a wrong magic is a breach the host refuses to go on from.
    sevalidate::ValidateOptions options;
    options.plugin_path = "vf_magic.sem";
    std::ostringstream report;
    EXPECT_EQ(sevalidate::ValidateFile(Plugin("vf_magic"), options, report), 1);
    EXPECT_NE(report.str().find("crashed  load"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("magic"), std::string::npos) << report.str();
}

TEST(Validator, PassesACorrectModuleOnEveryCheck) {
    sevalidate::ValidateOptions options;
    options.plugin_path = "vf_correct.sem";
    options.seed = 3;
    options.strictness = 3;
    std::ostringstream report;
    EXPECT_EQ(sevalidate::RunValidate(sehost::PluginLibrary::Load(Plugin("vf_correct")), options, report), 0)
        << report.str();
}

TEST(Validator, SameSeedSameVerdictsAndFindings) {
    const sevalidate::CheckResult first = RunCheck("vf_static_lies", "static-outputs");
    const sevalidate::CheckResult second = RunCheck("vf_static_lies", "static-outputs");
    EXPECT_EQ(first.detail, second.detail);
}

// A static-output finding lists the events delivered between the report and the change, with their
// pins, states and values, so that the scenario can be read without a debugger.
TEST(Validator, StaticFindingNamesTheEventsInBetween) {
    const sevalidate::CheckResult result = RunCheck("vf_static_lies", "static-outputs");
    EXPECT_NE(result.detail.find("; events delivered from sample "), std::string::npos) << result.detail;
    EXPECT_NE(result.detail.find("pin 0 'In' ST_"), std::string::npos) << result.detail;
    EXPECT_NE(result.detail.find(" value "), std::string::npos) << result.detail;
}

TEST(Validator, UnknownCheckNamesAreRefused) {
    sevalidate::ValidateOptions options;
    options.only = {"no-such-check"};
    std::ostringstream report;
    EXPECT_THROW(sevalidate::RunValidate(sehost::PluginLibrary::Load(Plugin("vf_correct")), options, report),
                 std::invalid_argument);
}

}  // namespace
