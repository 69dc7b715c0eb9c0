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
TAG = f"{os.getpid() % 100000}"
APP_NS, UNIT_NS = f"pku_app{TAG}", f"pku_unit{TAG}"
VETH_APP, VETH_UNIT = f"pku{TAG}a", f"pku{TAG}u"
APP_IP, UNIT_IP = "10.201.0.1", "10.201.0.2"


def sh(*cmd, check=True):
    return subprocess.run(list(cmd), check=check, capture_output=True, text=True)


def setup():
    sh("ip", "netns", "add", APP_NS)
    sh("ip", "netns", "add", UNIT_NS)
    sh("ip", "link", "add", VETH_APP, "type", "veth", "peer", "name", VETH_UNIT)
    sh("ip", "link", "set", VETH_APP, "netns", APP_NS)
    sh("ip", "link", "set", VETH_UNIT, "netns", UNIT_NS)
    for ns, dev, ip in ((APP_NS, VETH_APP, APP_IP), (UNIT_NS, VETH_UNIT, UNIT_IP)):
        sh("ip", "-n", ns, "addr", "add", f"{ip}/24", "dev", dev)
        sh("ip", "-n", ns, "link", "set", "lo", "up")
        sh("ip", "-n", ns, "link", "set", dev, "up")
        sh("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)


def main():
    procs = []
    failures = []
    tmp = tempfile.TemporaryDirectory()
    log = os.path.join(tmp.name, "unit.jsonl")
    try:
        setup()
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
        sh("ip", "netns", "del", APP_NS, check=False)
        sh("ip", "netns", "del", UNIT_NS, check=False)
        tmp.cleanup()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
