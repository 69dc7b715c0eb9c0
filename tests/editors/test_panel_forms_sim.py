#!/usr/bin/python3
"""The presets panel against a simulated Tarvo on loopback: panel_forms_sim drives the panel;
then the unit's log and state must show the executed preset and the live state stored into
preset 6."""
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ["PLANDEK_BINARY_DIR"]
SRC = os.environ["PLANDEK_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SRC, "tests", "unitsim"))
from simclient import SimProcess  # noqa: E402

SEED = {
    "model": "Tarvo",
    "names": ["Hall", "Foyer", "Bar"],
    "presets": {"3": {"/out2/gain": [-4.0, False, False]}},
}


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        content = os.path.join(tmp, "seed.json")
        with open(content, "w") as f:
            json.dump(SEED, f)
        sim = SimProcess(tmp, "--model", "tarvo", "--content", content)
        try:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PLANDEK_SIM_UNIT="%s:%d" % sim.address)
            rc = subprocess.call([os.path.join(BIN, "tests", "editors", "panel_forms_sim")], env=env, timeout=240)
            if rc != 0:
                failures.append("driver exit code %d" % rc)
            state = sim.state()
            log = sim.log()
        finally:
            sim.stop()
    rx = [e for e in log if e.get("dir") == "rx"]
    execs = [e.get("args") for e in rx if e.get("addr") == "/presets/edit/exec"]
    if execs != [[3]]:
        failures.append("executed presets: %r" % (execs,))
    if state.get("executing") != 3:
        failures.append("executing: %r" % state.get("executing"))
    stored = state["presets"]["6"].get("/out2/gain")
    if not stored or abs(stored[0] + 6.0) > 1e-4:
        failures.append("preset 6 output 2: %r" % (stored,))
    if abs(state["presets"]["3"]["/out2/gain"][0] + 4.0) > 1e-4:
        failures.append("preset 3 changed: %r" % (state["presets"]["3"]["/out2/gain"],))
    if not any(e.get("addr") == "/presets/get" for e in rx):
        failures.append("the live state was never read")
    for f in failures:
        print("FAIL:", f, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
