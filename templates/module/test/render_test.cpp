// Renders my_vca.json with plughost and checks every sample of the outputs against the module's rule:
// out = in × gain (Linear) or in × gain² (Squared), gain in sample units (10 V = 1.0).
//   render_test PLUGHOST PATCH PLUGIN_FOLDER OUT_FOLDER
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr long kSquaredFrom = 2400;  // 50 ms: "Response" turns Squared
constexpr long kStillStepAt = 2880;  // 60 ms: "still" gain 5 V -> 10 V

bool Near(float got, float want) { return std::fabs(got - want) <= 1e-6f * std::fmax(1.0f, std::fabs(want)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: render_test PLUGHOST PATCH PLUGIN_FOLDER OUT_FOLDER\n");
        return 2;
    }
    const std::string out_dir = argv[4];
    const std::string command = std::string("\"") + argv[1] + "\" render \"" + argv[2] + "\" --plugins \"" + argv[3] +
                                "\" -o \"" + out_dir + "\" -q";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "render failed: %s\n", command.c_str());
        return 1;
    }
    std::ifstream csv(out_dir + "/my_vca.csv");
    std::string line;
    std::getline(csv, line);  // sample,time_s,moving.Signal In,moving.Gain,moving.Signal Out,still.Signal Out
    long rows = 0;
    int failures = 0;
    while (std::getline(csv, line)) {
        std::vector<double> v;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) v.push_back(std::strtod(field.c_str(), nullptr));
        if (v.size() != 6) {
            std::fprintf(stderr, "row %ld: %zu fields\n", rows, v.size());
            return 1;
        }
        const long sample = static_cast<long>(v[0]);
        const float in = static_cast<float>(v[2]);
        const float gain = static_cast<float>(v[3]);
        const float want = sample < kSquaredFrom ? in * gain : in * (gain * gain);
        const float still = sample < kStillStepAt ? 0.3f * 0.5f : 0.3f * 1.0f;
        if ((!Near(static_cast<float>(v[4]), want) || !Near(static_cast<float>(v[5]), still)) && ++failures <= 5) {
            std::fprintf(stderr, "sample %ld (%.6f s): moving %.9g (want %.9g), still %.9g (want %.9g)\n", sample,
                         sample / kSampleRate, v[4], want, v[5], still);
        }
        ++rows;
    }
    if (rows != 4800) {
        std::fprintf(stderr, "%ld rows, want 4800\n", rows);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
