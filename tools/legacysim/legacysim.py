#!/usr/bin/python3
"""A simulated older unit: answers Discover and runs the unit side of the acknowledged session
(Ping, Read from a memory image, Write, Tell pages, Reset) on UDP. Standard library only."""
import argparse
import json
import random
import select
import signal
import socket
import struct
import sys
import time

import legacy_codec as codec

RUN = True


def _stop(*_):
    global RUN
    RUN = False


class Log:
    def __init__(self, path):
        self.f = open(path, "w", buffering=1) if path else None

    def write(self, **entry):
        if self.f:
            entry["t"] = round(time.monotonic(), 4)
            self.f.write(json.dumps(entry, sort_keys=True) + "\n")


def _fields_json(fields):
    out = {}
    for k, v in fields.items():
        out[k] = v.hex() if isinstance(v, (bytes, bytearray)) else v
    return out


class Unit:
    def __init__(self, a):
        self.a = a
        self.rng = random.Random(a.seed)
        self.log = Log(a.log)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((a.bind, a.port))
        self.memory = {}  # memory number -> bytearray
        self.expected = 0  # next number awaited from the controller
        self.own_next = 0
        self.pending = []  # own packets waiting for an ACK: [num, bytes, last_sent, dest]
        self.peer = None
        self.handled = 0  # numbered packets run
        self.silent = a.silent
        self.asleep_until = 0.0

    # --- identity ---
    def ip_word(self):
        return struct.unpack(">I", socket.inet_aton(self.a.ip or self.a.bind))[0]

    def mac(self):
        return bytes(int(x, 16) for x in self.a.mac.split("-"))

    def timestamp_words(self):
        raw = struct.unpack("<Q", struct.pack("<d", self.a.timestamp))[0]
        return raw & 0xFFFFFFFF, raw >> 32

    def discover_reply(self, order):
        lw, hw = self.timestamp_words()
        fields = dict(dispIP=self.ip_word(), SubnetMask=0xFFFFFF00, primeraVez=int(self.a.first_time),
                      yaConectado=1 if self.peer else 0, dispMAC=self.mac(), vBootloader=self.a.vboot,
                      vHardware=self.a.vhw, vDisp=self.a.vdisp, dispType=self.a.type,
                      numConfig=self.a.num_config, memInv=self.a.mem_inv, flagsPassword=self.a.flags_password,
                      grupo=self.a.group.encode("latin-1")[:20], info=self.a.name.encode("latin-1")[:48],
                      timeStampLW=lw, timeStampHW=hw)
        return codec.encode(3, fields, order=order, vprot=self.a.vprot)

    def mem(self, n):
        if n not in self.memory:
            self.memory[n] = bytearray((i * 7 + n) % 256 for i in range(65536))
        return self.memory[n]

    # --- sending ---
    def destinations(self, src):
        ip, port = src
        if self.a.reply_to == "source":
            return [src]
        if self.a.reply_to == "1000":
            return [(ip, 1000)]
        return [src, (ip, 1000)] if port != 1000 else [src]

    def send(self, data, src, kind):
        dec = codec.decode(data)
        _, head, fields, extra = dec
        for dest in self.destinations(src):
            for copy in range(2 if self.a.duplicate else 1):
                entry = dict(dir="tx", code=head["orden"], name=codec.command_name(head["orden"]),
                             number=head["numPacket"], fields=_fields_json(fields), kind=kind,
                             peer="%s:%d" % dest)
                if self.a.loss and self.rng.random() < self.a.loss:
                    self.log.write(status="dropped", reason="loss", **entry)
                    continue
                try:
                    self.sock.sendto(data, dest)
                    self.log.write(status="sent", **entry)
                except OSError as e:
                    self.log.write(status="dropped", reason=str(e), **entry)

    def ack(self, src):
        self.send(codec.encode(25, num=self.expected), src, "ack")
        if self.a.stale_ack:
            # Right behind the true one, an acknowledgement far ahead of anything sent: a
            # controller that believed it would count unsent packets as delivered.
            self.send(codec.encode(25, num=self.expected + 50), src, "stale-ack")

    def queue_own(self, code, fields, extra, src):
        num = self.own_next
        self.own_next += 1
        data = codec.encode(code, fields, extra=extra, num=num)
        self.pending.append([num, data, time.monotonic(), src])
        self.send(data, src, "reply")

    def resend_due(self):
        now = time.monotonic()
        for p in self.pending:
            if now - p[2] >= self.a.resend_ms / 1000.0:
                p[2] = now
                self.send(p[1], p[3], "resend")

    # --- receiving ---
    def receive(self, data, src):
        dec = codec.decode(data)
        base = dict(dir="rx", peer="%s:%d" % src, size=len(data))
        if dec is None:
            self.log.write(status="dropped", reason="malformed", **base)
            return
        order, head, fields, extra = dec
        code = head["orden"]
        entry = dict(base, code=code, name=codec.command_name(code), number=head["numPacket"],
                     order="le" if order == "<" else "be", fields=_fields_json(fields), extra=extra.hex())
        if self.silent or time.monotonic() < self.asleep_until:
            self.log.write(status="dropped", reason="silent", **entry)
            return
        if self.a.loss and self.rng.random() < self.a.loss:
            self.log.write(status="dropped", reason="loss", **entry)
            return
        if code == 2:
            self.log.write(status="handled", **entry)
            self.send(self.discover_reply(order), src, "discover")
            return
        if order != ">":
            self.log.write(status="dropped", reason="little-endian", **entry)
            return
        num = head["numPacket"]
        if code == 25:
            before = len(self.pending)
            self.pending = [p for p in self.pending if p[0] >= num]
            self.log.write(status="handled", released=before - len(self.pending), **entry)
            return
        if code == 23 and not (self.peer == src and num + 1 == self.expected):
            # A new session: numbering starts again from this packet.
            self.expected = num
            self.own_next = 0
            self.pending = []
            self.peer = src
        if num != self.expected:
            self.log.write(status="duplicate", **entry)
            self.ack(src)
            return
        self.expected += 1
        self.handled += 1
        self.log.write(status="handled", **entry)
        if code in (24, 11):
            self.peer = None
            self.pending = []
            if code == 11:
                self.asleep_until = time.monotonic() + self.a.reset_seconds
                self.log.write(dir="event", event="reset")
            self.check_silence()
            return
        self.ack(src)
        if code == 16:
            m = self.mem(fields["memoria"] & 0xFF)
            start = fields["dir"] % len(m)
            data = bytes(m[start:start + fields["numDatos"]])
            self.queue_own(17, fields, data, src)
        elif code == 18:
            m = self.mem(fields["memoria"] & 0xFF)
            n = min(fields["numDatos"], len(extra))
            start = fields["dir"] % len(m)
            m[start:start + n] = extra[:n]
        elif code == 21:
            self.queue_own(22, dict(dirInicial=fields["dirInicial"]), b"", src)
        self.check_silence()

    def check_silence(self):
        if self.a.silent_after is not None and self.handled >= self.a.silent_after and not self.silent:
            self.silent = True
            self.log.write(dir="event", event="silent", handled=self.handled)

    def run(self):
        host, port = self.sock.getsockname()
        self.log.write(dir="event", event="listening", address="%s:%d" % (host, port))
        print("listening on %s:%d" % (host, port), flush=True)
        while RUN:
            try:
                r, _, _ = select.select([self.sock], [], [], 0.02)
            except InterruptedError:
                continue
            if r:
                try:
                    data, src = self.sock.recvfrom(65536)
                except OSError:
                    continue
                try:
                    self.receive(data, src)
                except Exception as e:  # a bad datagram never stops the unit
                    self.log.write(dir="event", event="internal-error", error=repr(e))
            if not self.silent and time.monotonic() >= self.asleep_until:
                self.resend_due()
        self.log.write(dir="event", event="stopped", memory_sizes={str(k): len(v) for k, v in self.memory.items()})


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bind", default="127.0.0.2")
    p.add_argument("--port", type=int, default=1000)
    p.add_argument("--ip", help="address announced in the discovery reply (default: --bind)")
    p.add_argument("--mac", default="00-1A-2B-3C-4D-5E")
    p.add_argument("--type", type=int, default=12)
    p.add_argument("--vprot", type=int, default=9)
    p.add_argument("--vboot", type=int, default=14)
    p.add_argument("--vdisp", type=int, default=1)
    p.add_argument("--vhw", type=int, default=1)
    p.add_argument("--mem-inv", type=int, default=0)
    p.add_argument("--first-time", action="store_true")
    p.add_argument("--num-config", type=int, default=255)
    p.add_argument("--flags-password", type=int, default=0)
    p.add_argument("--name", default="Legacy unit")
    p.add_argument("--group", default="Group A")
    p.add_argument("--timestamp", type=float, default=46000.5)
    p.add_argument("--reply-to", choices=("source", "1000", "both"), default="source")
    p.add_argument("--loss", type=float, default=0.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--silent", action="store_true")
    p.add_argument("--silent-after", type=int)
    p.add_argument("--duplicate", action="store_true")
    p.add_argument("--stale-ack", action="store_true")
    p.add_argument("--resend-ms", type=int, default=1000)
    p.add_argument("--reset-seconds", type=float, default=1.0)
    p.add_argument("--log")
    a = p.parse_args(argv)
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)
    Unit(a).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
