#!/usr/bin/python3
"""plandek-cli with the test processor's equalizers, crossovers and dynamics: set and get of their
keys, the values set refuses, orders stored as 8, a full section pool (exit 1, file unchanged),
the messages a unit would get, and output 3's response against scipy's sosfreqz of the sections
`filter` and `xover` print for the same parameters plus the gain."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

CLI = os.environ["PLANDEK_CLI"]
ENV = dict(os.environ, PLANDEK_TEST_DEVICE_TYPES="1")
FS = 48000.0
failures = []


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=ENV)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def raw(path):
    with open(path, "rb") as f:
        return f.read()


def sections(lines):
    """Printed b0 b1 b2 a1 a2 rows (stored sign convention) as scipy sos rows."""
    out = []
    for line in lines:
        b0, b1, b2, a1, a2 = (float(np.float32(x)) for x in line.split())
        out.append([b0, b1, b2, 1.0, -a1, -a2])
    return out


def filter_sections(ftype, freq, gain, q):
    r = run("filter", "--type", str(ftype), "--freq", repr(freq), "--gain", repr(gain), "--q", repr(q))
    return sections(r.stdout.splitlines()[:1])


def xover_sections(tipo, order, freq):
    lines = run("xover", "--type", str(tipo), "--order", str(order), "--freq", repr(freq)).stdout.splitlines()
    count = int(lines[0].split()[1])
    return sections(lines[1:1 + count])


with tempfile.TemporaryDirectory() as t:
    f = os.path.join(t, "a.pkf")
    r = run("new", "--group", "Hall", "--device", "241@Hall", "--save", f)
    check(r.returncode == 0, "new: " + r.stderr)
    dev = "Test Processor #1"

    # Output 3: two bands, both crossover cuts, the output gain.
    r = run("set", f, "--device", dev,
            "Output EQ 3.Band2.Type=1", "Output EQ 3.Band2.F=1000", "Output EQ 3.Band2.GdB=6", "Output EQ 3.Band2.Q=1.5",
            "Output EQ 3.Band5.Type=4", "Output EQ 3.Band5.F=120", "Output EQ 3.Band5.GdB=-4", "Output EQ 3.Band5.Q=0.707",
            "XOver 3.Way1.HPF.Type=3", "XOver 3.Way1.HPF.Order=4", "XOver 3.Way1.HPF.Frec=80",
            "XOver 3.Way1.LPF.Type=0", "XOver 3.Way1.LPF.Order=3", "XOver 3.Way1.LPF.Frec=12000",
            "Outputs.Gain3.Value=-6", "--print-osc")
    check(r.returncode == 0, "set output 3: " + r.stderr)
    sent = r.stdout.splitlines()
    check("/out3/eq/2 ,Tifff 1 1000 6 1.5" in sent, "band message: %r" % sent)
    check(any(s.startswith("/out3/xover ,Tiiiiff 3 0 4 3 80 12000") for s in sent), "crossover message: %r" % sent)
    r = run("get", f, "--device", dev, "Output EQ 3.Band2.F", "XOver 3.Way1.HPF.Order", "Output EQ 3.Band5.Type")
    check(r.stdout == "Output EQ 3.Band2.F=1000\nXOver 3.Way1.HPF.Order=4\nOutput EQ 3.Band5.Type=4\n",
          "get: " + r.stdout + r.stderr)
    gain = float(run("get", f, "--device", dev, "Outputs.Gain3.Value").stdout.split("=")[1])

    r = run("response", f, "--device", dev, "--output", "3")
    rows = np.array([[float(x) for x in line.split()] for line in r.stdout.splitlines()])
    check(r.returncode == 0 and len(rows) == 500, "response rows: %d %s" % (len(rows), r.stderr))
    sos = (filter_sections(1, 1000.0, 6.0, 1.5) + filter_sections(4, 120.0, -4.0, 0.707)
           + xover_sections(3, 4, 80.0) + xover_sections(0, 3, 12000.0))
    _, h = signal.sosfreqz(np.array(sos), worN=rows[:, 0], fs=FS)
    ref = 20 * np.log10(np.maximum(np.abs(h), 1e-300)) + gain
    mask = ref > -60
    worst = float(np.max(np.abs(ref[mask] - rows[mask, 1])))
    check(worst < 1e-3, "response against sosfreqz: %.3g dB" % worst)

    # What the editors' boxes would refuse; each leaves the file byte for byte.
    before = raw(f)
    for bad in ["Output EQ 1.Band1.F=19", "Output EQ 1.Band1.F=20001", "Output EQ 1.Band1.GdB=20.5",
                "Output EQ 1.Band1.GdB=-41", "Output EQ 1.Band1.Q=0", "Output EQ 1.Band1.Q=10.5",
                "Output EQ 1.Band1.Type=20", "Input EQ 1.Band9.F=100", "XOver 1.Way1.LPF.Frec=19",
                "XOver 1.Way1.LPF.Type=1", "XOver 1.Way1.HPF.Type=4", "XOver 1.Way1.HPF.Type=9",
                "XOver 1.Way1.LPF.Order=-1", "Comp / Lim 1.LinealAllow=false", "Comp / Lim 1.TAttack=nan"]:
        r = run("set", f, "--device", dev, bad)
        check(r.returncode == 1 and bad.split("=")[0] in r.stderr, "bad pair %s: %d %s" % (bad, r.returncode, r.stderr))
        check(raw(f) == before, "file unchanged after " + bad)

    r = run("set", f, "--device", dev, "XOver 2.Way1.LPF.Type=2", "XOver 2.Way1.LPF.Order=12")
    check(r.returncode == 0 and "XOver 2.Way1.LPF.Order: 12 stored as 8" in r.stderr, "order 12: " + r.stderr)

    # Output 1's equalizer takes all 13 places of its pool: crossover 1 gets none, crossover 2
    # has its own.
    bands = []
    for b in range(1, 14):
        bands += ["Output EQ 1.Band%d.Type=1" % b, "Output EQ 1.Band%d.GdB=3" % b]
    check(run("set", f, "--device", dev, *bands).returncode == 0, "13 bands")
    before = raw(f)
    r = run("set", f, "--device", dev, "XOver 1.Way1.LPF.Type=0", "XOver 1.Way1.LPF.Order=2")
    check(r.returncode == 1 and "Maximum filters reached!" in r.stderr and "XOver 1.Way1.LPF" in r.stderr,
          "full pool: %d %s" % (r.returncode, r.stderr))
    check(raw(f) == before, "file unchanged after a full pool")
    r = run("set", f, "--device", dev, "XOver 6.Way1.LPF.Type=0", "XOver 6.Way1.LPF.Order=2")
    check(r.returncode == 0, "crossover 6 has room: " + r.stderr)

    # Dynamics keys through the setters: the limiter holds the compressor below it.
    r = run("set", f, "--device", dev, "Comp / Lim 2.LimiterEnable=true", "Comp / Lim 2.LimiterThreshold=-10",
            "Comp / Lim 2.CompressorEnable=true", "Comp / Lim 2.CompressorThreshold=-5", "--print-osc")
    check(r.returncode == 0 and "Comp / Lim 2.CompressorThreshold: -5 stored as -10.1" in r.stderr,
          "dynamics set: " + r.stderr)
    last = r.stdout.splitlines()[-1] if r.stdout else ""
    check(last == "/out2/dynamic ,TffffffffffffFFTT 10 10 0 1 -51.666668 1 -10.1 -10 4 100 150 10",
          "dynamics message: " + r.stdout)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
