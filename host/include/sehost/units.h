// Audio values as people write them against the samples the host carries. The host core needs the
// rule for audio pins' defaults, the patch-file library, the tool and the bindings for the volts in
// their files, so it lives here, below all of them.
#pragma once

namespace sehost {

// A sample value of 1.0 shows as 10 V. Patch files, contracts, pin defaults and range texts give audio
// values in volts.
constexpr double kVoltsPerSample = 10.0;

constexpr double VoltsToSample(double volts) { return volts / kVoltsPerSample; }
constexpr double SampleToVolts(double sample) { return sample * kVoltsPerSample; }

}  // namespace sehost
