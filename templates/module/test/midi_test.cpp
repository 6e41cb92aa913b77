// Plays two MIDI notes into "My Note to CV" with plughost and checks its pitch and gate on every sample:
// a Standard MIDI File and a patch are written into OUT_FOLDER, rendered, and the CSV is read back.
//   midi_test PLUGHOST PLUGIN_FOLDER OUT_FOLDER
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 48 kHz; 480 ticks a quarter note at the default 120 bpm: 96 ticks = 0.1 s = 4800 samples.
constexpr long kSamplesPerTick = 50;

struct Note {
    long on_tick;
    long off_tick;
    int note;
};
// A 440 Hz (note 69, 5 V) and middle C (note 60, 4.25 V); the second ends with a note-on of velocity 0.
const Note kNotes[] = {{96, 288, 69}, {480, 672, 60}};

void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Delta times below 128 ticks fit one byte; longer ones take two (7 bits each, high bit = more).
void PutDelta(std::string& out, long delta) {
    if (delta >= 128) out += static_cast<char>(0x80 | ((delta >> 7) & 0x7F));
    out += static_cast<char>(delta & 0x7F);
}

std::string MidiFile() {
    std::string track;
    long now = 0;
    auto event = [&](long tick, int status, int data1, int data2) {
        PutDelta(track, tick - now);
        now = tick;
        track += static_cast<char>(status);
        track += static_cast<char>(data1);
        track += static_cast<char>(data2);
    };
    event(kNotes[0].on_tick, 0x90, kNotes[0].note, 100);
    event(kNotes[0].off_tick, 0x80, kNotes[0].note, 0);
    event(kNotes[1].on_tick, 0x90, kNotes[1].note, 80);
    event(kNotes[1].off_tick, 0x90, kNotes[1].note, 0);
    track += std::string("\x00\xFF\x2F\x00", 4);  // end of track
    std::string file = "MThd";
    Put32(file, 6);
    file += std::string("\x00\x00\x00\x01\x01\xE0", 6);  // format 0, one track, 480 ticks a quarter note
    file += "MTrk";
    Put32(file, static_cast<uint32_t>(track.size()));
    return file + track;
}

const char* kPatch = R"({
  "sample_rate": 48000,
  "duration": 1.0,
  "modules": {
    "cv": {"plugin": "my_vca.sem", "module": "my_note_cv",
           "set": {"MIDI In": {"midi": {"file": "notes.mid"}}}}
  },
  "outputs": [{"file": "note_cv.csv", "pins": ["cv.Pitch", "cv.Gate"]}]
}
)";

bool Near(double got, double want) { return std::fabs(got - want) <= 1e-6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: midi_test PLUGHOST PLUGIN_FOLDER OUT_FOLDER\n");
        return 2;
    }
    const std::string out_dir = argv[3];
    std::ofstream(out_dir + "/notes.mid", std::ios::binary) << MidiFile();
    std::ofstream(out_dir + "/note_cv.json") << kPatch;
    const std::string command = std::string("\"") + argv[1] + "\" render \"" + out_dir +
                                "/note_cv.json\" --plugins \"" + argv[2] + "\" -o \"" + out_dir + "\" -q";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "render failed: %s\n", command.c_str());
        return 1;
    }
    std::ifstream csv(out_dir + "/note_cv.csv");
    std::string line;
    std::getline(csv, line);  // sample,time_s,cv.Pitch,cv.Gate
    long rows = 0;
    int failures = 0;
    while (std::getline(csv, line)) {
        std::vector<double> v;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) v.push_back(std::strtod(field.c_str(), nullptr));
        const long sample = static_cast<long>(v.at(0));
        // Pitch: the last note pressed, in sample units (volts / 10); 0 V before the first.
        double pitch = 0.0;
        double gate = 0.0;
        for (const Note& n : kNotes) {
            if (sample >= n.on_tick * kSamplesPerTick) pitch = (n.note - 9) / 12.0 / 10.0;
            if (sample >= n.on_tick * kSamplesPerTick && sample < n.off_tick * kSamplesPerTick) gate = 1.0;
        }
        if ((!Near(v.at(2), pitch) || !Near(v.at(3), gate)) && ++failures <= 5) {
            std::fprintf(stderr, "sample %ld: pitch %.9g (want %.9g), gate %.9g (want %.9g)\n", sample, v[2], pitch,
                         v[3], gate);
        }
        ++rows;
    }
    if (rows != 48000) {
        std::fprintf(stderr, "%ld rows, want 48000\n", rows);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
