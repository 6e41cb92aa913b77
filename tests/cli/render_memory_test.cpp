// Peak memory of a render does not grow with its duration: the same patch (a sine through a glide,
// written to a two-channel WAV file and drawn) rendered for 10 s and for an hour, each in a child
// process whose peak resident set wait4 reports. Recorded whole, the hour would take 115 MB per pin.
//
// Usage: render_memory_test PLUGHOST PLUGIN_DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The hour's peak may exceed the short render's by this much, and no render may exceed kMostKilobytes.
// AddressSanitizer's shadow memory and quarantine raise every peak by a constant amount.
constexpr long kMostGrowthKilobytes = 4 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostKilobytes = 256 * 1024;
#else
constexpr long kMostKilobytes = 64 * 1024;
#endif

long peak_kilobytes(const std::string& plughost, const std::string& plugins, const fs::path& folder, int seconds) {
    const fs::path patch = folder / ("memory_" + std::to_string(seconds) + ".json");
    std::ofstream(patch) << R"json({"duration": )json" << seconds << R"json(, "sample_rate": 8000,
  "modules": {"g": {"plugin": "RZ_Glide.sem", "set": {
    "Input": {"sine": {"frequency": 1, "amplitude": 5}}, "Rise (ms)": 100, "Fall (ms)": 100}}},
  "outputs": [{"file": "g.wav", "pins": ["g.Input", "g.Glide Out"]}],
  "plots": [{"kind": "signals", "file": "g.svg", "pins": ["g.Input", "g.Glide Out"]}]})json";
    const std::string out = (folder / "out").string();
    const pid_t child = fork();
    if (child == 0) {
        execl(plughost.c_str(), plughost.c_str(), "render", patch.c_str(), "-q", "-o", out.c_str(), "--plugins",
              plugins.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "FAILED: the %d s render did not succeed (status %d)\n", seconds, status);
        std::exit(1);
    }
    const auto wav_bytes = fs::file_size(folder / "out" / "g.wav");
    if (wav_bytes < 2ull * 4 * 8000 * static_cast<unsigned>(seconds)) {
        std::fprintf(stderr, "FAILED: the %d s render wrote %llu bytes of WAV\n", seconds,
                     static_cast<unsigned long long>(wav_bytes));
        std::exit(1);
    }
    fs::remove_all(folder / "out");
    return usage.ru_maxrss;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_memory_test PLUGHOST PLUGIN_DIR\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / ("render_memory_test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const long short_peak = peak_kilobytes(argv[1], argv[2], folder, 10);
    const long hour_peak = peak_kilobytes(argv[1], argv[2], folder, 3600);
    fs::remove_all(folder);
    std::printf("peak resident set: 10 s render %ld kB, 1 h render %ld kB\n", short_peak, hour_peak);
    if (hour_peak > short_peak + kMostGrowthKilobytes || hour_peak > kMostKilobytes) {
        std::fprintf(stderr, "FAILED: the hour's peak grew beyond the bound\n");
        return 1;
    }
    return 0;
}
