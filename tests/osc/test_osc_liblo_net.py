#!/usr/bin/python3
"""Interop over UDP on loopback with liblo's tools: what plandek-cli encodes reaches oscdump with
the same address, tags and values; what oscsend sends decodes to the same values in our reader.
Runs inside the test network namespace (loopback only)."""

import os
import socket
import struct
import subprocess
import sys
import time

CLI = os.environ["PLANDEK_CLI"]
HOST = "127.0.0.1"
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def encode(args):
    out = subprocess.run([CLI, "osc", "encode"] + args, capture_output=True, text=True, check=True)
    return bytes.fromhex(out.stdout.strip())


def bundle(*elements):
    return b"#bundle\0" + struct.pack(">Q", 1) + b"".join(struct.pack(">i", len(e)) + e for e in elements)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


# (address, tags, arguments for plandek-cli, what oscdump prints after the address and tags)
TO_OSCDUMP = [
    ("/out2/gain", "TfFF", ["3.5"], "#T 3.500000 #F #F"),
    ("/out12/eq/3", "Tifff", ["2", "1000", "-3.25", "0.5"], "#T 2 1000.000000 -3.250000 0.500000"),
    ("/name", "s", ["Lobby 1"], '"Lobby 1"'),
    ("/abcd", "s", ["abcd"], '"abcd"'),
    ("/blob", "bi", ["01020304", "9"], "[4b 0x1 0x2 0x3 0x4] 9"),
    ("/blob5", "b", ["0a0b0c0d0e"], "[5b 0xa 0xb 0xc 0xd 0xe]"),
    ("/u", "i", ["4294967295"], "-1"),
    ("/min", "i", ["-2147483648"], "-2147483648"),
    ("/inf", "IT", [], "Infinitum #T"),
]

# (oscsend arguments after host and port, what plandek-cli osc decode prints)
FROM_OSCSEND = [
    (["/out12/gain", "iTF", "3"], "/out12/gain ,iTF 3"),
    (["/s", "sf", "hello world", "2.5"], '/s ,sf "hello world" 2.5'),
    (["/f", "f", "-0.125"], "/f ,f -0.125"),
    (["/i", "i", "-2147483648"], "/i ,i -2147483648"),
    # Tags the system does not use are skipped by their sizes; what follows stays right.
    (["/x", "hid", "1", "2", "1.5"], "/x ,hid ?0000000000000001 2 ?3ff8000000000000"),
    (["/m", "cmSi", "A", "00904060", "sym", "7"], "/m ,cmSi ?00000041 ?00904060 ?73796d00 7"),
    (["/n", "NIi", "5"], "/n ,NIi 5"),
]


def to_oscdump():
    port = free_port()
    dump = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, text=True)
    try:
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ready = encode(["/ready", ""])
        # oscdump prints nothing until it listens: send the probe until it shows.
        os.set_blocking(dump.stdout.fileno(), False)
        buffered = ""
        deadline = time.time() + 10
        while "/ready" not in buffered:
            if time.time() > deadline:
                raise SystemExit("oscdump did not start")
            tx.sendto(ready, (HOST, port))
            time.sleep(0.1)
            buffered += dump.stdout.read() or ""
        os.set_blocking(dump.stdout.fileno(), True)

        for address, tags, args, _ in TO_OSCDUMP:
            tx.sendto(encode([address, tags] + args), (HOST, port))
        nested = bundle(bundle(encode(["/nested", "i", "5"])), encode(["/after", "f", "1"]))
        tx.sendto(nested, (HOST, port))
        expected = [(a, t, v) for a, t, _, v in TO_OSCDUMP] + [("/nested", "i", "5"), ("/after", "f", "1.000000")]

        lines = []
        while len(lines) < len(expected):
            line = dump.stdout.readline()
            if not line:
                break
            fields = line.rstrip("\n").split(" ", 1)[1]  # drop the time tag
            if fields.startswith("/ready"):
                continue
            lines.append(fields)
        for (address, tags, values), line in zip(expected, lines):
            check(f"oscdump {address}", line.rstrip(" "), f"{address} {tags} {values}".rstrip(" "))
        check("oscdump line count", len(lines), len(expected))
    finally:
        dump.terminate()
        dump.wait(5)


def from_oscsend():
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.bind((HOST, 0))
    rx.settimeout(5)
    port = rx.getsockname()[1]
    for args, want in FROM_OSCSEND:
        subprocess.run(["oscsend", HOST, str(port)] + args, check=True)
        data, _ = rx.recvfrom(65536)
        out = subprocess.run([CLI, "osc", "decode", data.hex()], capture_output=True, text=True)
        check(f"decode exit of {args}", out.returncode, 0)
        check(f"decode of {args}", out.stdout.strip(), want)


to_oscdump()
from_oscsend()
for f in failures:
    print("FAIL", f)
print(f"{len(TO_OSCDUMP) + 2 + len(FROM_OSCSEND)} interop cases, {len(failures)} failures")
sys.exit(1 if failures else 0)
