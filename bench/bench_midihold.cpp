// MIDI hold: the cost of one incoming message with all 128 notes held, delivered through the module's
// event entry. A gate Note On or Note Off sends 128 messages; the floor is handing 128 messages to the
// host callback, the least that sending them can cost.
#include <string>

#include "bench_support.h"
#include "direct_module.h"
#include "kt_MidiHold/Pins.h"

namespace bench {
namespace {

using namespace midihold_pins;
constexpr int16_t kKeyFollow = 1;
constexpr int kNotes = 128;

std::unique_ptr<DirectModule> MakeHoldingAllNotes() {
    auto module = std::make_unique<DirectModule>(LoadPlugin("kt_MidiHold"), 0, 44100.0f, 1024);
    module->Announce();
    module->SetList(kMode, kKeyFollow);
    for (uint32_t note = 0; note < kNotes; ++note) {
        module->Midi(kNotesIn, se_midi_pack(0x90, note, 100));
    }
    return module;
}

// One iteration delivers `events` (two messages); the time per message is half an iteration.
void Messages(benchmark::State& state, const std::string& name, int pin, uint32_t first, uint32_t second,
              uint64_t expected_sends) {
    auto module = MakeHoldingAllNotes();
    const SEEventFn entry = module->event_entry();
    void* const object = module->object();
    SeEvent a = module->MidiEvent(pin, first);
    SeEvent b = module->MidiEvent(pin, second);
    const uint64_t sent_before = module->counts().midi_sent;
    TimedLoop(state, name, 2, true, [&] {
        entry(object, &a);
        entry(object, &b);
    });
    const uint64_t sent = module->counts().midi_sent - sent_before;
    if (sent != expected_sends * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("the module did not send what the benchmark expects");
    }
}

// 128 calls of the host callback with HC_SEND_MIDI, per 128-note message.
void SendFloor(benchmark::State& state, const std::string& name) {
    auto module = MakeHoldingAllNotes();
    SEMod_struct_base2* const record = module->record();
    SEHostCallback callback = &DirectModule::Callback;
    benchmark::DoNotOptimize(callback);
    TimedLoop(state, name, 1, false, [&] {
        for (uint32_t note = 0; note < kNotes; ++note) {
            callback(record, HC_SEND_MIDI, kMidiOut, static_cast<int32_t>(se_midi_pack(0x90, note, 100)), nullptr,
                     0.0f);
        }
    });
}

bool RegisterAll() {
    Register("midihold/gate_on_off_128", [](benchmark::State& s, const std::string& n) {
        Messages(s, n, kGateIn, se_midi_pack(0x90, 60, 100), se_midi_pack(0x80, 60, 0), 2 * kNotes);
    });
    Register("midihold/notes_key_follow", [](benchmark::State& s, const std::string& n) {
        Messages(s, n, kNotesIn, se_midi_pack(0x80, 64, 0), se_midi_pack(0x90, 64, 100), 0);
    });
    Register("midihold/ignored_message", [](benchmark::State& s, const std::string& n) {
        Messages(s, n, kNotesIn, se_midi_pack(0xB0, 1, 64), se_midi_pack(0xB0, 1, 0), 0);
    });
    Register("midihold/floor/send_128", SendFloor);
    return true;
}

const bool registered = RegisterAll();

}  // namespace
}  // namespace bench
