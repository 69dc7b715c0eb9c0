#!/usr/bin/python3
"""How long `plandek-cli unit pull` takes against a simulated Tarvo, against the reliable
layer's own pace for the same traffic: `unit reliable --count K --payload P`, K the reliable
bundles one pull ran on the unit and P the bytes of one preset answer. One simulator serves
every run, and both commands run at the same --time-scale. Goal: pull / reliable <= 1.5.

Run inside scripts/isolated (the unit stays on loopback):
  scripts/isolated /usr/bin/python3 bench/tarvo/bench_tarvo.py --cli build/plandek-cli
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "unitsim"))
from simclient import SimProcess  # noqa: E402


class Log:
    """The simulator's log, read from where the last reading stopped."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def new(self):
        with open(self.path, encoding="utf-8") as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        return [json.loads(line) for line in text.splitlines() if line.strip()]


def timed(cmd):
    t0 = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    took = time.monotonic() - t0
    if p.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(cmd[:6]), p.returncode, p.stderr[-2000:]))
    return took, p.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cli", default=os.environ.get("PLANDEK_CLI", "plandek-cli"))
    ap.add_argument("--time-scale", default="1")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        sim = SimProcess(tmp, "--model", "tarvo", "--no-console")
        log = Log(sim.log_path)
        try:
            base = [args.cli, "unit", "--unit", "%s:%d" % sim.address, "--local-port", "0",
                    "--time-scale", args.time_scale]
            pulls, bundles, answers = [], [], []
            for i in range(args.runs):
                took, _ = timed(base + ["pull", "--save", os.path.join(tmp, "pull%d.pkf" % i)])
                entries = log.new()
                pulls.append(took)
                bundles.append(len([e for e in entries if e.get("dir") == "rx" and e.get("addr") == "/osc/flow"
                                    and e.get("flow") == "executed"]))
                answers += [e["bytes"] for e in entries if e.get("dir") == "tx" and e.get("addr") == "/out1/gain"
                            and e.get("bundle", 0) > 100 and "bytes" in e]
            k = max(bundles)
            p = max(answers) if answers else 0
            if not k or not p:
                raise SystemExit("the pull ran no reliable bundle or got no preset answer")
            reliable = []
            for _ in range(args.runs):
                took, out = timed(base + ["reliable", "--count", str(k), "--payload", str(p)])
                log.new()
                reliable.append(took)
        finally:
            sim.stop()

    pull, rel = statistics.median(pulls), statistics.median(reliable)
    ratio = pull / rel
    print("Tarvo pull against the reliable layer (one simulator, --time-scale %s, median of %d runs)"
          % (args.time_scale, args.runs))
    print("%-38s %10s" % ("command", "seconds"))
    print("%-38s %10.3f" % ("unit pull --save FILE", pull))
    print("%-38s %10.3f" % ("unit reliable --count %d --payload %d" % (k, p), rel))
    print("pull / reliable: x%.2f (goal <= x1.5): %s" % (ratio, "yes" if ratio <= 1.5 else "NO"))
    print("runs: pull %s, reliable %s" % (" ".join("%.3f" % t for t in pulls), " ".join("%.3f" % t for t in reliable)))
    return 0 if ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
