"""plandek-cli set of one gain against load --save of the same 1,000-device project, alternating,
median of 5 runs each; prints both medians and their ratio (goal: at most 1.10)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1] if len(sys.argv) > 1 else os.environ["PLANDEK_CLI"]
ENV = dict(os.environ, PLANDEK_TEST_DEVICE_TYPES="1")


def run(*args):
    t = time.perf_counter()
    r = subprocess.run([CLI, *args], capture_output=True, text=True, env=ENV)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args[:3]), r.stderr))
    return time.perf_counter() - t


with tempfile.TemporaryDirectory() as t:
    f = os.path.join(t, "big.pkf")
    out = os.path.join(t, "out.pkf")
    run("new", *(["--device", "241"] * 1000), "--save", f)
    sets, loads = [], []
    for i in range(5):
        # Alternating values: every set changes the gain and saves.
        sets.append(run("set", f, "--device", "Test Processor #500", "Outputs.Gain3.Value=%d" % (-3 - i % 2)))
        loads.append(run("load", f, "--save", out))
    s, l = statistics.median(sets), statistics.median(loads)
    print("| operation | median of 5 (s) |")
    print("|---|---|")
    print("| set Outputs.Gain3.Value | %.3f |" % s)
    print("| load --save | %.3f |" % l)
    print("ratio set / load --save: %.3f" % (s / l))
