#!/usr/bin/python3
"""plandek-cli discover against 20,000 announced services (one responder in a second network
namespace, multicast answers): it ends within --seconds + 2 s (6 s with the address sanitizer), keeps no more services than its
limit and says how many it let go."""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

CLI = os.environ["PLANDEK_CLI"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from netns_pair import NetnsPair  # noqa: E402

NET = NetnsPair("pkf", f"{os.getpid() % 100000}", "10.201.0")
SERVICES = 20000
PER_PACKET = 40
SECONDS = 6
LIMIT = 4096  # services the list keeps


def sanitized():
    with open(CLI, "rb") as f:
        return b"__asan_init" in f.read()


# The address sanitizer makes the handling of each announcement several times slower; the
# deadline itself still holds, what follows it takes longer.
MARGIN = 6 if sanitized() else 2


def name(text):
    out = b""
    for label in text.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(owner, rtype, rdata):
    return name(owner) + struct.pack(">HHIH", rtype, 0x8001, 120, len(rdata)) + rdata


def service_records(i):
    unit = f"flood{i}"
    own = f"{unit}._osc._udp.local"
    host = f"{unit}.local"
    txt = b"".join(bytes([len(s)]) + s for s in (b"devtype=9", f"hard_addr=02:00:00:{i >> 16 & 255:02x}:{i >> 8 & 255:02x}:{i & 255:02x}".encode()))
    return [record(own, 33, struct.pack(">HHH", 0, 0, 9000) + name(host)),
            record(own, 16, txt),
            record(host, 1, socket.inet_aton(f"10.201.{1 + i // 250 % 250}.{1 + i % 250}"))]


def packets():
    out = []
    for first in range(0, SERVICES, PER_PACKET):
        recs = [r for i in range(first, min(first + PER_PACKET, SERVICES)) for r in service_records(i)]
        out.append(struct.pack(">HHHHHH", 0, 0x8400, 0, len(recs), 0, 0) + b"".join(recs))
    return out


def responder(stop):
    """Announces every service again and again, from the unit namespace."""
    import ctypes
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = os.open(f"/run/netns/{NET.unit_ns}", os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET, this thread only
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(NET.unit_ip))
    s.bind((NET.unit_ip, 5353))
    data = packets()
    while not stop.is_set():
        for p in data:
            if stop.is_set():
                break
            s.sendto(p, ("224.0.0.251", 5353))
            time.sleep(0.0005)


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
            print("FAIL:", what, flush=True)

    stop = threading.Event()
    # A test runner's timeout ends this with SIGTERM: the namespaces must still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    NET.setup()
    try:
        t = threading.Thread(target=responder, args=(stop,), daemon=True)
        t.start()
        time.sleep(1.0)  # the first round is on its way
        start = time.monotonic()
        disc = subprocess.Popen(["ip", "netns", "exec", NET.app_ns, CLI, "discover", "--seconds", str(SECONDS),
                                 "--json", "--force-mcast"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = disc.communicate(timeout=SECONDS + 60)
        except subprocess.TimeoutExpired:
            disc.kill()
            out, err = disc.communicate()
        took = time.monotonic() - start
        units = json.loads(out) if disc.returncode == 0 and out else []
        print(f"discover took {took:.2f} s, listed {len(units)} units; stderr: {err.strip()[:300]}", flush=True)
        check(disc.returncode == 0, f"exit {disc.returncode}: {err}")
        check(took < SECONDS + MARGIN, f"took {took:.2f} s for --seconds {SECONDS}")
        check(LIMIT // 2 < len(units) <= LIMIT, f"{len(units)} units listed, at most {LIMIT}")
        check(len({u["name"] for u in units}) == len(units), "each unit listed once")
        check("limit" in err, f"the limit is reported: {err!r}")
    finally:
        stop.set()
        NET.cleanup()

    print("discover flood:", "ok" if not failures else f"{len(failures)} failed", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
