"""plandek-cli osc listen, stalled (nobody reads what it prints), flooded with 64 KB datagrams on
loopback: its resident memory stays within the receive queue's bound, and it says how many
datagrams it dropped."""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

CLI = os.environ["PLANDEK_CLI"]
MB = 1024 * 1024
QUEUE_LIMIT = 8 * MB  # the socket's bound
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def sanitized():
    with open(CLI, "rb") as f:
        return b"__asan_init" in f.read()


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def osc_string(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


blob = bytes(range(256)) * 255  # 65280 bytes
packet = osc_string("/flood") + osc_string(",b") + struct.pack(">i", len(blob)) + blob
assert len(packet) <= 65507

probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()

p = subprocess.Popen([CLI, "osc", "listen", "--port", str(port), "--seconds", "12"],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
first = p.stderr.readline().decode()
check("listening" in first, "listen started: " + first)
baseline = rss(p.pid)

tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent = 0
peak = 0
start = time.monotonic()
# About 3,000 datagrams a second for 5 s: some 1 GB, far beyond the queue's bound.
while time.monotonic() - start < 5.0:
    for _ in range(30):
        try:
            tx.sendto(packet, ("127.0.0.1", port))
            sent += 1
        except OSError:
            pass
    peak = max(peak, rss(p.pid))
    ahead = start + sent / 3000.0 - time.monotonic()
    if ahead > 0:
        time.sleep(ahead)
peak = max(peak, rss(p.pid))
print("sent %d datagrams (%d MB); resident %d MB at the start, %d MB at most"
      % (sent, sent * len(packet) // MB, baseline // MB, peak // MB))
check(sent * len(packet) > 20 * QUEUE_LIMIT, "the flood outgrows the queue: %d datagrams" % sent)
# The address sanitizer holds freed blocks in quarantine (256 MB), so resident memory says
# nothing there; the drops below still show the bound at work.
if not sanitized():
    check(peak - baseline < QUEUE_LIMIT + 40 * MB, "resident memory grew by %d MB" % ((peak - baseline) // MB))

# Unstall it: read what it prints until it ends at its deadline.
drain = threading.Thread(target=lambda: p.stdout.read(), daemon=True)
drain.start()
try:
    rest = p.stderr.read().decode()
    p.wait(timeout=60)
except subprocess.TimeoutExpired:
    p.kill()
    rest = ""
    check(False, "listen did not end")
check(p.returncode == 0, "exit %s" % p.returncode)
check("datagram(s) dropped" in rest, "drops reported: %r" % rest)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
