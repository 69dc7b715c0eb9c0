#!/usr/bin/python3
"""The window's network parts against two simulated units behind a veth pair, announced by
DNS-SD (scripts/units_fixture.py). After the driver exits, each unit's log must hold the
program's disconnection, sent before the process ended."""
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ["PLANDEK_BINARY_DIR"]
SRC = os.environ["PLANDEK_SOURCE_DIR"]


def main():
    logs = tempfile.mkdtemp(prefix="plandek-units-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    # Under the sanitizers: fontconfig's one-time caches, as for the other window tests.
    env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(SRC, "tests", "app", "lsan.supp"))
    env.pop("PLANDEK_NO_NETWORK", None)
    rc = subprocess.call(["/usr/bin/python3", os.path.join(SRC, "scripts", "units_fixture.py"), "--log-dir", logs,
                          "--subnet", f"10.{202 + os.getpid() % 40}.0", "--",
                          os.path.join(BIN, "tests", "app", "test_app_units")], env=env)
    failures = []
    if rc != 0:
        failures.append(f"driver exit code {rc}")
    for n in (1, 2):
        path = os.path.join(logs, f"unit{n}.jsonl")
        entries = [json.loads(line) for line in open(path) if line.strip()]
        rx = [e.get("addr") for e in entries if e.get("dir") == "rx"]
        # The model withdraws its listener before the connection goes.
        if "/osc/del" not in rx:
            failures.append(f"unit{n}: no /osc/del received ({sorted(set(a for a in rx if a))})")
        if not any(a == "/osc/flow" for a in rx):
            failures.append(f"unit{n}: never connected")
    for f in failures:
        print("FAIL:", f, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
