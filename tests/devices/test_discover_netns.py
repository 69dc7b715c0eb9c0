#!/usr/bin/python3
"""plandek-cli discover between two network namespaces joined by a veth pair.

The program runs in one namespace, two independent mDNS responders (python3-zeroconf) announce
a unit each in the other. Both units must be listed with their fields; when one responder goes
silent, that unit must be forgotten after the (scaled) ageing time and the other kept.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time

CLI = os.environ["PLANDEK_CLI"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from netns_pair import NetnsPair, sh  # noqa: E402

NET = NetnsPair("pkd", f"{os.getpid() % 100000}", "10.200.0")
APP_NS, UNIT_NS, UNIT_IP = NET.app_ns, NET.unit_ns, NET.unit_ip
SCALE = 0.2  # ageing 3 s, questions every 0.6 s
EXPIRY = 15.0 * SCALE
TICK = 3.0 * SCALE

UNITS = {
    "unit7": dict(port=9000, txt=["hard_addr=00:11:22:33:44:55", "devtype=9", "dev_ver=1.9.51", "name=Stage left"]),
    "unit8": dict(port=9001, txt=["hard_addr=0a-1b-2c-3d-4e-5f", "devtype=4", "name=a=b"]),
}


def cleanup(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()
    NET.cleanup()


def responder(name):
    u = UNITS[name]
    cmd = ["ip", "netns", "exec", UNIT_NS, "/usr/bin/python3", os.path.join(HERE, "mdns_responder.py"),
           "--ip", UNIT_IP, "--name", name, "--port", str(u["port"])]
    for t in u["txt"]:
        cmd += ["--txt", t]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if "READY" not in line:
        raise RuntimeError(f"responder {name} did not start: {p.stderr.read()}")
    return p


def run_scenario(label, env, args, mcast, procs, check):
    unit7, unit8 = responder("unit7"), responder("unit8")
    procs += [unit7, unit8]

    disc = subprocess.Popen(
        ["ip", "netns", "exec", APP_NS, CLI, "discover", "--seconds", "14", "--json", "--events",
         "--time-scale", str(SCALE), *args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ, **env))
    procs.append(disc)
    events = []
    lock = threading.Condition()

    def read_events():
        for line in disc.stderr:
            try:
                e = json.loads(line)
            except ValueError:
                print("stderr:", line.rstrip(), flush=True)
                continue
            with lock:
                events.append((time.monotonic(), e))
                lock.notify_all()

    reader = threading.Thread(target=read_events, daemon=True)
    reader.start()

    def wait_for(pred, timeout):
        end = time.monotonic() + timeout
        with lock:
            while not pred():
                left = end - time.monotonic()
                if left <= 0:
                    return False
                lock.wait(left)
            return True

    def added(name):
        return any(e.get("event") == "added" and e.get("name") == name for _, e in events)

    start = next((e for _, e in events if e.get("event") == "start"), None) if wait_for(
        lambda: any(e.get("event") == "start" for _, e in events), 5) else None
    check(start and start.get("backend") == "mdns" and start.get("mcast_answers") == mcast,
          f"{label}: own client asking for {'multicast' if mcast else 'unicast'} answers: {start}")
    ok = wait_for(lambda: added("unit7") and added("unit8"), 6)
    check(ok, f"{label}: both units added within 6 s: {[e for _, e in events]}")

    # unit8 goes silent without a goodbye.
    unit8.send_signal(signal.SIGKILL)
    unit8.wait()
    killed = time.monotonic()
    removed = wait_for(lambda: any(e.get("event") == "removed" and e.get("name") == "unit8" for _, e in events),
                       EXPIRY + 3 * TICK + 2)
    check(removed, f"{label}: unit8 forgotten after the ageing time")
    print(f"{label} events: {[(round(t - killed, 2), e['event'], e.get('name')) for t, e in events]}", flush=True)
    if removed:
        t = next(t for t, e in events if e.get("event") == "removed" and e.get("name") == "unit8")
        delay = t - killed
        # Its last answer came at most one question period before the kill.
        check(EXPIRY - TICK - 0.2 <= delay <= EXPIRY + TICK + 0.8,
              f"removal {delay:.2f} s after silence (ageing {EXPIRY} s, tick {TICK} s)")
    check(not any(e.get("event") == "removed" and e.get("name") == "unit7" for _, e in events),
          "unit7 stays while it answers")

    out, _ = disc.communicate(timeout=30)
    reader.join(timeout=5)
    check(disc.returncode == 0, f"discover exit code {disc.returncode}")
    units = json.loads(out)
    by_name = {u["name"]: u for u in units}
    check(set(by_name) == {"unit7"}, f"final list holds unit7 only: {sorted(by_name)}")
    u7 = by_name.get("unit7", {})
    check(u7.get("type") == "_osc._udp", f"type: {u7.get('type')}")
    check(u7.get("ip") == UNIT_IP, f"ip: {u7.get('ip')}")
    check(u7.get("port") == 9000, f"port: {u7.get('port')}")
    check(u7.get("serial") == "00-11-22-33-44-55", f"serial: {u7.get('serial')}")
    check(u7.get("devtype") == 9, f"devtype: {u7.get('devtype')}")
    check(u7.get("model") is None, f"no model for type 9: {u7.get('model')}")
    check(u7.get("txt", {}).get("name") == "Stage left" and u7["txt"].get("dev_ver") == "1.9.51",
          f"txt: {u7.get('txt')}")
    # unit8 as it was announced while alive.
    u8 = next((e for _, e in events if e.get("event") == "added" and e.get("name") == "unit8"), {})
    check(u8.get("serial") == "0A-1B-2C-3D-4E-5F" and u8.get("devtype") == 4 and u8.get("port") == 9001,
          f"unit8 fields: {u8}")
    check(u8.get("model") == "Tarvo", f"unit8 model: {u8.get('model')}")
    check(u8.get("txt", {}).get("name") == "a=b", f"TXT value keeps its '=': {u8.get('txt')}")
    unit7.kill()
    unit7.wait()


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
            print("FAIL:", what, flush=True)

    procs = []
    try:
        NET.setup()
        # Multicast answers (asked for explicitly), then unicast answers (no DNS-SD library).
        for label, env, args, mcast in (("multicast", {}, ["--force-mcast"], True),
                                        ("unicast", {"PLANDEK_DNSSD_LIBRARY": "0"}, [], False)):
            run_scenario(label, env, args, mcast, procs, check)
    finally:
        cleanup(procs)

    print("discover netns:", "ok" if not failures else f"{len(failures)} failed", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
