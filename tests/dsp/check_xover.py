#!/usr/bin/python3
"""Checks the crossover chains printed by `plandek-cli xover` against outside references.

Over families x sides x orders 1..8 x cut frequencies:
  * the printed response against scipy.signal.sosfreqz of the printed sections (stored sign
    convention, chain order, response summing);
  * Butterworth against scipy's butter(N), Linkwitz-Riley against butter(N/2) twice;
  * Bessel against scipy's bessel(norm='mag') at 100 Hz, where the per-section prewarp of the
    chain rules is negligible, and everywhere against a small model of the chain rules;
  * every pole inside the unit circle up to 20 kHz and finite chains at fs/4.
Run with --report to print the worst errors instead of failing.
"""
import math
import os
import subprocess
import sys

import numpy as np
from scipy import signal

CLI = os.environ.get("PLANDEK_CLI") or sys.argv[1]
FS = 48000.0
CUTS = [80.0, 1000.0, 5000.0, 12000.0, 18000.0]
REPORT = "--report" in sys.argv
FLOOR = -60.0  # levels below this are not compared

failures = []
worst = {}


def check(name, ok, detail=""):
    if not ok:
        failures.append(f"{name}: {detail}")


def note(key, value):
    worst[key] = max(worst.get(key, 0.0), value)


def run_xover(tipo, order, fc, points=500):
    proc = subprocess.run([CLI, "xover", "--type", str(tipo), "--order", str(order), "--freq", repr(fc),
                           "--points", str(points)], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"xover {tipo} {order} {fc}: exit {proc.returncode}: {proc.stderr}")
    lines = proc.stdout.split("\n")
    used, count = (int(x) for x in lines[0].split())
    sos = []
    for line in lines[1:1 + count]:
        b0, b1, b2, a1, a2 = (float(np.float32(x)) for x in line.split())
        sos.append([b0, b1, b2, 1.0, -a1, -a2])
    rows = np.array([[float(x) for x in line.split()] for line in lines[1 + count:] if line.strip()])
    return used, np.array(sos).reshape(-1, 6), rows[:, 0], rows[:, 1]


def level(sos, freq):
    if len(sos) == 0:
        return np.zeros_like(freq)
    _, h = signal.sosfreqz(sos, worN=freq, fs=FS)
    m = np.abs(h) ** 2
    with np.errstate(divide="ignore"):
        return np.where(m > 0, 10 * np.log10(np.maximum(m, 1e-300)), -1000.0)


def max_diff(ref, got):
    mask = ref > FLOOR
    if not mask.any():
        return 0.0
    return float(np.max(np.abs(ref[mask] - got[mask])))


# --- a model of the chain rules, written from their description -----------------------------

def f32(x):
    return float(np.float32(x))


def section_cookbook(lowpass, f, q, fs=FS):
    """Second-order low/high-pass with single-precision intermediates, stored as single."""
    w = f32(2 * math.pi * f / fs)
    sw, cw = f32(math.sin(w)), f32(math.cos(w))
    al = f32(sw / (2 * q))
    if lowpass:
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
    else:
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
    a0 = 1 + al
    return [f32(b[0] / a0), f32(b[1] / a0), f32(b[2] / a0), 1.0, f32(-2 * cw / a0), f32((1 - al) / a0)]


def section_first(lowpass, f, fs=FS):
    """First-order low/high-pass computed in double, stored as single."""
    k = math.tan(math.pi * f / fs)
    p = (1 - k) / (1 + k)
    if lowpass:
        b0, b1 = (1 - p) / 2, (1 - p) / 2
    else:
        b0, b1 = (1 + p) / 2, -(1 + p) / 2
    return [f32(b0), f32(b1), 0.0, 1.0, f32(-p), 0.0]


BESSEL = {
    1: (1.0, 18800, []),
    2: (None, None, [(1.3617, 0.618)]),
    3: (1.323, 14900, [(0.9996, 0.4772)]),
    4: (None, None, [(1.3397, 0.4889), (0.7743, 0.389)]),
    5: (1.502, 12550, [(1.1402, 0.4128), (0.6216, 0.3245)]),
    6: (None, None, [(1.2217, 0.3887), (0.9686, 0.3505), (0.5131, 0.2756)]),
    7: (1.684, 10900, [(1.0944, 0.3395), (0.8304, 0.3011), (0.4332, 0.2381)]),
    8: (None, None, [(1.1112, 0.3162), (0.9754, 0.2979), (0.7202, 0.2621), (0.3728, 0.2087)]),
}
TOP = 0.4654 * FS


def model_bessel(order, fc, lowpass):
    inv_a, limit, factors = BESSEL[order]
    rows = []
    if inv_a is not None:
        if lowpass:
            f1 = fc * inv_a
            if f1 > limit:
                f1 = limit
                fc = limit
        else:
            f1 = fc / inv_a
        rows.append(section_first(lowpass, f32(min(f1, TOP))))
    for a, b in factors:
        f = fc / math.sqrt(b) if lowpass else fc * math.sqrt(b)
        rows.append(section_cookbook(lowpass, f32(min(f, TOP)), f32(math.sqrt(b) / a)))
    return np.array(rows).reshape(-1, 6)


# --- checks ----------------------------------------------------------------------------------

def main():
    for lowpass in (True, False):
        side = "LP" if lowpass else "HP"
        btype = "lowpass" if lowpass else "highpass"
        for order in range(1, 9):
            for fc in CUTS:
                # Butterworth
                used, sos, freq, db = run_xover(0 if lowpass else 1, order, fc)
                name = f"Butterworth {side} {order} @ {fc:g}"
                check(name + " order", used == order and len(sos) == (order + 1) // 2, f"{used} {len(sos)}")
                d_self = max_diff(level(sos, freq), db)
                note("printed vs own sections", d_self)
                check(name + " vs own sections", d_self < 1e-3, f"{d_self:.3g} dB")
                ref = level(signal.butter(order, fc, btype, fs=FS, output="sos"), freq)
                d = max_diff(ref, db)
                note("Butterworth vs butter", d)
                check(name + " vs butter", d < 0.02, f"{d:.3g} dB")

                # Linkwitz-Riley: odd orders are raised by one
                used, sos, freq, db = run_xover(2 if lowpass else 3, order, fc)
                name = f"Linkwitz-Riley {side} {order} @ {fc:g}"
                even = order + order % 2
                check(name + " order", used == even and len(sos) == even // 2, f"{used} {len(sos)}")
                half = signal.butter(even // 2, fc, btype, fs=FS, output="sos")
                ref = level(np.vstack([half, half]), freq)
                d = max_diff(ref, db)
                note("Linkwitz-Riley vs butter twice", d)
                check(name + " vs butter twice", d < 0.02, f"{d:.3g} dB")
                d_self = max_diff(level(sos, freq), db)
                check(name + " vs own sections", d_self < 1e-3, f"{d_self:.3g} dB")

                # Bessel: the chain rules everywhere, scipy at a low cut
                used, sos, freq, db = run_xover(4 if lowpass else 5, order, fc)
                name = f"Bessel {side} {order} @ {fc:g}"
                check(name + " order", used == order and len(sos) == (order + 1) // 2, f"{used} {len(sos)}")
                ref = level(model_bessel(order, fc, lowpass), freq)
                d = max_diff(ref, db)
                note("Bessel vs chain model", d)
                check(name + " vs chain model", d < 1e-3, f"{d:.3g} dB")
            used, sos, freq, db = run_xover(4 if lowpass else 5, order, 100.0)
            ref = level(signal.bessel(order, 100.0, btype, norm="mag", fs=FS, output="sos"), freq)
            d = max_diff(ref, db)
            note("Bessel vs bessel at 100 Hz", d)
            check(f"Bessel {side} {order} @ 100 vs bessel", d < 0.03, f"{d:.3g} dB")

    # Stability over the whole range, finite chains at fs/4 (where first-order sections are singular
    # for the derived Q).
    for tipo in range(8):
        for order in range(1, 9):
            for fc in (20.0, 1000.0, 12000.0, 15000.0, 18000.0, 20000.0):
                _, sos, _, db = run_xover(tipo, order, fc)
                name = f"type {tipo} order {order} @ {fc:g}"
                check(name + " finite", np.all(np.isfinite(sos)) and np.all(np.isfinite(db)), "")
                radius = 0.0
                for row in sos:
                    radius = max([radius] + [abs(p) for p in np.roots(row[3:])])
                note("largest pole radius", radius)
                check(name + " poles inside", radius < 1.0, f"radius {radius:.6f}")

    if REPORT:
        for k, v in sorted(worst.items()):
            print(f"{k}: {v:.3g}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failures")
    return 1 if failures and not REPORT else 0


if __name__ == "__main__":
    sys.exit(main())
