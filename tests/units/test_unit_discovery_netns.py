#!/usr/bin/python3
"""plandek-cli unit learns a unit's identity from discovery when the unit is announced: the
simulated unit runs in one network namespace with an mDNS responder carrying its TXT pairs, the
program in another, joined by a veth pair. The unit must then never be asked "/osc/info"."""
import json
import os
import subprocess
import sys
import tempfile

CLI = os.environ["PLANDEK_CLI"]
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIM = os.path.join(ROOT, "tools", "unitsim", "unitsim.py")
RESPONDER = os.path.join(ROOT, "tests", "devices", "mdns_responder.py")
sys.path.insert(0, os.path.dirname(RESPONDER))
from netns_pair import NetnsPair, sh  # noqa: E402

NET = NetnsPair("pku", f"{os.getpid() % 100000}", "10.201.0")
APP_NS, UNIT_NS, UNIT_IP = NET.app_ns, NET.unit_ns, NET.unit_ip


def main():
    procs = []
    failures = []
    tmp = tempfile.TemporaryDirectory()
    log = os.path.join(tmp.name, "unit.jsonl")
    try:
        NET.setup()
        name = "Discovered Unit"
        txt = json.loads(sh("/usr/bin/python3", SIM, "--port", "9000", "--name", name, "--print-txt").stdout)
        sim = subprocess.Popen(["ip", "netns", "exec", UNIT_NS, "/usr/bin/python3", SIM, "--port", "9000",
                                "--bind", UNIT_IP, "--name", name, "--log", log],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(sim)
        if not sim.stdout.readline().startswith("listening on"):
            raise RuntimeError("simulator did not start: " + sim.stderr.read())
        cmd = ["ip", "netns", "exec", UNIT_NS, "/usr/bin/python3", RESPONDER, "--ip", UNIT_IP,
               "--name", "unit9", "--port", "9000"]
        for k, v in txt.items():
            cmd += ["--txt", f"{k}={v}"]
        resp = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(resp)
        if "READY" not in resp.stdout.readline():
            raise RuntimeError("responder did not start: " + resp.stderr.read())

        p = subprocess.run(["ip", "netns", "exec", APP_NS, CLI, "unit", "--unit", f"{UNIT_IP}:9000",
                            "--local-port", "0", "--discover-ms", "8000", "info"],
                           capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            failures.append(f"info failed: {p.returncode} {p.stderr}")
        if f"name: {name}" not in p.stdout or "serial: 00-11-22-33-44-55" not in p.stdout:
            failures.append(f"identity not shown: {p.stdout!r}")
        with open(log, encoding="utf-8") as f:
            entries = [json.loads(l) for l in f if l.strip()]
        if any(e.get("dir") == "rx" and e.get("addr") == "/osc/info" for e in entries):
            failures.append("the unit was asked /osc/info although discovery announced it")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        NET.cleanup()
        tmp.cleanup()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
