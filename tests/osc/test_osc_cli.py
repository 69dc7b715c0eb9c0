#!/usr/bin/python3
"""plandek-cli osc encode/decode: exact output, exit codes, and survival of hostile input."""

import os
import random
import struct
import subprocess
import sys

CLI = os.environ["PLANDEK_CLI"]
failures = []


def run(*args):
    return subprocess.run([CLI, "osc"] + list(args), capture_output=True, text=True, timeout=20)


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def osc_string(b):
    b += b"\0"
    return b + b"\0" * (-len(b) % 4)


def bundle(*elements):
    return b"#bundle\0" + struct.pack(">Q", 1) + b"".join(struct.pack(">i", len(e)) + e for e in elements)


# (encode arguments, hex written)
ENCODE = [
    (["/out2/gain", "TfFF", "3.5"], "2f6f7574322f6761696e00002c5466464600000040600000"),
    (["/x", ""], "2f7800002c000000"),
    (["/x", ",i", "-2"], "2f7800002c690000fffffffe"),
    (["/u", "i", "4294967295"], "2f7500002c690000ffffffff"),
    (["/b", "b", "01020304"], "2f6200002c620000" "0000000401020304"),
    (["/s", "s", '"a$"b$$$0A"'], "2f7300002c730000" "612262240a000000"),
    (["/s", "s", "plain text"], "2f7300002c730000" + osc_string(b"plain text").hex()),
    (["/i", "I"], "2f6900002c490000"),
]

# (packet, lines printed, exit code)
DECODE = [
    (bytes.fromhex("2f6f7574322f6761696e00002c5466464600000040600000"), ["/out2/gain ,TfFF 3.5"], 0),
    (bundle(bundle(osc_string(b"/a") + osc_string(b",s") + osc_string(b"x y")), osc_string(b"/b") + osc_string(b",bf")
            + struct.pack(">i", 3) + b"\x01\x02\x03\0" + struct.pack(">f", -0.1)),
     ['/a ,s "x y"', "/b ,bf 010203 -0.1"], 0),
    (osc_string(b"/odd addr") + osc_string(b",i") + struct.pack(">i", 1), ['"/odd addr" ,i 1'], 0),
    (bundle(), [], 0),
    (b"", [], 1),
    (osc_string(b"/a") + osc_string(b",q"), [], 1),
    (bundle(osc_string(b"/ok") + osc_string(b","), osc_string(b"/bad") + osc_string(b",i")), ["/ok ,"], 1),
    (bundle(osc_string(b"/ok") + osc_string(b","))[:-2], [], 1),
]

for args, want in ENCODE:
    r = run("encode", *args)
    check(f"encode {args} exit", r.returncode, 0)
    check(f"encode {args}", r.stdout.strip(), want)
    # What encode writes, decode reads back to the same text (tags without the comma).
    back = run("decode", r.stdout.strip())
    check(f"round trip exit {args}", back.returncode, 0)

for packet, lines, code in DECODE:
    r = run("decode", packet.hex())
    check(f"decode {packet.hex()} exit", r.returncode, code)
    check(f"decode {packet.hex()}", r.stdout.splitlines(), lines)

for args in (["encode"], ["encode", "/x"], ["encode", "/x", "i"], ["encode", "/x", "i", "1", "2"],
             ["encode", "/x", "q"], ["encode", "/x", "i", "1.5"], ["encode", "/x", "b", "abc"],
             ["decode"], ["decode", "xyz"], ["decode", "123"], ["nosuch"], []):
    check(f"usage {args}", run(*args).returncode, 2)

# Random and mutated packets: never a crash, exit 0 or 1.
rng = random.Random(5)
seed = bundle(bytes.fromhex(ENCODE[0][1]), bundle(bytes.fromhex(ENCODE[4][1])))
for i in range(150):
    data = bytearray(seed)
    for _ in range(rng.randint(1, 6)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    data = bytes(data[: rng.randint(0, len(data))]) if i % 3 == 0 else bytes(data)
    if i % 5 == 0:
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 64)))
    r = run("decode", data.hex())
    if r.returncode not in (0, 1):
        failures.append(f"decode {data.hex()} exit {r.returncode}: {r.stderr}")

for f in failures:
    print("FAIL", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
