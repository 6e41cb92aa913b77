#!/usr/bin/python3
"""Draws what two modules do, through the reference host: the glide's rise and fall on its curves, and
the magnitude responses of the coefficient generator's filter types.

Usage: PYTHONPATH=build/python python/examples/glide_and_filter_curves.py [picture.png]
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy import signal

import sehost

RATE = 44100
VOLTS = 10.0  # the host shows a sample value of 1.0 as 10 V


def glide_curve(system, mode="Time"):
    """A step from 0 to 5 V and back, through a glide with a 150 ms rise and a 300 ms fall."""
    glide = sehost.Instance("RZ_Glide.sem", sample_rate=RATE)
    glide.set("Glide System", system)
    glide.set("Linear Mode", mode)
    glide.set("Rise (ms)", 150)
    glide.set("Fall (ms)", 300)
    glide.set("Input", 0)
    glide.set("Input", 5, at=int(0.05 * RATE))
    glide.set("Input", 0, at=int(0.45 * RATE))
    return glide.process(int(0.9 * RATE))["Glide Out"] * VOLTS


def coefficients(filter_type, hz, res_volts, gain_volts=8.0):
    """The five coefficients the generator puts out for one setting (Hz mode reads 1 V as 1 Hz)."""
    biquad = sehost.Instance("RZ_BiQuad_Filter_Coeff.sem", sample_rate=RATE)
    biquad.set("Filter Type", filter_type)
    biquad.set("Pitch/Freq Mode", "Hz")
    biquad.set("Pitch/Freq", hz)
    biquad.set("Res/Q 0:10", res_volts)
    biquad.set("Gain 0:10", gain_volts)
    out = biquad.process(64)
    return [float(out[pin][-1]) for pin in ("(*) a0", "a1", "a2", "b1", "b2")]


def main(picture):
    figure, (glides, filters) = plt.subplots(2, 1, figsize=(9, 9))

    time_ms = np.arange(int(0.9 * RATE)) / RATE * 1000
    for system, mode in (("Linear", "Time"), ("Linear", "Rate"), ("Non-Linear", "Time")):
        label = f"{system}, {mode}" if system == "Linear" else system
        glides.plot(time_ms, glide_curve(system, mode), label=label)
    glides.set(title="RZ_Glide: 0 V to 5 V and back, rise 150 ms, fall 300 ms", xlabel="ms", ylabel="V")
    glides.legend()

    frequencies = np.geomspace(20, RATE / 2, 512)
    for filter_type in ("LPF A", "LPF B", "LPF E", "HPF B", "BPF", "Notch", "Parametric"):
        a0, a1, a2, b1, b2 = coefficients(filter_type, 1000, 5)
        _, response = signal.freqz([a0, a1, a2], [1.0, b1, b2], worN=frequencies, fs=RATE)
        filters.semilogx(frequencies, 20 * np.log10(np.maximum(np.abs(response), 1e-9)), label=filter_type)
    filters.set(title="RZ_BiQuad_Filter_Coeff at 1 kHz, Res/Q 5 V, Gain 8 V", xlabel="Hz", ylabel="dB", ylim=(-60, 30))
    filters.grid(True, which="both", alpha=0.3)
    filters.legend(ncol=2)

    figure.tight_layout()
    figure.savefig(picture)
    print(picture)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "curves.png")
