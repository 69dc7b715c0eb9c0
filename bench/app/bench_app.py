#!/usr/bin/python3
"""One run of the window's measures, printed as a table. Run it inside scripts/isolated:
    scripts/isolated /usr/bin/python3 bench/app/bench_app.py build
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PLANDEK = os.path.join(BUILD, "app", "plandek")
BARE = os.path.join(BUILD, "bench", "app", "bench_app_bare")
INPROC = os.path.join(BUILD, "bench", "app", "bench_app")
CLI = os.path.join(BUILD, "plandek-cli")
TMP = tempfile.mkdtemp(prefix="plandek-bench-")
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen", PLANDEK_TRACE="1", PLANDEK_NO_NETWORK="1",
           PLANDEK_TEST_DEVICE_TYPES="1", PLANDEK_APPDATA=os.path.join(TMP, "a"),
           PLANDEK_SHARED_APPDATA=os.path.join(TMP, "s"))


def until_line(cmd, prefix, env=ENV, keep=False):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in p.stderr:
        if line.startswith(prefix):
            t = time.monotonic() - t0
            if keep:
                return t, p
            p.terminate()
            p.wait()
            return t, None
    p.wait()
    raise RuntimeError(f"{cmd}: no {prefix!r}")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def main():
    rows = []
    # Start to first paint, alternating with the bare window.
    app, bare = [], []
    for _ in range(10):
        app.append(until_line([PLANDEK, "--no-network"], "plandek: first-paint")[0])
        bare.append(until_line([BARE], "plandek: first-paint")[0])
    a, b = statistics.median(app), statistics.median(bare)
    rows.append(("start to first paint, median of 10", f"{a * 1000:.0f} ms", f"{b * 1000:.0f} ms (bare QMainWindow)",
                 f"{a / b:.2f}x", "<= 2x"))

    r = json.loads(subprocess.run([INPROC], env=ENV, capture_output=True, text=True, check=True).stdout)
    rows.append(("open 1,000 devices until the inspector is painted", f"{r['open_gui_ms']:.1f} ms",
                 f"{r['load_model_ms']:.1f} ms (model-only load)", f"{r['open_gui_ms'] / r['load_model_ms']:.2f}x",
                 "<= 1.5x"))
    rows.append(("10,000 sent OSC messages with the history strip", f"{r['send_strip_ms']:.1f} ms",
                 f"{r['send_plain_ms']:.1f} ms (without)", f"{r['send_strip_ms'] / r['send_plain_ms']:.2f}x", "<= 1.3x"))

    # Idle CPU with a 1,000-device project (discovery off, so only the program's own timers).
    big = os.path.join(TMP, "big.pkf")
    args = []
    for _ in range(1000):
        args += ["--device", "240"]
    subprocess.run([CLI, "new", *args, "--save", big], env=ENV, check=True, stdout=subprocess.DEVNULL)
    _, p = until_line([PLANDEK, big], "plandek: opened", env=dict(ENV, PLANDEK_NO_NETWORK="0"), keep=True)
    time.sleep(2)
    hz = os.sysconf("SC_CLK_TCK")
    t0, c0 = time.monotonic(), cpu_ticks(p.pid)
    time.sleep(10)
    t1, c1 = time.monotonic(), cpu_ticks(p.pid)
    p.terminate()
    p.wait()
    cpu = (c1 - c0) / hz
    rows.append(("CPU time over 10 s idle (1,000 devices, discovery on)", f"{cpu * 1000:.0f} ms", f"{(t1 - t0):.1f} s wall",
                 f"{cpu / (t1 - t0) * 100:.2f} %", "< 1 %"))

    print("| Measure | Value | Anchor, same run | Ratio | Goal |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
