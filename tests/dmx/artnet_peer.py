#!/usr/bin/python3
"""An Art-Net peer written from the public ArtDmx layout, independent of the program's code.

  recv  --bind IP [--port P] --seconds S [--count N]   receive and check ArtDmx frames; prints JSON
  send  --to IP [--port P] --port-address PA --values V,V,... [--length N] [--count N] [--interval S]
  hostile --to IP [--port P] --port-address PA           send malformed and foreign datagrams, then one good frame

ArtDmx: "Art-Net\\0", OpCode 0x5000 (little-endian), ProtVer 14 (big-endian), Sequence, Physical,
SubUni, Net, Length (big-endian, 2..512), then Length data bytes.
"""
import argparse
import json
import socket
import struct
import sys
import time

ART_ID = b"Art-Net\x00"
OP_DMX = 0x5000
OP_POLL = 0x2000


def artdmx(port_address, data, length=None, opcode=OP_DMX, ident=ART_ID, protver=14, sequence=0):
    if length is None:
        length = len(data)
    header = ident + struct.pack("<H", opcode) + struct.pack(">H", protver)
    header += bytes([sequence, 0, port_address & 0xFF, (port_address >> 8) & 0xFF]) + struct.pack(">H", length)
    return header + bytes(data)


def parse(datagram):
    """(port_address, data) for a well-formed ArtDmx datagram, or a text saying what is wrong."""
    if len(datagram) < 18:
        return "short"
    if datagram[:8] != ART_ID:
        return "id"
    (opcode,) = struct.unpack("<H", datagram[8:10])
    if opcode != OP_DMX:
        return "opcode 0x%04x" % opcode
    (protver,) = struct.unpack(">H", datagram[10:12])
    if protver < 14:
        return "protver %d" % protver
    (length,) = struct.unpack(">H", datagram[16:18])
    if length < 1 or length > 512 or len(datagram) < 18 + length:
        return "length %d in %d bytes" % (length, len(datagram))
    port_address = datagram[14] | (datagram[15] << 8)
    return port_address, datagram[18:18 + length]


def udp_socket(bind=None, port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    if bind is not None:
        s.bind((bind, port))
    return s


SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def count_fast(s, seconds):
    """Counting only (for rates the full check cannot keep up with): header bytes and Port-Address."""
    buf = bytearray(2048)
    view = memoryview(buf)
    frames, bad = {}, []
    head = ART_ID + struct.pack("<H", OP_DMX)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(1000):
            try:
                n = s.recv_into(buf)
            except socket.timeout:
                break
            if n >= 18 and view[:10] == head:
                pa = buf[14] | (buf[15] << 8)
                frames[pa] = frames.get(pa, 0) + 1
            else:
                bad.append("header")
    return {str(k): v for k, v in frames.items()}, bad


def cmd_recv(a):
    s = udp_socket(a.bind, a.port)
    if a.fast:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 << 20)
        s.settimeout(0.05)
        frames, bad = count_fast(s, a.seconds)
        json.dump({"frames": frames, "bad": bad, "max_gap": {}}, sys.stdout)
        print()
        return
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    # Arrival times from the kernel: gaps are the sender's, not this reader's scheduling.
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.settimeout(0.05)
    end = time.monotonic() + a.seconds
    frames, bad, first, last, times, sources = {}, [], {}, {}, {}, set()
    total = 0
    while time.monotonic() < end:
        try:
            datagram, anc, _, src = s.recvmsg(65536, 64)
        except socket.timeout:
            continue
        now = time.monotonic()
        for level, kind, value in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                sec, nsec = struct.unpack("qq", value[:16])
                now = sec + nsec / 1e9
        r = parse(datagram)
        if isinstance(r, str):
            bad.append(r)
            continue
        pa, data = r
        sources.add(src[0])
        key = str(pa)
        frames[key] = frames.get(key, 0) + 1
        first.setdefault(key, data.hex())
        last[key] = data.hex()
        times.setdefault(key, []).append(now)
        total += 1
        if a.count and total >= a.count:
            break
    gaps = {k: max([b - x for x, b in zip(v, v[1:])], default=0.0) for k, v in times.items()}
    spans = {k: (v[-1] - v[0]) if len(v) > 1 else 0.0 for k, v in times.items()}
    json.dump({"frames": frames, "bad": bad, "first": first, "last": last, "max_gap": gaps, "span": spans,
               "sources": sorted(sources)}, sys.stdout)
    print()


def values(text):
    return [int(v, 0) for v in text.split(",") if v != ""]


def cmd_send(a):
    s = udp_socket(a.bind, 0)
    data = values(a.values)
    for i in range(a.count):
        s.sendto(artdmx(a.port_address, data, a.length), (a.to, a.port))
        if i + 1 < a.count:
            time.sleep(a.interval)


def cmd_hostile(a):
    s = udp_socket(a.bind, 0)
    pa = a.port_address
    good = artdmx(pa, [9, 8, 7, 6])
    datagrams = [
        b"",                                           # empty
        b"Art-Net",                                    # identifier cut
        good[:17],                                     # header cut
        artdmx(pa, [1] * 512, ident=b"Art-Nex\x00"),  # wrong identifier
        artdmx(pa, [], length=0, opcode=OP_POLL) + b"\x00\x00",  # ArtPoll
        artdmx(pa ^ 1, [1] * 512),                     # another Port-Address
        artdmx(pa, [1] * 10, length=512),              # Length past the data
        artdmx(pa, [], length=0),                      # Length 0
    ]
    for d in datagrams:
        s.sendto(d, (a.to, a.port))
    time.sleep(0.05)
    s.sendto(good, (a.to, a.port))
    json.dump({"hostile": len(datagrams), "good": 1}, sys.stdout)
    print()


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("recv")
    r.add_argument("--bind", default="0.0.0.0")
    r.add_argument("--port", type=int, default=6454)
    r.add_argument("--seconds", type=float, default=5)
    r.add_argument("--count", type=int, default=0)
    r.add_argument("--fast", action="store_true", help="count frames per Port-Address only")
    for name in ("send", "hostile"):
        q = sub.add_parser(name)
        q.add_argument("--to", required=True)
        q.add_argument("--bind", default=None)
        q.add_argument("--port", type=int, default=6454)
        q.add_argument("--port-address", type=lambda v: int(v, 0), required=True)
        if name == "send":
            q.add_argument("--values", default="")
            q.add_argument("--length", type=int, default=None)
            q.add_argument("--count", type=int, default=1)
            q.add_argument("--interval", type=float, default=0.1)
    a = p.parse_args()
    {"recv": cmd_recv, "send": cmd_send, "hostile": cmd_hostile}[a.cmd](a)


if __name__ == "__main__":
    main()
