#!/usr/bin/python3
"""Two simulated Tarvo units behind a veth pair, announced by DNS-SD, and a command run on the
program's side of the pair. Must run inside scripts/isolated: nothing leaves the machine.

    units_fixture.py [--log-dir DIR] -- COMMAND [ARG...]

The units listen on the unit side, each at its own address (10.201.0.2:9000 and 10.201.0.3:9001), and log to DIR/unitN.jsonl.
The command's exit code is passed on; the units and namespaces go when it ends."""
import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "devices"))
from netns_pair import NetnsPair  # noqa: E402

UNITS = [
    dict(name="Tarvo-Left", serial="00-1A-2B-3C-4D-01", port=9000, host=2),
    dict(name="Tarvo-Right", serial="00-1A-2B-3C-4D-02", port=9001, host=3),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log-dir", default=os.path.join(ROOT, "build", "units"))
    ap.add_argument("--subnet", default="10.201.0")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not cmd:
        ap.error("no command")
    if os.environ.get("PLANDEK_ISOLATED") != "1":
        sys.exit("units_fixture.py: run it inside scripts/isolated")
    os.makedirs(a.log_dir, exist_ok=True)
    net = NetnsPair("pkr", str(os.getpid() % 100000), a.subnet)
    procs = []
    try:
        net.setup()
        # Real units each have their own address: so do these.
        subprocess.run(["ip", "-n", net.unit_ns, "addr", "add", f"{a.subnet}.3/24", "dev", net.veth_unit], check=True)
        sim = os.path.join(ROOT, "tools", "unitsim", "unitsim.py")
        responder = os.path.join(ROOT, "tests", "devices", "mdns_responder.py")
        for i, u in enumerate(UNITS, 1):
            ip = f"{a.subnet}.{u['host']}"
            base = [sim, "--model", "tarvo", "--serial", u["serial"], "--name", u["name"],
                    "--bind", ip, "--port", str(u["port"])]
            txt = json.loads(subprocess.run(["/usr/bin/python3", *base, "--print-txt"], check=True,
                                            capture_output=True, text=True).stdout)
            log = os.path.join(a.log_dir, f"unit{i}.jsonl")
            p = subprocess.Popen(["ip", "netns", "exec", net.unit_ns, "/usr/bin/python3", *base, "--no-console",
                                  "--log", log], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            procs.append(p)
            line = p.stdout.readline()
            if "listening" not in line:
                raise RuntimeError(f"unit {u['name']} did not start: {p.stderr.read()}")
            r = ["ip", "netns", "exec", net.unit_ns, "/usr/bin/python3", responder, "--ip", ip,
                 "--name", u["name"], "--port", str(u["port"])]
            for k, v in txt.items():
                r += ["--txt", f"{k}={v}"]
            rp = subprocess.Popen(r, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            procs.append(rp)
            if "READY" not in rp.stdout.readline():
                raise RuntimeError(f"responder {u['name']} did not start: {rp.stderr.read()}")
        env = dict(os.environ, PLANDEK_UNIT_LOGS=a.log_dir, PLANDEK_UNIT_IP=net.unit_ip)
        return subprocess.call(["ip", "netns", "exec", net.app_ns, *cmd], env=env)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        net.cleanup()


if __name__ == "__main__":
    sys.exit(main())
