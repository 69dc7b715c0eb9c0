#!/usr/bin/python3
"""A lighting unit's show/scene memory over OSC/UDP, with its own small OSC codec (stdlib only).

  memory_peer.py --port P --image FILE [--shows N] [--scenes N] [--drop K,K,...] [--silent] [--seconds S]

Answers "/dmx/edit/showsInfo/get" and "/dmx/edit/sceneInfo/get" i from its memory, stores
"/dmx/edit/showsInfo/set" b and "/dmx/edit/sceneInfo/set" iiiiiiib and answers with the stored
entry, to the sender's address. --drop leaves the k-th requests (0-based) unanswered, as if lost.
FILE always holds the memory as a cue file: the shows table, then 524 bytes per scene.
"""
import argparse
import socket
import struct
import time


def pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def read_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode("latin-1"), (end // 4 + 1) * 4


def parse_message(data):
    address, at = read_string(data, 0)
    tags, at = read_string(data, at)
    args = []
    for t in tags[1:]:
        if t in "if":
            args.append(struct.unpack(">i" if t == "i" else ">f", data[at:at + 4])[0])
            at += 4
        elif t == "b":
            (n,) = struct.unpack(">i", data[at:at + 4])
            args.append(data[at + 4:at + 4 + n])
            at += 4 + (n + 3) // 4 * 4
        else:
            raise ValueError("tag " + t)
    return address, tags[1:], args


def messages(packet):
    if packet.startswith(b"#bundle\0"):
        at = 16
        while at + 4 <= len(packet):
            (n,) = struct.unpack(">i", packet[at:at + 4])
            yield from messages(packet[at + 4:at + 4 + n])
            at += 4 + n
    else:
        yield parse_message(packet)


def message(address, tags, *args):
    out = pad(address.encode()) + pad(("," + tags).encode())
    for t, a in zip(tags, args):
        if t == "i":
            out += struct.pack(">i", a)
        elif t == "b":
            out += struct.pack(">i", len(a)) + a + b"\0" * ((4 - len(a) % 4) % 4)
    return out


class Memory:
    def __init__(self, shows, scenes):
        self.shows = bytes((i * 7 + 1) & 0xFF for i in range(shows))
        self.scenes = []
        for s in range(scenes):
            data = bytes((k * 3 + s) & 0xFF for k in range(512))
            self.scenes.append([1, (s - 1) & 0xFF, (s + 1) & 0xFF, s % 5, 1000 + s, 0x80000000 + s, data])

    def image(self):
        out = self.shows
        for used, prev, nxt, show, duration, fade, data in self.scenes:
            out += struct.pack("<BBBBII", used, prev, nxt, show, duration, fade) + data
        return out

    def scene_reply(self, i):
        used, prev, nxt, show, duration, fade, data = self.scenes[i]
        signed = lambda v: struct.unpack(">i", struct.pack(">I", v))[0]
        return message("/dmx/edit/sceneInfo", "iiiiiiib", i, used, prev, nxt, show, signed(duration), signed(fade), data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--shows", type=int, default=100)
    p.add_argument("--scenes", type=int, default=100)
    p.add_argument("--drop", default="")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--seconds", type=float, default=60)
    a = p.parse_args()
    drop = {int(k) for k in a.drop.split(",") if k}
    mem = Memory(a.shows, a.scenes)

    def save():
        with open(a.image, "wb") as f:
            f.write(mem.image())

    save()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", a.port))
    s.settimeout(0.1)
    requests = 0
    end = time.monotonic() + a.seconds
    while time.monotonic() < end:
        try:
            packet, src = s.recvfrom(65536)
        except socket.timeout:
            continue
        for address, tags, args in messages(packet):
            if not address.startswith("/dmx/edit/"):
                continue
            n = requests
            requests += 1
            if a.silent or n in drop:
                continue
            reply = None
            if address == "/dmx/edit/showsInfo/get":
                reply = message("/dmx/edit/showsInfo", "b", mem.shows)
            elif address == "/dmx/edit/showsInfo/set" and tags == "b":
                mem.shows = args[0][:a.shows].ljust(a.shows, b"\0")
                save()
                reply = message("/dmx/edit/showsInfo", "b", mem.shows)
            elif address == "/dmx/edit/sceneInfo/get" and tags == "i" and 0 <= args[0] < a.scenes:
                reply = mem.scene_reply(args[0])
            elif address == "/dmx/edit/sceneInfo/set" and tags == "iiiiiiib" and 0 <= args[0] < a.scenes and len(args[7]) == 512:
                i = args[0]
                u = lambda v: v & 0xFFFFFFFF
                mem.scenes[i] = [args[1] & 0xFF, args[2] & 0xFF, args[3] & 0xFF, args[4] & 0xFF, u(args[5]), u(args[6]), args[7]]
                save()
                reply = mem.scene_reply(i)
            if reply is not None:
                s.sendto(reply, src)


if __name__ == "__main__":
    main()
