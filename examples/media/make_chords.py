#!/usr/bin/python3
"""Writes chords.mid, the MIDI file that examples/midihold.json plays: track 1 holds four chords
(channel 1), track 2 a steady gate of short notes (channel 10). Run with Debian's /usr/bin/python3,
which has mido."""
import pathlib

import mido

TICKS_PER_BEAT = 480
SECONDS_PER_BEAT = 0.5  # 120 beats per minute


def ticks(seconds):
    return round(seconds / SECONDS_PER_BEAT * TICKS_PER_BEAT)


def track(name, channel, notes):
    """notes: (start s, end s, key, velocity). Events sorted by time, Note Offs first at a tie."""
    events = []
    for start, end, key, velocity in notes:
        events.append((ticks(start), 1, mido.Message("note_on", channel=channel, note=key, velocity=velocity)))
        events.append((ticks(end), 0, mido.Message("note_off", channel=channel, note=key, velocity=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    out = mido.MidiTrack([mido.MetaMessage("track_name", name=name)])
    now = 0
    for at, _, message in events:
        out.append(message.copy(time=at - now))
        now = at
    return out


chords = [
    # C major, held through four gates.
    (0.00, 0.90, 60, 90), (0.00, 0.90, 64, 90), (0.00, 0.90, 67, 90),
    # F major, let go after one gate: key-follow falls silent, latch keeps playing it.
    (1.00, 1.30, 65, 90), (1.00, 1.30, 69, 90), (1.00, 1.30, 72, 90),
    # G7 pressed one key at a time while the first is still down: one chord in latch mode.
    (2.00, 2.60, 67, 90), (2.10, 2.60, 71, 90), (2.20, 2.60, 74, 90), (2.30, 2.60, 77, 90),
    # A minor, short.
    (3.00, 3.20, 57, 90), (3.00, 3.20, 60, 90), (3.00, 3.20, 64, 90),
]
gate = [(0.125 + 0.25 * i, 0.125 + 0.25 * i + 0.1, 36, 100 if i % 2 == 0 else 60) for i in range(15)]

midi = mido.MidiFile(type=1, ticks_per_beat=TICKS_PER_BEAT)
tempo = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(120))])
chord_track = track("chords", 0, chords)
chord_track[1:1] = tempo  # the tempo goes at the start of the first track
midi.tracks.append(chord_track)
midi.tracks.append(track("gate", 9, gate))
midi.save(pathlib.Path(__file__).with_name("chords.mid"))
