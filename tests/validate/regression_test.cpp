// Faults the validator found in the plug-ins, each replayed in the smallest scenario that shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "input_signal.h"
#include "probe_host.h"
#include "trace_checks.h"

namespace {

using sevalidate::HostConfig;
using sevalidate::ProbeHost;
using sevalidate::Signal;

std::shared_ptr<sehost::PluginLibrary> Load(const std::string& name) {
    return sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/" + name + ".sem");
}

// Glide pins.
enum { INPUT = 0, GLIDE_OUT = 1, RISE = 2, FALL = 3, SYSTEM = 4, LINEAR_MODE = 5, GLIDE_ACTIVE = 7, RESET_MODE = 8,
       RESET_LEVEL = 9, OFF_MODE = 11 };

// Inputs are announced in pin order at open, so "Glide Active" OFF arrives while "Glide OFF Output Mode"
// still reads Bypass: the countdown is armed, then Hold takes over.
std::unique_ptr<ProbeHost> GlideOffInHold(float input) {
    HostConfig config;
    config.block_size = 64;
    auto host = std::make_unique<ProbeHost>(Load("RZ_Glide"), 0, config);
    host->AddInstance();
    host->SetValue(0, GLIDE_ACTIVE, 0, 0);
    host->SetValue(0, OFF_MODE, 1, 0);
    host->SetValue(0, RESET_MODE, 0, 0);  // "Reset Change"
    host->SetAudio(0, INPUT, Signal::Constant(input), 0);
    host->SetAudio(0, RESET_LEVEL, Signal::Constant(0.2f), 0);
    host->Open();
    return host;
}

void ExpectHeld(const ProbeHost& host, uint64_t from, uint64_t to, float value) {
    const std::vector<float>& out = host.trace(0).audio[GLIDE_OUT];
    ASSERT_GE(out.size(), to);
    for (uint64_t t = from; t < to; ++t) {
        ASSERT_EQ(out[t], value) << "at sample " << t;
    }
}

bool ReportedAt(const ProbeHost& host, uint64_t at, state_type state) {
    for (const sevalidate::StatusRecord& r : host.trace(0).status[GLIDE_OUT]) {
        if (r.at == at && r.state == state) return true;
    }
    return false;
}

// Hold reports a reset only when its countdown had long run out: it asked to sleep in the same call,
// and the host went on serving a buffer that held the new value only from the reset on.
TEST(GlideRegression, HoldWaitsAWholeBlockAfterAResetBeforeItSleeps) {
    auto host = GlideOffInHold(0.5f);
    host->SetAudio(0, RESET_LEVEL, Signal::Constant(0.7f), 1000);  // mid-block, long after the last change
    host->Run(3000);
    EXPECT_TRUE(ReportedAt(*host, 1000, ST_ONE_OFF));
    ExpectHeld(*host, 1000, 3000, 0.7f);
    EXPECT_EQ(sevalidate::StaticViolation(host->module(), host->trace(0)), "");
}

// "Glide Active" reported OFF again on the sample of a reset took the reset value over as the held one,
// so the output changed without a report.
TEST(GlideRegression, HoldReportsAResetFollowedByGlideActiveOffOnTheSameSample) {
    auto host = GlideOffInHold(0.5f);
    host->SetAudio(0, RESET_LEVEL, Signal::Constant(0.3f), 3000);
    host->SetValue(0, GLIDE_ACTIVE, 0, 3000);
    host->Run(4000);
    EXPECT_TRUE(ReportedAt(*host, 3000, ST_ONE_OFF));
    ExpectHeld(*host, 3000, 4000, 0.3f);
    EXPECT_EQ(sevalidate::StaticViolation(host->module(), host->trace(0)), "");
}

// Switching from Hold to Bypass under a streaming input left the countdown armed from a static input
// before: Bypass slept while passing a stream, and the host served a stale buffer.
TEST(GlideRegression, BypassUnderAStreamingInputNeverSleeps) {
    auto host = GlideOffInHold(0.1f);
    Signal sine;
    sine.kind = Signal::Kind::Sine;
    sine.depth = 0.5f;
    sine.rate = 0.01;
    host->SetAudio(0, INPUT, sine, 500);
    host->SetValue(0, OFF_MODE, 0, 1000);
    host->Run(4000);
    const std::vector<float>& out = host->trace(0).audio[GLIDE_OUT];
    for (uint64_t t = 1000; t < 4000; ++t) {
        ASSERT_EQ(out[t], sine.At(t)) << "at sample " << t;
    }
}

// A glide that settles at the end of a call reports the output static from the next sample; a status
// change on that very sample installed the glide function again, which moved the output on from a value
// up to 0.00001 away from the target.
TEST(GlideRegression, GlidingAgainOnTheSettleSampleKeepsTheReportedValue) {
    auto run = [](int64_t poke_at) {
        HostConfig config;
        config.block_size = 64;
        auto host = std::make_unique<ProbeHost>(Load("RZ_Glide"), 0, config);
        host->AddInstance();
        host->SetValue(0, SYSTEM, 0, 0);  // Non-Linear
        host->SetAudio(0, RISE, Signal::Constant(5.0f), 0);
        host->SetAudio(0, INPUT, Signal::Constant(0.0f), 0);
        host->Open();
        host->SetAudio(0, INPUT, Signal::Constant(0.5f), 100);
        if (poke_at >= 0) {
            host->SetValue(0, LINEAR_MODE, 1, static_cast<uint64_t>(poke_at));  // same value, announced again
        }
        host->Run(40000);
        return host;
    };
    auto first = run(-1);
    uint64_t settled = 0;
    for (const sevalidate::StatusRecord& r : first->trace(0).status[GLIDE_OUT]) {
        if (r.state == ST_ONE_OFF && r.at > 100) settled = r.at;
    }
    ASSERT_GT(settled, 100u);
    auto poked = run(static_cast<int64_t>(settled));
    EXPECT_EQ(sevalidate::StaticViolation(poked->module(), poked->trace(0)), "");
    ExpectHeld(*poked, settled, 40000, 0.5f);
}

// The coefficient generator counted its sleep countdown down without a floor: a host that keeps calling
// after the request (which the contract allows) made it overflow after 2^31 samples, and the requests
// stopped.
TEST(BiquadRegression, KeepsAskingToSleepThroughALongSession) {
    HostConfig config;
    config.block_size = 16;
    config.honour_sleep = false;
    ProbeHost host(Load("RZ_BiQuad_Filter_Coeff"), 0, config);
    host.AddInstance();
    host.SetValue(0, 3, 3, 0);   // "Filter Type" LPF B
    host.SetValue(0, 4, 1, 0);   // "Quality" Economy
    host.SetValue(0, 5, 1, 0);   // "Active" ON
    host.SetValue(0, 13, 0, 0);  // "Output to RZ_Filter_Engine?" Yes: element 0 only, so long calls stay cheap
    host.Run(64);
    const uint64_t before = host.trace(0).sleep_requests;
    for (int call = 0; call < 6; ++call) {
        host.ProcessRaw(0, 0, 1 << 30);
    }
    EXPECT_EQ(host.trace(0).sleep_requests - before, 6u);
    EXPECT_TRUE(std::isfinite(host.trace(0).audio[6].back()));
}

}  // namespace
