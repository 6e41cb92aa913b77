#!/usr/bin/python3
"""Checks the coefficient generator's LPF B against its textbook design, as a module author would:
for a grid of cutoffs and resonances, the coefficients the module puts out through the reference host
are compared with scipy's bilinear transform of the prewarped analog low-pass 1/(s^2 + d s + 1), whose
damping d = 1.5 (1.001 - R) falls as the resonance R (1.0 = 10 V) rises.

The module reads 1/tan(pi f / fs) from a linearly interpolated table instead of computing it, so the
check allows a small relative error in the coefficients, and 0.2 dB in the magnitude response (the
table is coarsest against the curve of 1/tan at low cutoffs).

Usage: PYTHONPATH=build/python python/examples/check_lowpass_with_scipy.py; exit status 1 on a mismatch.
"""
import math
import sys

import numpy as np
from scipy import signal

import sehost

RATE = 44100
COEFFICIENT_TOLERANCE = 1e-4  # relative to the largest coefficient
RESPONSE_TOLERANCE_DB = 0.2


def module_coefficients(biquad, hz, res):
    biquad.set("Pitch/Freq", hz)  # Hz mode: 1 V is 1 Hz
    biquad.set("Res/Q 0:10", res * 10)
    out = biquad.process(64)
    a0, a1, a2, b1, b2 = (float(out[pin][-1]) for pin in ("(*) a0", "a1", "a2", "b1", "b2"))
    return np.array([a0, a1, a2]), np.array([1.0, b1, b2])


def textbook(hz, res):
    d = float(np.float32(1.5 * (np.float32(1.001) - np.float32(res))))  # held as a 32-bit float
    wc = 2 * RATE * math.tan(math.pi * hz / RATE)  # prewarped, so that the cutoff lands on hz
    num, den = signal.bilinear([wc * wc], [1.0, d * wc, wc * wc], fs=RATE)
    return num / den[0], den / den[0]


def main():
    biquad = sehost.Instance("RZ_BiQuad_Filter_Coeff.sem", sample_rate=RATE)
    biquad.set("Filter Type", "LPF B")
    biquad.set("Pitch/Freq Mode", "Hz")
    worst = 0.0
    failures = 0
    print(f"{'Hz':>8} {'R':>5} {'coefficients':>14} {'response dB':>12}")
    for hz in (100, 440, 1000, 5000, 11025, 16000):
        for res in (0.0, 0.5, 0.9):
            b, a = module_coefficients(biquad, hz, res)
            b_ref, a_ref = textbook(hz, res)
            scale = np.max(np.abs(np.concatenate([b_ref, a_ref])))
            error = np.max(np.abs(np.concatenate([b - b_ref, a - a_ref]))) / scale
            _, h = signal.freqz(b, a, worN=256, fs=RATE)
            _, h_ref = signal.freqz(b_ref, a_ref, worN=256, fs=RATE)
            audible = np.abs(h_ref) > 1e-3  # down to -60 dB
            response = np.max(np.abs(20 * np.log10(np.abs(h[audible]) / np.abs(h_ref[audible]))))
            ok = error < COEFFICIENT_TOLERANCE and response < RESPONSE_TOLERANCE_DB
            failures += not ok
            worst = max(worst, error)
            print(f"{hz:8} {res:5.1f} {error:14.2e} {response:12.4f} {'' if ok else 'MISMATCH'}")
    print(f"worst relative coefficient error {worst:.2e}; {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
