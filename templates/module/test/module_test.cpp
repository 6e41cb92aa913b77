// The modules' own tests, in process on the reference host's core (<sehost/testing.h>): each module is
// loaded from the built plug-in, driven sample by sample and every output sample checked. A plain
// main(): the same calls work from GoogleTest or any other framework.
//   module_test PLUGIN.sem
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sehost/testing.h>

namespace {

int g_failures = 0;

void Expect(bool good, const std::string& what) {
    if (!good && ++g_failures <= 10) std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

bool Near(float got, float want) { return std::fabs(got - want) <= 1e-6f * std::fmax(1.0f, std::fabs(want)); }

// The VCA: out = in × gain (Linear) or in × gain² (Squared), gain in sample values (10 V = 1.0). A sine
// under a rising gain, Squared from sample 2400; then still inputs, under which the module sleeps.
void TestVca(const std::string& plugin) {
    sehost::testing::Instance vca(plugin, "my_vca", 48000, 64);
    constexpr int kFrames = 4800;
    std::vector<float> in(kFrames);
    std::vector<float> gain(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        in[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0));
        gain[i] = static_cast<float>(i) / kFrames;
    }
    vca.feed("Signal In", in, 0);
    vca.feed("Gain", gain, 0);
    vca.set("Response", "Squared", 2400);
    vca.run(kFrames);
    const std::vector<float> out = vca.take_output("Signal Out");
    Expect(out.size() == kFrames, "4800 samples out");
    for (int i = 0; i < kFrames && i < static_cast<int>(out.size()); ++i) {
        const float want = i < 2400 ? in[i] * gain[i] : in[i] * (gain[i] * gain[i]);
        Expect(Near(out[i], want),
               "VCA sample " + std::to_string(i) + ": " + std::to_string(out[i]) + ", want " + std::to_string(want));
    }

    sehost::testing::Instance still(plugin, "my_vca", 48000, 64);
    still.set("Signal In", 3.0);  // volts
    still.set("Gain", 5.0);
    still.run(1024);
    const std::vector<float> held = still.take_output("Signal Out");
    Expect(!held.empty() && Near(held.back(), 0.3f * 0.5f), "3 V at half gain gives 1.5 V");
    Expect(still.sleeping(), "the VCA sleeps while its inputs are still");
    Expect(still.activity().blocks_asleep >= 14, "asleep for most of 16 blocks");
    Expect(still.faults().empty(), "no contract faults");
}

// The note-to-CV module: two notes, the second ended by a note-on of velocity 0.
void TestNoteToCv(const std::string& plugin) {
    sehost::testing::Instance cv(plugin, "my_note_cv", 48000, 64);
    struct Note {
        uint64_t on;
        uint64_t off;
        uint8_t note;
    };
    const Note notes[] = {{4800, 14400, 69}, {24000, 33600, 60}};
    for (const Note& n : notes) {
        cv.midi(0x90, n.note, 100, n.on);
        cv.midi(0x90, n.note, 0, n.off);
    }
    cv.run(48000);
    const std::vector<float> pitch = cv.take_output("Pitch");
    const std::vector<float> gate = cv.take_output("Gate");
    Expect(pitch.size() == 48000 && gate.size() == 48000, "48000 samples out");
    for (uint64_t i = 0; i < pitch.size() && i < gate.size(); ++i) {
        float want_pitch = 0.0f;
        float want_gate = 0.0f;
        for (const Note& n : notes) {
            if (i >= n.on) want_pitch = (n.note - 9) / 12.0f / 10.0f;  // 1 V per octave, 5 V = A 440 Hz
            if (i >= n.on && i < n.off) want_gate = 1.0f;
        }
        Expect(Near(pitch[i], want_pitch) && Near(gate[i], want_gate), "note-to-CV sample " + std::to_string(i) +
                                                                           ": pitch " + std::to_string(pitch[i]) +
                                                                           ", gate " + std::to_string(gate[i]));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_test PLUGIN.sem\n");
        return 2;
    }
    try {
        TestVca(argv[1]);
        TestNoteToCv(argv[1]);
    } catch (const sehost::HostError& e) {
        std::fprintf(stderr, "FAILED: %s\n", e.what());
        return 1;
    }
    if (g_failures > 0) std::fprintf(stderr, "%d checks failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
