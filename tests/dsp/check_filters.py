#!/usr/bin/python3
"""Checks every section design printed by `plandek-cli filter` against outside references.

For each type over a table of frequencies, gains and Qs:
  * the printed response against scipy.signal.sosfreqz on the printed coefficients
    (evaluation, stored sign convention of a1/a2 and the phase sign of H(e^{jw}));
  * the response against the analog prototype through the bilinear identity
    H(e^{jw}) = Ha(j tan(w/2) / tan(w0/2)), with a tolerance that follows what single-precision
    coefficients can reach at that frequency;
  * first-order low/high-passes against scipy.signal.butter, the adapted peak against its gain.
Run with --report to print the worst errors per type and frequency instead of failing.
"""
import math
import os
import subprocess
import sys

import numpy as np
from scipy import signal

CLI = os.environ.get("PLANDEK_CLI") or sys.argv[1]
FS = 48000.0
FREQS = [30.0, 200.0, 1000.0, 12000.0, 20000.0]
GAINS = [-12.0, -6.0, 6.0, 15.0]
QS = [0.3, 0.707, 4.0]
REPORT = "--report" in sys.argv

# Worst single-precision design error against the exact bilinear design (dB), by f0: the
# coefficients are rounded to 24 bits, which matters most for low f0 where the poles crowd z=1.
def level_tolerance(f0, q):
    base = {30.0: 0.15, 200.0: 4e-3, 1000.0: 3e-4, 12000.0: 2e-4, 20000.0: 2e-4}[f0]
    return base * max(1.0, q)

def phase_tolerance(f0, q):
    return level_tolerance(f0, q) / 2.0

failures = []
worst = {}


def run_filter(ftype, f0, gain, q, fs=FS, points=500):
    out = subprocess.run([CLI, "filter", "--type", str(ftype), "--freq", repr(f0), "--gain", repr(gain),
                          "--q", repr(q), "--fs", repr(fs), "--points", str(points)],
                         check=True, capture_output=True, text=True).stdout.split("\n")
    # the printed digits identify single-precision values: read them back as such
    coef = np.array([float(x) for x in out[0].split()], dtype=np.float32).astype(np.float64)
    rows = np.array([[float(x) for x in line.split()] for line in out[1:] if line.strip()])
    return coef, rows[:, 0], rows[:, 1], rows[:, 2]


def grid_w(freq, fs=FS):
    # the grid's normalised angular frequencies, rounded to single as the grid stores them
    return (freq.astype(np.float32).astype(np.float64) * 2 * np.pi / fs).astype(np.float32).astype(np.float64)


def wrap(x):
    return (x + np.pi) % (2 * np.pi) - np.pi


def analog(ftype, f0, gain, q, w, fs=FS):
    """The analog prototype of each design, evaluated through the bilinear identity."""
    w0 = 2 * np.pi * f0 / fs
    s = 1j * np.tan(w / 2) / np.tan(w0 / 2)
    A = 10 ** (gain / 40)
    V = 10 ** (abs(gain) / 20)
    one = np.ones_like(s)
    if ftype == 1:
        return (s**2 + s * A / q + 1) / (s**2 + s / (A * q) + 1)
    if ftype in (2, 16):
        return 1 / (s**2 + s / q + 1)
    if ftype in (3, 17):
        return s**2 / (s**2 + s / q + 1)
    if ftype == 4:
        return A * (s**2 + np.sqrt(A) / q * s + A) / (A * s**2 + np.sqrt(A) / q * s + 1)
    if ftype == 5:
        return A * (A * s**2 + np.sqrt(A) / q * s + 1) / (s**2 + np.sqrt(A) / q * s + A)
    if ftype == 6:
        return (s / q) / (s**2 + s / q + 1)
    if ftype == 7:
        return (s**2 + 1) / (s**2 + s / q + 1)
    if ftype == 8:
        return (s**2 - s / q + 1) / (s**2 + s / q + 1)
    if ftype in (9, 18):
        return 1 / (s + 1)
    if ftype in (10, 19):
        return s / (s + 1)
    if ftype in (11, 12):
        h = (s + V) / (s + 1) if ftype == 11 else (V * s + 1) / (s + 1)
        return h if gain > 0 else 1 / h
    if ftype == 13:
        return (1 - s) / (1 + s)
    if ftype == 14:
        # a peak whose Q compensates the bilinear bandwidth warping and whose A sets the
        # bandwidth at 3 dB from the peak; the centre gain is G
        G = 10 ** (gain / 20)
        qa = math.sin(w0) * q / w0
        a = G / math.sqrt(G * G - 2) if G > 2 else (math.sqrt(G) if G >= 0.5 else G / math.sqrt(1 - 2 * G * G))
        return (s**2 + s * (G / a) / qa + 1) / (s**2 + s / (a * qa) + 1)
    if ftype == 15:
        h = (s**2 + (V / q) * s + 1) / (s**2 + s / q + 1)
        return h if gain > 0 else 1 / h
    return one


def check(name, ok, detail=""):
    if not ok:
        failures.append(f"{name}: {detail}")


def compare(ftype, f0, gain, q):
    name = f"type {ftype} f0 {f0} g {gain} Q {q}"
    coef, freq, level, phase = run_filter(ftype, f0, gain, q)
    check(name + " finite", np.all(np.isfinite(coef)) and np.all(np.isfinite(level)) and np.all(np.isfinite(phase)))
    b0, b1, b2, a1, a2 = coef
    w = grid_w(freq)

    # 1. the evaluation itself, on the printed coefficients
    sos = np.array([[b0, b1, b2, 1.0, -a1, -a2]])
    _, h = signal.sosfreqz(sos, worN=w)
    mag2 = np.abs(h) ** 2
    live = mag2 > 1e-12
    ref_level = 10 * np.log10(np.where(live, mag2, 1.0))
    d_level = np.max(np.abs(level[live] - ref_level[live]), initial=0)
    d_phase = np.max(np.abs(wrap(phase[live] - np.angle(h[live]))), initial=0)
    check(name + " vs sosfreqz level", d_level < 1e-4, f"max |dB| {d_level:.3g}")
    check(name + " vs sosfreqz phase", d_phase < 1e-5, f"max |rad| {d_phase:.3g}")

    # 2. the design, against the analog prototype
    # In dB and rad where the level is above -6 dB; below it (stop bands, the notch) the
    # coefficient rounding moves zeros, so the complex difference is checked against unity.
    ha = analog(ftype, f0, gain, q, w)
    ref = 20 * np.log10(np.abs(ha))
    mask = ref > -6
    e_level = np.max(np.abs(level[mask] - ref[mask]), initial=0)
    e_phase = np.max(np.abs(wrap(phase[mask] - np.angle(ha[mask]))), initial=0)
    hd = 10 ** (level / 20) * np.exp(1j * phase)
    e_lin = np.max(np.abs(hd - ha) / np.maximum(np.abs(ha), 1.0)) * 20 / np.log(10)
    check(name + " vs analog (complex)", e_lin <= level_tolerance(f0, q), f"max {e_lin:.3g} dB-equivalent")
    key = (ftype, f0)
    wl, wp = worst.get(key, (0, 0))
    worst[key] = (max(wl, e_level / max(1.0, q)), max(wp, e_phase / max(1.0, q)))
    check(name + " vs analog level", e_level <= level_tolerance(f0, q), f"max |dB| {e_level:.3g}")
    check(name + " vs analog phase", e_phase <= phase_tolerance(f0, q), f"max |rad| {e_phase:.3g}")
    return coef, freq, level, phase


def main():
    gain_types = [1, 4, 5, 14, 15]
    for ftype in range(20):
        for f0 in FREQS:
            if ftype in gain_types:
                gains = GAINS + ([-24.0, 24.0] if ftype == 14 else [])
                for g in gains:
                    for q in QS:
                        compare(ftype, f0, g, q)
            elif ftype in (11, 12):
                for g in GAINS:
                    compare(ftype, f0, g, 0.707)
            elif ftype in (0, 9, 10, 13, 18, 19):
                compare(ftype, f0, 0.0, 0.707)
            else:
                for q in QS:
                    compare(ftype, f0, 0.0, q)

    # First-order passes, plain and double-precision forms, are the first-order Butterworth.
    for ftype, btype in ((9, "low"), (10, "high"), (18, "low"), (19, "high")):
        for f0 in FREQS:
            coef, *_ = run_filter(ftype, f0, 0.0, 0.707)
            b, a = signal.butter(1, f0, btype, fs=FS)
            ref = np.array([b[0], b[1], 0.0, -a[1], 0.0])
            err = np.max(np.abs(coef - ref))
            check(f"type {ftype} f0 {f0} vs butter(1)", err < 2e-7, f"max coefficient error {err:.3g}")
    # A low-pass of Q 1/sqrt(2) is the second-order Butterworth.
    for f0 in FREQS:
        coef, freq, level, _ = run_filter(2, f0, 0.0, 1 / math.sqrt(2))
        sos = signal.butter(2, f0, fs=FS, output="sos")
        _, h = signal.sosfreqz(sos, worN=grid_w(freq))
        ref = 20 * np.log10(np.abs(h))
        mask = ref > -60
        err = np.max(np.abs(level[mask] - ref[mask]))
        check(f"type 2 f0 {f0} vs butter(2)", err <= level_tolerance(f0, 1.0), f"max |dB| {err:.3g}")

    # The adapted peak reaches the requested gain at its own frequency, for any gain.
    for g in (-24.0, -12.0, -6.0, 3.0, 12.0, 24.0):
        for f0 in (1000.0, 5000.0, 15000.0):
            coef, *_ = run_filter(14, f0, g, 1.0)
            b0, b1, b2, a1, a2 = coef
            _, h = signal.sosfreqz([[b0, b1, b2, 1.0, -a1, -a2]], worN=[2 * np.pi * f0 / FS])
            peak = 20 * np.log10(abs(h[0]))
            check(f"type 14 f0 {f0} g {g} centre gain", abs(peak - g) < 1e-3, f"reads {peak:.5f} dB")

    # Zero gain on the gain types, type 0 and unknown types: pass-through, flat, zero phase.
    for ftype, g in [(t, 0.0) for t in (1, 4, 5, 11, 12, 14, 15)] + [(0, 6.0), (25, 6.0), (255, -3.0)]:
        coef, _, level, phase = run_filter(ftype, 1000.0, g, 0.707)
        check(f"type {ftype} g {g} pass-through", list(coef) == [1, 0, 0, 0, 0] and not level.any() and not phase.any(),
              f"coefficients {coef}")

    # The first-order shelves: the cut is the exact inverse of the boost.
    for ftype in (11, 12):
        _, _, up, pu = run_filter(ftype, 800.0, 6.0, 0.707)
        _, _, down, pd = run_filter(ftype, 800.0, -6.0, 0.707)
        err = np.max(np.abs(up + down))
        check(f"type {ftype} +6/-6 sum", err < 1e-4 and np.max(np.abs(pu + pd)) < 1e-5, f"max |dB| {err:.3g}")

    # The grid: 20 Hz to fs/2, as numpy's geometric spacing in single precision.
    for fs, n in ((48000.0, 500), (96000.0, 1000), (44100.0, 20)):
        _, freq, _, _ = run_filter(0, 1000.0, 0.0, 0.707, fs=fs, points=n)
        ref = np.geomspace(20, fs / 2, n).astype(np.float32)
        check(f"grid fs {fs} n {n}", len(freq) == n and np.array_equal(freq.astype(np.float32), ref),
              f"{len(freq)} points, max diff {np.max(np.abs(freq - ref)) if len(freq) == n else 'n/a'}")

    if REPORT:
        for (t, f0), (l, p) in sorted(worst.items()):
            print(f"type {t:2d} f0 {f0:7.0f}: dB/Q {l:.3g}  rad/Q {p:.3g}")
    for f in failures:
        print("FAIL", f)
    total = len(worst)
    print(f"{'PASS' if not failures else 'FAIL'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
