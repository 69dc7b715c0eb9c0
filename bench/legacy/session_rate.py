#!/usr/bin/python3
"""Round trips per second of the older units' session (plandek-cli legacy ... ping) against the
simulated older unit, beside the OSC units' reliable flow (plandek-cli unit ... reliable) against
the simulated unit. Both are stop-and-wait; run inside scripts/isolated:

    scripts/isolated /usr/bin/python3 bench/legacy/session_rate.py [--count 500] [--cli build/plandek-cli]
"""
import argparse
import os
import json
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def start(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    if not line.startswith("listening on "):
        p.kill()
        sys.exit("simulator did not start: %r" % line)
    return p, line.split()[-1]


def rate(cmd, pattern):
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    m = re.search(pattern, out.stdout)
    if out.returncode != 0 or not m:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), out.stdout, out.stderr))
    return float(m.group(1)), float(m.group(2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=500)
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "plandek-cli"))
    a = ap.parse_args()
    py = "/usr/bin/python3"
    log = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
    legacy, legacy_addr = start([py, os.path.join(ROOT, "tools", "legacysim", "legacysim.py"), "--bind", "127.0.0.2",
                                 "--port", "17500", "--log", log])
    unit, unit_addr = start([py, os.path.join(ROOT, "tools", "unitsim", "unitsim.py"), "--bind", "127.0.0.3",
                             "--port", "0"])
    try:
        secs_l, rate_l = rate([a.cli, "legacy", "--unit", legacy_addr, "ping", "--count", str(a.count)],
                              r"pings acknowledged in ([\d.]+) s: ([\d.]+) round trips/s")
        secs_u, rate_u = rate([a.cli, "unit", "--unit", unit_addr, "--local-port", "0", "reliable", "--count",
                               str(a.count), "--payload", "0"],
                              r"bundles acknowledged in ([\d.]+) s: ([\d.]+) bundles/s")
    finally:
        for p in (legacy, unit):
            p.terminate()
            p.wait(10)
    print("| flow | count | seconds | round trips/s |")
    print("|---|---|---|---|")
    print("| legacy ping (legacysim) | %d | %.3f | %.1f |" % (a.count, secs_l, rate_l))
    print("| OSC reliable, payload 0 (unitsim) | %d | %.3f | %.1f |" % (a.count, secs_u, rate_u))
    # On the wire: how fast the unit ran the pings (the session's own pace, before the
    # acknowledgements reach the program one per message tick).
    with open(log) as f:
        t = [e["t"] for e in map(json.loads, f) if e.get("dir") == "rx" and e.get("code") == 6
             and e.get("status") == "handled"]
    os.unlink(log)
    if len(t) > 1:
        print("| legacy pings run by the unit | %d | %.3f | %.1f |" % (len(t), t[-1] - t[0], (len(t) - 1) / (t[-1] - t[0])))
    print("\nlegacy / OSC: %.2fx (goal: at least 0.9x)" % (rate_l / rate_u))


if __name__ == "__main__":
    main()
