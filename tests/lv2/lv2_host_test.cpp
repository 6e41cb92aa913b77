// Every bridged module through lilv, against the same module in the reference host: the same inputs,
// control changes and MIDI at the same clocks must give the same samples, values and MIDI frames. And
// what the bridge promises a real-time host: run() allocates nothing; refusals are messages, not crashes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "lilv_host.h"
#include "sealloc/allocation_watch.h"
#include "sehost/host.h"
#include "selv2/bundle.h"
#include "selv2/ports.h"

namespace {

namespace fs = std::filesystem;
using lv2test::HostFeatures;
using lv2test::Instance;
using lv2test::LilvHost;

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 64;
const char* const kGlide = "urn:se-sdk2:lv2:RZ_Glide/Glide_RZ2008";
const char* const kCoeff = "urn:se-sdk2:lv2:RZ_BiQuad_Filter_Coeff/BiQuad_Filter_Coeff_Gen_RZ2006";
const char* const kHold = "urn:se-sdk2:lv2:kt_MidiHold/gh_34222-345";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The plug-in file and module behind a bridged URI (urn:se-sdk2:lv2:<file stem>/<module id>), and the
// ports its bundle made of it (with the pin meanings the bundle was written with).
struct Source {
    std::shared_ptr<sehost::PluginLibrary> library;
    // Stays -1 when no index entry carries the URI. Callers test it before they use the library or
    // the ports.
    int module = -1;
    selv2::ModulePorts ports;
};

Source SourceOf(const std::string& uri, const std::string& bundles = SE_LV2_BUNDLES) {
    // Strip the URI base to get the file stem. For kGlide the tail is RZ_Glide/Glide_RZ2008, so
    // the bundle folder is RZ_Glide.lv2.
    const std::string tail = uri.substr(std::string(selv2::kDefaultUriBase).size());
    const fs::path bundle = fs::path(bundles) / (tail.substr(0, tail.find('/')) + ".lv2");
    const selv2::BundleIndex index = selv2::ParseIndex(ReadText(bundle / selv2::kIndexFile));
    Source source;
    source.library = sehost::PluginLibrary::Load((bundle / index.sem_file).string());
    for (const selv2::IndexEntry& entry : index.entries) {
        if (entry.uri == uri) {
            source.module = entry.module;
            // Ports are mapped from the loaded module, using the pin meanings and options recorded
            // in the index. So port p here is the port p that the bundle presents to lilv.
            source.ports = selv2::MapPorts(source.library->module(entry.module), entry.meaning, index.options);
        }
    }
    return source;
}

bool IsSignalIn(const selv2::Port& port) {
    return port.kind == selv2::PortKind::AudioIn || port.kind == selv2::PortKind::CvIn;
}

// A fixed test signal between -0.1 and 0.5. Its frequency grows with the port index, so each port
// gets a different signal. Example: port 1 at clock 1000 gives 0.2 + 0.3·sin(2) ≈ 0.473. Both
// hosts compute it from the same absolute clock.
float Signal(uint32_t port, uint64_t clock) {
    return 0.2f + 0.3f * static_cast<float>(std::sin(0.001 * static_cast<double>((port + 1) * clock)));
}

// A value different from the default, inside the range.
float Changed(const selv2::Port& port) {
    // A toggle flips between 0 and 1.
    if (port.toggled) return port.default_value != 0.0f ? 0.0f : 1.0f;
    // With a range, the default steps up by one unless that would pass the maximum. Default 0.5
    // with maximum 1 gives the minimum; default 0 with maximum 10 gives 1.
    if (port.has_range) return port.default_value + 1.0f > port.maximum ? port.minimum : port.default_value + 1.0f;
    // Without a range, integer ports step by one so the value stays whole; other ports step by
    // 1.5.
    return port.default_value + (port.integer ? 1.0f : 1.5f);
}

uint32_t Pack(const std::vector<uint8_t>& bytes) {
    uint32_t message = 0;
    // The first byte goes in the lowest bits. {0x90, 60, 100} becomes 0x643C90, the same word the
    // reference host is given for that note.
    for (size_t i = 0; i < bytes.size(); ++i) message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return message;
}

// The same run on both sides, block by block: audio inputs streamed, every control changed at block 12
// and put back at block 25, a note on every MIDI input at blocks 5 and 15 and its release at block 20.
// Answers the number of MIDI messages that came out.
size_t CompareWithReferenceHost(const std::string& uri, LilvHost& host, const std::string& bundles = SE_LV2_BUNDLES) {
    // Counts the MIDI messages that came out of the bridge over all blocks. The count is returned
    // even when the audio comparison stops early.
    size_t midi_out = 0;
    SCOPED_TRACE(uri);
    const Source source = SourceOf(uri, bundles);
    // Uses EXPECT plus an explicit return because gtest's ASSERT macros need a function that
    // returns void. The caller's loop then goes on to the next module.
    EXPECT_GE(source.module, 0);
    if (source.module < 0) return 0;
    const selv2::ModulePorts& ports = source.ports;

    std::unique_ptr<Instance> bridged = host.instantiate(uri, kRate, kBlock);
    EXPECT_TRUE(bridged) << host.log();
    if (!bridged) return 0;
    // Both sides are addressed by the same index p below, so the port counts must agree.
    EXPECT_EQ(bridged->ports(), ports.ports.size());

    sehost::Patch reference;
    const int id = reference.add(source.library, source.module);
    // Before the start, signal pins get the same generator the bridged inputs are filled from.
    // Settings get their defaults, converted to pin values.
    for (uint32_t p = 0; p < ports.ports.size(); ++p) {
        const selv2::Port& port = ports.ports[p];
        if (IsSignalIn(port)) {
            reference.stream_audio(id, port.pin, [p](uint64_t clock) { return Signal(p, clock); });
        } else if (port.kind == selv2::PortKind::SettingIn) {
            reference.set_audio(id, port.pin, static_cast<float>(selv2::PinValueFromPort(port, port.default_value)));
        }
    }
    // Both sides start before the first block, with the same rate and block size.
    bridged->activate();
    reference.start(kRate, kBlock);

    // 40 blocks of 64 frames make 2560 frames. That covers the events at blocks 5, 8, 12, 15, 20
    // and 25.
    for (uint64_t block = 0; block < 40; ++block) {
        // Absolute clock of the block's first frame, for example 768 for block 12. The reference
        // host takes events at absolute clocks; the bridge takes frames within the run.
        const uint64_t clock = block * kBlock;
        for (uint32_t p = 0; p < ports.ports.size(); ++p) {
            const selv2::Port& port = ports.ports[p];
            if (IsSignalIn(port)) {
                // Each sample uses its absolute clock, the same value the reference stream
                // computes for that clock.
                for (uint32_t i = 0; i < kBlock; ++i) bridged->audio(p)[i] = Signal(p, clock + i);
            } else if (port.kind == selv2::PortKind::ControlIn && (block == 12 || block == 25)) {
                // The reference receives the change at the block's first clock. That matches a
                // control port value that holds for the whole run.
                const float value = block == 12 ? Changed(port) : port.default_value;
                bridged->control(p) = value;
                reference.set_value(id, port.pin, selv2::PinValueFromPort(port, value), clock);
            } else if (port.kind == selv2::PortKind::SettingIn && (block == 8 || block == 25)) {
                const float value = block == 8 ? Changed(port) : port.default_value;
                bridged->control(p) = value;
                reference.set_audio(id, port.pin, static_cast<float>(selv2::PinValueFromPort(port, value)), clock);
            } else if (port.kind == selv2::PortKind::MidiIn && (block == 5 || block == 15 || block == 20)) {
                // Note-on for key 60 at velocity 100 at blocks 5 and 15; note-off at block 20.
                const std::vector<uint8_t> note = {static_cast<uint8_t>(block < 20 ? 0x90 : 0x80), 60, 100};
                // Frame 10 + p gives each MIDI port its own offset. Port 3 in block 5 lands at
                // frame 13, which the reference receives at clock 320 + 13 = 333.
                bridged->midi_in(p, 10 + p, note);
                reference.send_midi(id, port.pin, Pack(note), clock + 10 + p);
            }
        }
        bridged->run(kBlock);
        reference.run(kBlock);
        for (uint32_t p = 0; p < ports.ports.size(); ++p) {
            const selv2::Port& port = ports.ports[p];
            if (port.kind == selv2::PortKind::AudioOut || port.kind == selv2::PortKind::CvOut) {
                const float* expected = reference.buffer(id, port.pin);
                for (uint32_t i = 0; i < kBlock; ++i) {
                    // Exact float equality: the bridge must give the reference samples bit for
                    // bit, not approximately.
                    if (bridged->audio(p)[i] != expected[i]) {
                        ADD_FAILURE() << port.name << " at " << clock + i << ": " << bridged->audio(p)[i]
                                      << " instead of " << expected[i];
                        // Stops at the first differing sample, so one divergence does not flood
                        // the output with failures. The MIDI count so far is still returned.
                        return midi_out;
                    }
                }
            } else if (port.kind == selv2::PortKind::ControlOut) {
                // Control outputs are read after every block. They must equal the reference pin
                // value converted to float.
                EXPECT_EQ(bridged->control(p), static_cast<float>(reference.value(id, port.pin))) << port.name;
            } else if (port.kind == selv2::PortKind::MidiOut) {
                std::vector<std::pair<uint32_t, uint32_t>> expected;
                for (const sehost::MidiMessage& m : reference.take_midi_output(id, port.pin)) {
                    // The reference reports absolute clocks. Subtracting the block start gives the
                    // frame within the run, so clock 333 in block 5 becomes frame 13.
                    expected.emplace_back(m.clock - static_cast<uint32_t>(clock), m.message);
                }
                std::vector<std::pair<uint32_t, uint32_t>> got;
                for (const auto& event : bridged->midi_out(p)) got.emplace_back(event.first, Pack(event.second));
                EXPECT_EQ(got, expected) << port.name << " in block " << block;
                // Summed so the caller can check that the MIDI hold module actually emitted notes.
                midi_out += got.size();
            }
        }
    }
    return midi_out;
}

TEST(Lv2Bridge, EveryBridgedModuleRunsAsInTheReferenceHost) {
    // urid:map and log are offered, with a block-size option of 64 that matches kBlock.
    LilvHost host(SE_LV2_BUNDLES, HostFeatures{true, true, kBlock});
    std::vector<std::string> uris = host.plugin_uris();
    std::vector<std::string> ours;
    for (const std::string& uri : uris) {
        // rfind at position 0 is a prefix test. It keeps only the URIs under the bridge's URI
        // base.
        if (uri.rfind(selv2::kDefaultUriBase, 0) == 0) ours.push_back(uri);
    }
    // The glide, the coefficient generator, the MIDI hold and the template's two modules (the
    // seven-segment modules live on a panel only and are not bridged).
    ASSERT_EQ(ours.size(), 5u);
    for (const char* uri : {kGlide, kCoeff, kHold}) {
        EXPECT_NE(std::find(ours.begin(), ours.end(), uri), ours.end()) << uri;
    }
    for (const std::string& uri : ours) {
        const size_t midi = CompareWithReferenceHost(uri, host);
        if (uri == kHold) {
            EXPECT_GE(midi, 2u);  // the gate played the collected note, and released it
        }
    }
}

TEST(Lv2Bridge, MidiHoldPlaysTheCollectedNotesAtTheGateFrames) {
    LilvHost host(SE_LV2_BUNDLES, HostFeatures{true, true, kBlock});
    // The maximum block of 64 equals the block-size option.
    std::unique_ptr<Instance> hold = host.instantiate(kHold, kRate, kBlock);
    ASSERT_TRUE(hold) << host.log();
    const uint32_t notes = hold->port("NOTES_Input"), gate = hold->port("GATE_Input");
    const uint32_t out = hold->port("MIDI_Output"), mode = hold->port("pin3");
    hold->control(mode) = 1.0f;  // key-follow
    hold->activate();

    // Two notes are collected at frames 5 and 9. The hold must play nothing until the gate
    // arrives.
    hold->midi_in(notes, 5, {0x90, 60, 90});
    hold->midi_in(notes, 9, {0x90, 64, 80});
    hold->run(kBlock);
    EXPECT_TRUE(hold->midi_out(out).empty());

    // A gate note-on at frame 17 of the next run must release the collected notes at that same
    // frame.
    hold->midi_in(gate, 17, {0x90, 36, 110});
    hold->run(kBlock);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> on = hold->midi_out(out);
    ASSERT_EQ(on.size(), 2u);
    for (const auto& event : on) {
        EXPECT_EQ(event.first, 17u);
        EXPECT_EQ(event.second[0] & 0xF0, 0x90);
        EXPECT_EQ(event.second[2], 110);  // the gate's velocity
    }
    // Compared as sets, because the order of the two notes is left open.
    EXPECT_EQ((std::set<uint8_t>{on[0].second[1], on[1].second[1]}), (std::set<uint8_t>{60, 64}));

    hold->midi_in(gate, 40, {0x80, 36, 70});
    hold->run(kBlock);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> off = hold->midi_out(out);
    ASSERT_EQ(off.size(), 2u);
    for (const auto& event : off) {
        EXPECT_EQ(event.first, 40u);
        // A release may come as a note-off status or as a note-on with velocity 0, the two MIDI
        // forms of note-off.
        EXPECT_TRUE((event.second[0] & 0xF0) == 0x80 || event.second[2] == 0) << int(event.second[0]);
    }
}

TEST(Lv2Bridge, SleepingGlideHoldsItsOutputOverRunsOfAnyLength) {
    // The block-size option is 256, but the maximum block is 4096, so runs up to that length are
    // allowed.
    LilvHost host(SE_LV2_BUNDLES, HostFeatures{true, true, 256});
    std::unique_ptr<Instance> glide = host.instantiate(kGlide, kRate, 4096);
    ASSERT_TRUE(glide) << host.log();
    const uint32_t in = glide->port("Input"), out = glide->port("Glide_Out");
    glide->activate();
    // Lengths both near and far from the 256 option, including a single frame and the full 4096
    // maximum.
    const uint32_t lengths[] = {256, 100, 1, 256, 17, 4096, 33, 256, 2000, 7};
    float target = 0.0f;
    for (int round = 0; round < 6; ++round) {
        // Six rounds with targets 0.1 to 0.6. Each round is a new step for the glide to follow and
        // then settle on.
        target = 0.1f * static_cast<float>(round + 1);
        for (int k = 0; k < 60; ++k) {
            // Cycles through the ten lengths. The last run of a round (k = 59) uses lengths[9] =
            // 7, which is why the check after the inner loop reads 7 samples.
            const uint32_t n = lengths[static_cast<size_t>(k) % (sizeof lengths / sizeof lengths[0])];
            std::fill_n(glide->audio(in), n, target);
            std::fill_n(glide->audio(out), 4096, -7.0f);  // whatever the bridge leaves unwritten shows
            glide->run(n);
            // Every sample of the run must be written, including while the plug-in is asleep and
            // only holding its output.
            for (uint32_t i = 0; i < n; ++i) ASSERT_NE(glide->audio(out)[i], -7.0f) << "run " << k << " sample " << i;
        }
        // Settled long ago (a 1 ms rise) and asleep: every sample is the held target.
        for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(glide->audio(out)[i], target);
    }
}

// Runs of many lengths with every control toggled, signals fed and MIDI chords: none allocates.
void RunWithoutAllocating(LilvHost& host, const std::string& uri) {
    SCOPED_TRACE(uri);
    // A maximum block of 256 covers both the 256 samples filled into each audio input and the
    // longest run.
    std::unique_ptr<Instance> instance = host.instantiate(uri, kRate, 256);
    ASSERT_TRUE(instance) << host.log();
    instance->activate();
    const uint32_t lengths[] = {256, 1, 100, 256, 64};
    for (int k = 0; k < 200; ++k) {
        for (uint32_t p = 0; p < instance->ports(); ++p) {
            // Input controls flip on every seventh run: k = 3 gives 0, k = 10 gives 1, k = 17
            // gives 0 again.
            if (instance->is_control(p) && instance->is_input(p) && k % 7 == 3) {
                instance->control(p) = static_cast<float>((k / 7) % 2);
            } else if (instance->is_audio(p) && instance->is_input(p)) {
                // All 256 samples are filled whatever the run length, at levels 0 to 0.2 cycling
                // with k.
                std::fill_n(instance->audio(p), 256, 0.05f * static_cast<float>(k % 5));
            } else if (instance->is_midi(p) && instance->is_input(p)) {
                // Forty keys, 40 to 79, all at frame 0. Even runs send note-ons, odd runs send
                // their note-offs.
                for (uint8_t n = 0; n < 40; ++n) {  // a wide chord, and its release
                    instance->midi_in(p, 0, {static_cast<uint8_t>(k % 2 ? 0x80 : 0x90), uint8_t(40 + n), 99});
                }
            }
        }
        // The count is reset before the scope. Filling and the midi_in calls, whose byte vectors
        // allocate, happen outside the scope, so only run() is counted.
        sealloc::AllocationWatch::Reset();
        {
            sealloc::AllocationWatch::Scope watch;
            instance->run(lengths[static_cast<size_t>(k) % 5]);
        }
        // Checked after every run, so the first run that allocates is reported with the size of
        // its first allocation.
        ASSERT_EQ(sealloc::AllocationWatch::Count(), 0u)
            << "run " << k << " allocated (first: " << sealloc::AllocationWatch::FirstSize() << " bytes)";
    }
}

TEST(Lv2Bridge, RunAllocatesNothing) {
    // A build that cannot observe allocations would prove nothing here, so the test skips.
    if (!sealloc::AllocationWatch::Available()) {
        GTEST_SKIP() << "allocations cannot be seen in this build";
    }
    LilvHost host(SE_LV2_BUNDLES, HostFeatures{true, true, 256});
    for (const char* uri : {kGlide, kCoeff, kHold}) RunWithoutAllocating(host, uri);
}

// Bundles written from the test fixtures' contract metadata (tests/lv2/fixtures): settings as control
// ports in their units, CV ports, a list of numbers. Made once for the process.
std::string MeantBundles() {
    // A function-local static is initialised once per process, thread-safely since C++11. Every
    // test that uses these bundles shares the one build.
    static const std::string folder = [] {
        // The process id in the name keeps concurrent test processes apart.
        const fs::path root = fs::temp_directory_path() / ("lv2-meant-" + std::to_string(::getpid()));
        // Clears leftovers from an earlier process that had the same id.
        fs::remove_all(root);
        fs::create_directories(root / "plugins");
        const std::pair<std::string, std::string> plugins[] = {
            {std::string(SE_PLUGIN_DIR) + "/RZ_Glide.sem", "RZ_Glide"},
            {std::string(SE_PLUGIN_DIR) + "/RZ_BiQuad_Filter_Coeff.sem", "RZ_BiQuad_Filter_Coeff"},
            {SE_LV2_TEMPLATE, "se_lv2_template"}};
        for (const auto& [sem, name] : plugins) {
            // Each plug-in file is copied next to its fixture contract under the same stem.
            // plughost then writes its bundle into root/bundles.
            const fs::path copy = root / "plugins" / (name + ".sem");
            fs::copy_file(sem, copy);
            fs::copy_file(fs::path(SE_LV2_FIXTURES) / (name + ".contract.json"),
                          root / "plugins" / (name + ".contract.json"));
            const std::string command = std::string(SE_PLUGHOST) + " lv2 " + copy.string() + " -o " +
                                        (root / "bundles").string() + " > /dev/null";
            // ADD_FAILURE rather than ASSERT, because this lambda returns a string.
            if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
        }
        // atexit needs a lambda without captures, so the path is rebuilt inside it. The folder is
        // removed when the process exits.
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("lv2-meant-" + std::to_string(::getpid()))); });
        return (root / "bundles").string();
    }();
    return folder;
}

TEST(Lv2Bridge, SettingsInTheirUnitsRunAsInTheReferenceHostAndAllocateNothing) {
    const std::string bundles = MeantBundles();
    LilvHost host(bundles, HostFeatures{true, true, kBlock});
    const std::vector<std::string> uris = host.plugin_uris();
    // Counts only what these generated bundles hold; the MIDI hold is not among them.
    ASSERT_EQ(uris.size(), 4u);  // the glide, the coefficient generator, the template's two modules
    for (const std::string& uri : uris) {
        const Source source = SourceOf(uri, bundles);
        // Every module except the template's my_note_cv must present at least one setting as an
        // input port.
        if (uri != "urn:se-sdk2:lv2:se_lv2_template/my_note_cv") {
            EXPECT_TRUE(std::any_of(source.ports.ports.begin(), source.ports.ports.end(), [](const selv2::Port& p) {
                return p.kind == selv2::PortKind::SettingIn;
            })) << uri;
        }
        // SourceOf and the comparison both read these generated bundles, not the default folder.
        CompareWithReferenceHost(uri, host, bundles);
    }
    if (sealloc::AllocationWatch::Available()) {
        // A separate host whose block option of 256 matches the maximum block that
        // RunWithoutAllocating instantiates with.
        LilvHost big(bundles, HostFeatures{true, true, 256});
        for (const char* uri : {kGlide, kCoeff}) RunWithoutAllocating(big, uri);
    }
}

// ---- Refusals ----------------------------------------------------------------------------------------

// A scratch folder, removed at the end.
struct Scratch {
    // Every Scratch in one process uses this same folder. The constructor therefore clears it
    // first, and only one Scratch may exist at a time.
    fs::path path = fs::temp_directory_path() / ("lv2-host-test-" + std::to_string(::getpid()));
    Scratch() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

TEST(Lv2Bridge, MidiModuleWithoutUridMapIsRefusedAndAudioModuleRuns) {
    // No urid:map; the log is kept so the refusal can be read. A block_size of 0 means no options
    // feature.
    LilvHost host(SE_LV2_BUNDLES, HostFeatures{false, true, 0});
    // The MIDI module must be refused, and the log must name both the missing feature and the
    // plug-in URI.
    EXPECT_FALSE(host.instantiate(kHold, kRate));
    EXPECT_NE(host.log().find("urid:map"), std::string::npos) << host.log();
    EXPECT_NE(host.log().find(kHold), std::string::npos) << host.log();
    // The audio module still instantiates on the same host.
    std::unique_ptr<Instance> glide = host.instantiate(kGlide, kRate);
    ASSERT_TRUE(glide) << host.log();
    glide->activate();
    glide->run(1024);  // no options: the module runs at the bridge's own block size
}

TEST(Lv2Bridge, SampleRateOutsideTheCoresLimitsIsRefusedThroughTheLog) {
    LilvHost host(SE_LV2_BUNDLES);
    // Zero, negative, NaN, infinite and far too high, plus one value just outside each end of the
    // 1000 to 768000 Hz range.
    for (const double rate : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e9, 999.0, 768001.0}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(host.instantiate(kGlide, rate));
        EXPECT_NE(host.log().find("the sample rate must lie between 1000 and 768000 Hz"), std::string::npos)
            << host.log();
    }
}

TEST(Lv2Bridge, SecondSampleRateOfOnePluginFileIsRefused) {
    // Default features: urid:map and log, no options.
    LilvHost host(SE_LV2_BUNDLES);
    std::unique_ptr<Instance> first = host.instantiate(kGlide, 44100.0);
    ASSERT_TRUE(first) << host.log();
    first->activate();
    // A second instance of the same plug-in file at another rate is refused, and the log names the
    // rate already in use.
    EXPECT_FALSE(host.instantiate(kGlide, 48000.0));
    EXPECT_NE(host.log().find("44100"), std::string::npos) << host.log();
    first->run(256);  // the first goes on
    // Another instance at the first rate is still accepted.
    std::unique_ptr<Instance> same_rate = host.instantiate(kGlide, 44100.0);
    EXPECT_TRUE(same_rate) << host.log();
}

TEST(Lv2Bridge, ModuleTheCoreRefusesIsRefusedAtInstantiation) {
    // A bundle of the odd plug-in presents its one plain module; pointed at a module whose pin
    // direction the host cannot drive, the bridge refuses it with the host's reason.
    Scratch scratch;
    // Writes a bundle of the odd-modules plug-in file into the scratch folder; plughost must
    // succeed.
    const std::string command =
        std::string(SE_PLUGHOST) + " lv2 " + SE_ODD_MODULES + " -o " + scratch.path.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The bundle folder takes the plug-in file's stem with .lv2.
    const fs::path bundle = scratch.path / fs::path(SE_ODD_MODULES).filename().replace_extension(".lv2");
    std::string index = ReadText(bundle / selv2::kIndexFile);
    // Rewriting the index entry from module 0 to module 1 keeps the URI that lilv finds. It points
    // the bridge at a different module behind it.
    const std::string plain = "module 0 odd ";
    ASSERT_NE(index.find(plain), std::string::npos) << index;
    index.replace(index.find(plain), plain.size(), "module 1 odd ");
    // The temporary stream closes at the end of the statement, so the new text is on disk before
    // lilv loads the folder.
    std::ofstream(bundle / selv2::kIndexFile) << index;

    LilvHost host(scratch.path.string());
    std::vector<std::string> uris = host.plugin_uris();
    const auto ours = std::find_if(uris.begin(), uris.end(),
                                   [](const std::string& uri) { return uri.rfind(selv2::kDefaultUriBase, 0) == 0; });
    ASSERT_NE(ours, uris.end());
    EXPECT_FALSE(host.instantiate(*ours, kRate));
    // A refusal shows as a null instance together with the host's reason in the log.
    EXPECT_NE(host.log().find("cannot run"), std::string::npos) << host.log();
}

TEST(Lv2Bridge, BundleWithMissingOrGarbagePluginFileIsRefusedAtInstantiation) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path& bundle);
        const char* message;  // in the host's log; null: refused before any instance has a log
    };
    // Four kinds of damage to a copy of the glide bundle: plug-in file removed, replaced by junk,
    // replaced by another plug-in's file, and index overwritten.
    const Case cases[] = {
        {"missing .sem", [](const fs::path& b) { fs::remove(b / "RZ_Glide.sem"); }, "no plug-in file"},
        {"garbage .sem",
         [](const fs::path& b) {
             // The literal is split so the E is not read as a further hex digit of the \x7f
             // escape.
             std::ofstream(b / "RZ_Glide.sem", std::ios::binary) << "\x7f"
                                                                    "ELF garbage";
         },
         "RZ_Glide.sem"},
        {"another plug-in file",
         [](const fs::path& b) {
             // A real plug-in file, but not the one this bundle was written from.
             fs::copy_file(fs::path(SE_PLUGIN_DIR) / "kt_MidiHold.sem", b / "RZ_Glide.sem",
                           fs::copy_options::overwrite_existing);
         },
         "write the bundle again"},
        {"garbage index", [](const fs::path& b) { std::ofstream(b / selv2::kIndexFile) << "something else\n"; },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scratch folder for each case, removed when the iteration ends.
        Scratch scratch;
        const fs::path bundle = scratch.path / "RZ_Glide.lv2";
        fs::copy(fs::path(SE_LV2_BUNDLES) / "RZ_Glide.lv2", bundle);
        c.damage(bundle);
        LilvHost host(scratch.path.string());
        const std::vector<std::string> uris = host.plugin_uris();
        ASSERT_NE(std::find(uris.begin(), uris.end(), kGlide), uris.end());  // discovery reads Turtle only
        // Every kind of damage must be refused at instantiation, since discovery still lists the
        // URI.
        EXPECT_FALSE(host.instantiate(kGlide, kRate));
        if (c.message != nullptr) {
            EXPECT_NE(host.log().find(c.message), std::string::npos) << host.log();
            EXPECT_NE(host.log().find(kGlide), std::string::npos) << host.log();
        }
    }
}

// ---- The bundle texts ----------------------------------------------------------------------------

sehost::PinInfo MakePin(int index, const std::string& label, int32_t direction, int32_t datatype,
                        std::optional<std::string> extra = {}, std::optional<std::string> default_value = {}) {
    sehost::PinInfo pin;
    pin.index = index;
    pin.label = label;
    pin.direction = direction;
    pin.datatype = datatype;
    pin.datatype_extra = extra;
    pin.default_value = default_value;
    // The audio index equals the pin index, so every pin made here is an audio pin unless changed
    // afterwards, as the panel pin is.
    pin.audio_index = index;
    return pin;
}

bool IsCIdentifier(const std::string& symbol) {
    // Empty symbols and symbols starting with a digit fail. The unsigned char casts keep the ctype
    // calls defined for bytes above 127, such as the Latin-1 labels.
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0]))) return false;
    return std::all_of(symbol.begin(), symbol.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

TEST(Lv2Bundle, OddTextsGiveValidTurtleAndUniqueSymbols) {
    sehost::ModuleInfo module;
    // Name, id and description carry quotes, backslashes, a tab, line breaks, a control byte and a
    // Latin-1 byte. The Turtle texts must escape all of them.
    module.name = "Odd \"quoted\" \\ module\t";
    module.id = "odd id/with?chars";
    module.about = "line one\nline \"two\"\r\n\x01control and Latin-1 caf\xE9";
    // Labels that clash or are not identifiers: a repeated name, case and punctuation variants, a
    // leading digit, an empty label, non-ASCII bytes, a label already ending in _2, and
    // underscores only.
    const std::vector<std::string> labels = {"Gain",      "Gain",       "gain!",  "3rd input", "",
                                             "\xE9t\xE9", "a\"b\\c\nd", "Gain_2", "___"};
    for (size_t i = 0; i < labels.size(); ++i) {
        // Pins 0 to 8 are audio inputs, one per label.
        module.pins.push_back(MakePin(static_cast<int>(i), labels[i], DR_IN, DT_FSAMPLE));
    }
    // The list text splits at commas into four entries: A "1", a blank, B\2 and the trailing
    // spaces. The default B\2 is the entry at index 2.
    module.pins.push_back(MakePin(9, "Mode \"x\"", DR_IN, DT_ENUM, std::string("A \"1\",,B\\2,  "), "B\\2"));
    module.pins.push_back(MakePin(10, "Flag", DR_IN, DT_BOOL, {}, "1"));
    // An integer pin whose default of 7.6 must come out whole; the check below expects 8.
    module.pins.push_back(MakePin(11, "Count", DR_IN, DT_INT, {}, "7.6"));
    module.pins.push_back(MakePin(12, "Out", DR_OUT, DT_FSAMPLE));
    sehost::PinInfo panel = MakePin(13, "Panel", DR_IN, DT_FLOAT);
    // A panel-communication pin with no audio index is left out. So 14 pins give 13 ports.
    panel.flags = IO_UI_COMMUNICATION;
    panel.audio_index = -1;
    module.pins.push_back(panel);

    const selv2::BundlePlan plan = selv2::PlanBundle("odd file.sem", {module}, selv2::BundleSource());
    ASSERT_EQ(plan.presented.size(), 1u);
    const selv2::BundleModule& bundled = plan.presented[0];
    std::set<std::string> symbols;
    for (const selv2::Port& port : bundled.ports.ports) {
        EXPECT_TRUE(IsCIdentifier(port.symbol)) << port.symbol;
        // set::insert returns false for a symbol already seen.
        EXPECT_TRUE(symbols.insert(port.symbol).second) << "twice: " << port.symbol;
    }
    EXPECT_EQ(bundled.ports.ports.size(), 13u);
    ASSERT_EQ(bundled.ports.left_out.size(), 1u);
    EXPECT_EQ(bundled.ports.left_out[0].pin, 13);
    // Pins 0 to 12 become ports in order, so port 9 is the list pin.
    const selv2::Port& list = bundled.ports.ports[9];
    EXPECT_TRUE(list.enumeration);
    EXPECT_EQ(list.default_value, 2.0f);  // the default names its entry
    ASSERT_EQ(list.scale_points.size(), 4u);
    EXPECT_EQ(list.scale_points[1].label, "Entry 1");        // a blank entry keeps its place
    EXPECT_EQ(bundled.ports.ports[11].default_value, 8.0f);  // an integer port's default is whole

    // The texts are Turtle that the LV2 schemas accept, and the module's comment names the panel pin.
    Scratch scratch;
    std::ofstream(scratch.path / "manifest.ttl") << selv2::ManifestTtl(plan);
    std::ofstream(scratch.path / bundled.ttl_file) << selv2::ModuleTtl(bundled, plan.plugin);
    // sord_validate checks the texts against the LV2 schema files installed under /usr/lib/lv2.
    // Its report is captured to a file.
    const std::string command = "sord_validate /usr/lib/lv2/*.lv2/*.ttl '" + scratch.path.string() + "'/*.ttl > '" +
                                (scratch.path / "report.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(scratch.path / "report.txt");
    // Besides the exit status, the report itself must state zero errors.
    EXPECT_NE(ReadText(scratch.path / "report.txt").find("Found 0 errors"), std::string::npos);
    EXPECT_NE(selv2::ModuleTtl(bundled, plan.plugin).find("Left out: pin 13 'Panel'"), std::string::npos);
    // The index text is parsed back. Writing and reading must agree on file name, id, URI and port
    // signature.
    const selv2::BundleIndex index = selv2::ParseIndex(selv2::IndexText(plan));
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.sem_file, "odd file.sem");
    EXPECT_EQ(index.entries[0].id, module.id);
    EXPECT_EQ(index.entries[0].uri, bundled.uri);
    EXPECT_EQ(index.entries[0].signature, bundled.ports.signature());
}

TEST(Lv2Bundle, HostsWithoutTheLibInterfaceFindTheBundleBesideTheBridge) {
    // lilv asks lv2_lib_descriptor with the bundle's path; older hosts call lv2_descriptor alone, and the
    // bridge then reads the bundle it was loaded from.
    const fs::path bridge = fs::path(SE_LV2_BUNDLES) / "RZ_Glide.lv2" / selv2::kBridgeBinary;
    // The bridge binary is loaded directly, with only the plain lv2_descriptor entry point and no
    // bundle path.
    void* handle = dlopen(bridge.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto descriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    ASSERT_NE(descriptor, nullptr);
    // Index 0 describes the glide and index 1 is null, so this bundle presents exactly one module.
    ASSERT_NE(descriptor(0), nullptr);
    EXPECT_STREQ(descriptor(0)->URI, kGlide);
    EXPECT_EQ(descriptor(1), nullptr);
    dlclose(handle);
}

}  // namespace
