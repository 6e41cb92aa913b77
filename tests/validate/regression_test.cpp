// Faults the validator found in the plug-ins, each replayed in the smallest scenario that shows it. The
// glide's are in its own suite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sevalidate/input_signal.h"
#include "sevalidate/probe_host.h"
#include "sevalidate/trace_checks.h"

namespace {

using sevalidate::HostConfig;
using sevalidate::ProbeHost;

std::shared_ptr<sehost::PluginLibrary> Load(const std::string& name) {
    return sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/" + name + ".sem");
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
