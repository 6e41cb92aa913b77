#!/usr/bin/python3
"""Independent check of the coefficient generator against textbook filter designs.

Usage: textbook_check.py [emulator ...] <path to biquad_dump>

For every filter type, at several frequencies, resonances, gains, balance settings and sample rates,
the plug-in's coefficients (evaluated through the reference host by biquad_dump) are compared with the
same design computed here from its textbook form:
  - bilinear transform (scipy.signal.bilinear) of the prewarped analog low-pass, high-pass and peaking
    prototypes,
  - the audio-EQ cookbook (Bristow-Johnson) low-pass, high-pass, notch and all-pass,
  - pole-zero placement (numpy.poly) for the two band-passes and the notch.
The tolerance is the error that the plug-in's frequency tables explain: each table value it reads
may be off by the linear-interpolation error of its table (at most 1/8 of the second difference over
one step), by its rounding to 32 bits and by the 32-bit rounding of the table position. Those bounds are
propagated through the textbook design by perturbation, plus a few units in the last place of each
32-bit coefficient. Magnitude responses (scipy.signal.freqz) must agree within the bound that the
coefficient tolerances give to first order.
"""

import math
import subprocess
import sys

import numpy as np
from scipy import signal

TYPES = {
    2: "LPF A", 3: "LPF B", 4: "LPF C", 5: "LPF D", 6: "LPF E",
    7: "HPF A", 8: "HPF B", 9: "HPF C", 10: "HPF D", 11: "HPF E",
    12: "BPF", 13: "BPF Peak", 14: "Notch", 15: "Notch 2", 16: "Parametric", 17: "Allpass",
}
OCT, KHZ, HZ = 0, 1, 2
F32 = np.float32
ULP = 2.0 ** -23


def f32(x):
    """x rounded to a 32-bit float, as a Python float."""
    return float(F32(x))


# ---- pitch to frequency, as the plug-in documents it ----------------------------------------------

OCT_POSITION_PER_UNIT = f32(890.4347534)
OCT_ENTRIES_PER_VOLT = 89.0434799194336


def position_and_theta(mode, pitch, fs):
    """Table position w and the angle θ = π·f/fs it stands for."""
    if mode == OCT:
        w = abs(1.0 + pitch) * OCT_POSITION_PER_UNIT
        volts = w / OCT_ENTRIES_PER_VOLT - 10.0
        return w, math.pi * 13.75 * 2.0 ** volts / fs
    hz_per_unit = 10000.0 if mode == KHZ else 10.0
    frequency = abs(pitch) * hz_per_unit
    return frequency / (fs / 2.0) * 2048.0, math.pi * frequency / fs


def theta_at(mode, w, fs):
    if mode == OCT:
        return math.pi * 13.75 * 2.0 ** (w / OCT_ENTRIES_PER_VOLT - 10.0) / fs
    return math.pi * w / 4096.0


TABLE_FUNCTIONS = {
    "K": math.tan,
    "C": lambda t: 1.0 / math.tan(t),
    "S": lambda t: math.sin(2.0 * t),
    "Cs": lambda t: math.cos(2.0 * t),
}


def table_error(name, mode, w, fs):
    """Bound on the error of one interpolated table value at position w."""
    fn = TABLE_FUNCTIONS[name]
    g = lambda x: fn(theta_at(mode, x, fs))
    n = math.floor(w)
    step = 1e-2
    curvature = max(abs(g(x + step) - 2.0 * g(x) + g(x - step)) / step ** 2 for x in (n, n + 0.5, n + 1.0))
    interpolation = curvature / 8.0 * 1.5  # 1.5: the sampled maximum of the curvature may be low
    storage = max(abs(g(n)), abs(g(n + 1))) * 2.0 ** -24
    slope = abs(g(n + 1) - g(n))
    position = slope * w * 2.0 ** -23
    return interpolation + 2.0 * storage + position


# ---- the designs' parameters, as the plug-in documents them -------------------------------------

def balance_factor(cascade, balancing):
    if cascade > 0 and balancing != 0:
        n = cascade + 3
        x = f32(1.0 - 1.0 / (0.35 * n))
        return f32(1.0 - x * x)
    return 1.0


def parameters(kind, res, gain, rb):
    """Prototype parameters held as 32-bit floats where the design does so."""
    R, G = float(F32(res)), float(F32(gain))
    if kind in (2, 7):
        r = f32(f32(1.01) - R * rb)
        return {"g": f32(0.5 * r + 0.5), "d": f32(1.5 * r)}
    if kind == 3:
        return {"g": 1.0, "d": f32(1.5 * (f32(1.001) - R * rb))}
    if kind == 8:
        return {"g": 1.0, "d": f32(1.5 * (f32(1.01) - R * rb))}
    if kind in (4, 9):
        u = f32(R * rb * rb)
        return {"q": f32((f32(0.9) + u) ** 4)}
    if kind in (5, 10):
        u = f32((R - 0.5) * rb * rb + 0.5)
        return {"q": f32((f32(0.45) + u) ** 8)}
    if kind in (6, 11):
        u = f32(R * R * rb * rb)
        return {"two_q": 1.0 / f32(1.0 / (1.0 + u) ** 8)}
    if kind == 12:
        return {"r": 1.0 - (1.0 - R) ** 2, "gain": (1.0 - R) ** 2}
    if kind == 13:
        s = 1.0 - R * rb
        return {"r": 1.0 - s * s, "gain": s}
    if kind == 14:
        return {"r": f32(0.9999) - R}
    if kind == 15:
        return {"two_q": (2.0 * (1.0 - R)) ** 6 + f32(0.001)}
    if kind == 16:
        return {"q": 10.0 * (R ** 4 + f32(0.001)), "G": G}
    if kind == 17:
        return {"two_q": 2.0 * (1.0 - R) + f32(0.001)}
    raise ValueError(kind)


# ---- textbook designs ------------------------------------------------------------------------------

def normalise(b, a):
    b = np.asarray(b, dtype=float) / a[0]
    a = np.asarray(a, dtype=float) / a[0]
    b = np.pad(b, (0, 3 - len(b)))
    return np.array([b[0], b[1], b[2], a[1], a[2]])


def bilinear(b_analog, a_analog):
    """Bilinear transform s = (z − 1)/(z + 1) (scipy with fs = 1/2): the analog frequency tan θ maps to
    the digital angle 2θ, so prototypes scaled to the analog cutoff K = tan θ are prewarped."""
    b, a = signal.bilinear(b_analog, a_analog, fs=0.5)
    return normalise(b, a)


def cookbook(shape, sin_w0, cos_w0, two_q):
    alpha = sin_w0 / two_q
    a = [1.0 + alpha, -2.0 * cos_w0, 1.0 - alpha]
    if shape == "lowpass":
        b = [(1.0 - cos_w0) / 2.0, 1.0 - cos_w0, (1.0 - cos_w0) / 2.0]
    elif shape == "highpass":
        b = [(1.0 + cos_w0) / 2.0, -(1.0 + cos_w0), (1.0 + cos_w0) / 2.0]
    elif shape == "notch":
        b = [1.0, -2.0 * cos_w0, 1.0]
    elif shape == "allpass":
        b = [1.0 - alpha, -2.0 * cos_w0, 1.0 + alpha]
    return normalise(b, a)


def pole_zero(poles, zeros, gain):
    return normalise(gain * np.real(np.poly(zeros)), np.real(np.poly(poles)))


def design(kind, p, t):
    """Coefficients (a0, a1, a2, b1, b2) of type `kind` with parameters p from the table quantities t."""
    if "C" in t:
        K = 1.0 / t["C"]
    else:
        K = t.get("K")
    if kind in (2, 3):  # low-pass 1/(s² + d·s + 1) at cutoff K
        return bilinear([p["g"] * K * K], [1.0, p["d"] * K, K * K])
    if kind in (7, 8):  # high-pass s²/(s² + d·s + 1)
        return bilinear([p["g"], 0.0, 0.0], [1.0, p["d"] * K, K * K])
    if kind in (4, 5):  # low-pass with quality factor q
        return bilinear([K * K], [1.0, K / p["q"], K * K])
    if kind in (9, 10):  # high-pass with quality factor q
        return bilinear([1.0, 0.0, 0.0], [1.0, K / p["q"], K * K])
    if kind == 6:
        return cookbook("lowpass", t["S"], t["Cs"], p["two_q"])
    if kind == 11:  # the cookbook high-pass with its numerator's sign inverted
        c = cookbook("highpass", t["S"], t["Cs"], p["two_q"])
        return np.array([-c[0], -c[1], -c[2], c[3], c[4]])
    if kind in (12, 13):  # poles r·e^{±jω0}, zeros ±√r
        w0 = math.acos(max(-1.0, min(1.0, t["Cs"])))
        r = p["r"]
        poles = [r * np.exp(1j * w0), r * np.exp(-1j * w0)]
        return pole_zero(poles, [math.sqrt(r), -math.sqrt(r)], p["gain"])
    if kind == 14:  # zeros e^{±jω0}, poles r·e^{±jω0}, numerator gain (1 − r)²/(|2 cos ω0| + 2) + r
        w0 = math.acos(max(-1.0, min(1.0, t["Cs"])))
        r = p["r"]
        gain = (1.0 - r) ** 2 / (abs(2.0 * t["Cs"]) + 2.0) + r
        return pole_zero([r * np.exp(1j * w0), r * np.exp(-1j * w0)],
                         [np.exp(1j * w0), np.exp(-1j * w0)], gain)
    if kind == 15:
        return cookbook("notch", t["S"], t["Cs"], p["two_q"])
    if kind == 16:  # peaking (s² + (G/q)·s + 1)/(s² + ((1.001 − G)/q)·s + 1) at K
        q, G = p["q"], p["G"]
        return bilinear([1.0, G / q * K, K * K], [1.0, (f32(1.001) - G) / q * K, K * K])
    if kind == 17:
        return cookbook("allpass", t["S"], t["Cs"], p["two_q"])
    raise ValueError(kind)


def quantities(kind):
    """The table values each type reads."""
    if kind in (2, 3, 9, 10):
        return ["C"]
    if kind in (7, 8, 4, 5, 16):
        return ["K"]
    if kind in (12, 13, 14):
        return ["Cs"]
    return ["S", "Cs"]


def expected_with_tolerance(kind, p, mode, w, theta, fs):
    names = quantities(kind)
    exact = {name: TABLE_FUNCTIONS[name](theta) for name in names}
    coeffs = design(kind, p, exact)
    tolerance = np.zeros(5)
    for name in names:
        delta = table_error(name, mode, w, fs)
        moved_up, moved_down = dict(exact), dict(exact)
        moved_up[name] += delta
        moved_down[name] -= delta
        tolerance += np.maximum(np.abs(design(kind, p, moved_up) - coeffs),
                                np.abs(design(kind, p, moved_down) - coeffs))
    tolerance += 4.0 * ULP * np.abs(coeffs) + 1e-12
    return coeffs, tolerance


# ---- the grid ---------------------------------------------------------------------------------------

def grid():
    pitches = [(KHZ, 0.02), (KHZ, 0.1), (KHZ, 0.35), (KHZ, 0.8), (KHZ, 1.2), (HZ, 30.0), (HZ, 250.0),
               (OCT, -0.5), (OCT, 0.0), (OCT, 0.3), (OCT, 0.5), (OCT, 0.75), (OCT, 0.95)]
    uses_balance = set(range(2, 12)) | {13}
    for kind in TYPES:
        gains = [0.0, 0.25, 0.5, 0.9] if kind == 16 else [0.5]
        balances = [(0, 0), (5, 1)] if kind in uses_balance else [(0, 0)]
        for fs in (44100.0, 96000.0, 48000.0):
            for mode, pitch in pitches:
                if fs == 48000.0 and mode != OCT:
                    continue
                for res in (0.0, 0.3, 0.6, 0.9):
                    for gain in gains:
                        for cascade, balancing in balances:
                            yield kind, mode, fs, pitch, res, gain, cascade, balancing


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    points = list(grid())
    request = "".join("%d %d %.1f %.9g %.9g %.9g %d %d\n" % pt for pt in points)
    result = subprocess.run(sys.argv[1:], input=request, capture_output=True, text=True, check=True)
    rows = [list(map(float, line.split())) for line in result.stdout.splitlines()]
    if len(rows) != len(points):
        sys.exit("biquad_dump answered %d sets for %d requests" % (len(rows), len(points)))

    failures = []
    worst_coeff = (0.0, None)
    worst_response = (0.0, None)
    for point, row in zip(points, rows):
        kind, mode, fs, pitch, res, gain, cascade, balancing = point
        got = np.array(row)
        w, theta = position_and_theta(mode, F32(pitch), fs)
        p = parameters(kind, res, gain, balance_factor(cascade, balancing))
        expected, tolerance = expected_with_tolerance(kind, p, mode, w, theta, fs)
        label = "%s mode %d fs %g pitch %g R %g G %g cascade %d/%d" % (
            TYPES[kind], mode, fs, pitch, res, gain, cascade + 1, balancing)

        errors = np.abs(got - expected) / tolerance
        ratio = float(np.max(errors)) if np.all(np.isfinite(errors)) else math.inf
        if ratio > worst_coeff[0]:
            worst_coeff = (ratio, label)
        if ratio > 1.0:
            failures.append("%s: coefficients %s, textbook %s, tolerance %s" % (label, got, expected, tolerance))
            continue

        # Magnitude responses, away from 0 and π where a 32-bit denominator can round to exactly zero
        # for extreme cutoffs. To first order |ΔH| ≤ (Σ|Δa| + |H|·Σ|Δb|) / |1 + b1·z⁻¹ + b2·z⁻²|.
        omega = np.linspace(0.0, np.pi, 258)[1:-1]
        _, h_got = signal.freqz(got[0:3], [1.0, got[3], got[4]], worN=omega)
        _, h_expected = signal.freqz(expected[0:3], [1.0, expected[3], expected[4]], worN=omega)
        z1 = np.exp(-1j * omega)
        denominator = np.abs(1.0 + got[3] * z1 + got[4] * z1 * z1)
        bound = (np.sum(tolerance[0:3]) + np.abs(h_expected) * np.sum(tolerance[3:5])) / denominator
        bound = 2.0 * bound + 1e-9 * np.max(np.abs(h_expected))
        difference = np.abs(np.abs(h_got) - np.abs(h_expected))
        if not (np.all(np.isfinite(difference)) and np.all(np.isfinite(bound))):
            failures.append("%s: magnitude response not finite" % label)
            continue
        response_ratio = float(np.max(difference / bound))
        if response_ratio > worst_response[0]:
            worst_response = (response_ratio, label)
        if response_ratio > 1.0:
            k = int(np.argmax(difference / bound))
            failures.append("%s: |H| at ω = %.4f is %.9g, textbook %.9g, bound %.3g" % (
                label, omega[k], abs(h_got[k]), abs(h_expected[k]), bound[k]))

    print("%d coefficient sets compared" % len(points))
    print("largest coefficient error / tolerance: %.3f (%s)" % worst_coeff)
    print("largest |H| error / bound: %.3f (%s)" % worst_response)
    if failures:
        print("\n".join(failures[:40]))
        print("%d failures" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
