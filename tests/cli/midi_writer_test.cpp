// MidiWriter at the edges of time: messages at or after the end of the run are left out, and a gap the
// file's delta times cannot hold (2^28 ticks) is refused with a message instead of being cut short.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "check_support.h"
#include "midi_writer.h"

namespace fs = std::filesystem;

namespace {

using cli_check::expect;
using cli_check::read;

uint32_t note_on(int key) { return se_midi_pack(0x90, static_cast<uint32_t>(key), 100); }

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("midi_writer_test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // 1920 ticks per second at 120 beats per minute: at 1920 Hz, one tick per sample.
    constexpr double kRate = 1920.0;

    {
        // The run is 100 samples long: the message at clock 100 lies after its end.
        plughost::MidiWriter writer((folder / "end.mid").string(), {"t"}, kRate, 100);
        writer.write(0, {10, note_on(60)});
        writer.write(0, {99, note_on(61)});
        writer.write(0, {100, note_on(62)});
        writer.finish();
        const std::string file = read(folder / "end.mid");
        expect(file.find(std::string("\x90\x3c\x64", 3)) != std::string::npos, "the note at clock 10 is written");
        expect(file.find(std::string("\x90\x3d\x64", 3)) != std::string::npos, "the note at clock 99 is written");
        expect(file.find(std::string("\x90\x3e\x64", 3)) == std::string::npos, "the note at the end is left out");
    }

    // Gaps around the longest delta time a file holds: the longest is written in four bytes, one tick
    // more is refused.
    constexpr uint64_t kLongest = (uint64_t{1} << 28) - 1;
    struct Case {
        uint64_t gap;
        bool written;
    };
    for (const Case c : {Case{kLongest, true}, Case{kLongest + 1, false}}) {
        plughost::MidiWriter writer((folder / ("gap" + std::to_string(c.gap) + ".mid")).string(), {"t"}, kRate,
                                    uint64_t{1} << 32);
        writer.write(0, {0, note_on(60)});
        bool threw = false;
        try {
            writer.write(0, {static_cast<uint32_t>(c.gap), note_on(61)});
        } catch (const std::runtime_error& e) {
            threw = true;
            expect(std::string(e.what()).find("at most 268435455") != std::string::npos, e.what());
        }
        expect(threw != c.written,
               "a gap of " + std::to_string(c.gap) + " ticks is " + (c.written ? "written" : "refused"));
        if (c.written) {
            writer.finish();
            const std::string file = read(folder / ("gap" + std::to_string(c.gap) + ".mid"));
            expect(file.find(std::string("\xff\xff\xff\x7f\x90\x3d\x64", 7)) != std::string::npos,
                   "the longest gap is four bytes of seven bits");
        }
    }

    fs::remove_all(folder);
    return cli_check::finish("midi_writer_test");
}
