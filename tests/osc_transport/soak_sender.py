#!/usr/bin/python3
"""Plays a busy unit: sends COUNT datagrams of mixed unit messages from 127.0.0.2 to
127.0.0.1:PORT, RATE per second (0: as fast as it can). Prints the number sent."""
import socket
import struct
import sys
import time


def ostr(s):
    b = s.encode("latin-1") + b"\0"
    return b + b"\0" * (-len(b) % 4)


def msg(address, tags, *args):
    out = ostr(address) + ostr("," + tags)
    for t, a in zip([t for t in tags if t in "ifs"], args):
        out += struct.pack(">i", a) if t == "i" else struct.pack(">f", a) if t == "f" else ostr(a)
    return out


def patterns():
    out = []
    for ch in range(1, 7):
        out.append(msg(f"/out{ch}/gain", "TfFF", -6.5 + ch))
        out.append(msg(f"/out{ch}/delay", "Tf", 1.25 * ch))
        for band in range(1, 9):
            out.append(msg(f"/out{ch}/eq{band}", "Tifff", band, 1000.0 * band, 0.7, -3.0))
    for ch in range(1, 3):
        out.append(msg(f"/in{ch}/gain", "TfFF", 0.0))
    out.append(msg("/osc/ack", "i", 12345))
    out.append(msg("/presets/current", "is", 3, "Main hall"))
    return out


def main():
    port, count, rate = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    pats = patterns()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.2", 0))
    dest = ("127.0.0.1", port)
    start = time.monotonic()
    sent = 0
    for i in range(count):
        s.sendto(pats[i % len(pats)], dest)
        sent += 1
        if rate > 0 and i % 100 == 99:
            ahead = start + (i + 1) / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
    print(sent, flush=True)


if __name__ == "__main__":
    main()
