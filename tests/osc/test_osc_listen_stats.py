#!/usr/bin/python3
"""plandek-cli osc listen --stats: malformed datagrams sent from another process are counted by
reason; well-formed ones still print. Runs inside the isolated namespace (loopback only)."""

import os
import socket
import struct
import subprocess
import sys
import time

CLI = os.environ["PLANDEK_CLI"]
PORT = 47391
UNIT_PORT = 47392
failures = []


def osc_string(b):
    b += b"\0"
    return b + b"\0" * (-len(b) % 4)


def bundle(*elements):
    return b"#bundle\0" + struct.pack(">Q", 1) + b"".join(struct.pack(">i", len(e)) + e for e in elements)


def nested(depth):
    packet = osc_string(b"/deep") + osc_string(b",")
    for _ in range(depth):
        packet = bundle(packet)
    return packet


GOOD = osc_string(b"/ok") + osc_string(b",i") + struct.pack(">i", 7)
# (reason, datagram, how many times): different counts so that swapped reasons show.
TABLE = [
    ("short", b"/a", 1),
    ("bad framing", b"#bundle\0" + struct.pack(">Q", 1) + struct.pack(">i", 100) + b"abcd", 2),
    ("bad tags", osc_string(b"/a") + osc_string(b",i"), 3),  # the int is missing
    ("nesting", nested(40), 4),
]
UNKNOWN = 5  # well-formed, from a port the listener does not serve

listener = subprocess.Popen(
    [CLI, "osc", "listen", "--port", str(PORT), "--seconds", "3", "--from", f"127.0.0.1:{UNIT_PORT}", "--stats"],
    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
time.sleep(0.8)  # the listener binds its port
unit = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
unit.bind(("127.0.0.1", UNIT_PORT))
stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
stranger.bind(("127.0.0.1", 0))
for _, datagram, times in TABLE:
    for _ in range(times):
        unit.sendto(datagram, ("127.0.0.1", PORT))
for _ in range(UNKNOWN):
    stranger.sendto(GOOD, ("127.0.0.1", PORT))
unit.sendto(GOOD, ("127.0.0.1", PORT))
out, err = listener.communicate(timeout=30)

counts = {}
for line in err.splitlines():
    if line.startswith("  ") and ":" in line:
        name, value = line.strip().rsplit(":", 1)
        counts[name] = int(value)
want = {reason: times for reason, _, times in TABLE}
want["unknown sender"] = UNKNOWN
if counts != want:
    failures.append(f"counts {counts} want {want}\nstderr: {err}")
if out.count("/ok") != 1:
    failures.append(f"the unit's good message printed once: {out!r}")
if listener.returncode != 0:
    failures.append(f"exit {listener.returncode}: {err}")

for f in failures:
    print("FAIL:", f)
print("failures:", len(failures))
sys.exit(1 if failures else 0)
