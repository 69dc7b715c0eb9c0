"""JSON-lines record of everything the unit receives and sends.

One object per line. Messages: "dir" "rx" or "tx", "peer" ("ip:port"), "addr", "tags", "args",
"packet" (the flow number of the reliable bundle the message travelled in, else null) and
"flow": for received messages "plain", "executed", "duplicate" (a resend, not run again),
"resync" (run after a gap in the numbering) or "renegotiate"; for sent ones "ack", "reply" or
"notify". "dropped" names why a datagram was not processed or not sent ("loss", "rebooting",
"malformed", "never-ack", "drop-acks"). Other happenings are "dir": "event" with an "event" name.

The access code never reaches the log: it is masked wherever a message carries it.
"""

import json
import math
import time
import zlib

from osc_codec import Infinitum
from unit import SECRET_ARG0

MASK = "***"
SHOWN_BLOB = 32


def json_arg(value):
    if isinstance(value, (bytes, bytearray)):
        out = {"blob": len(value), "crc32": zlib.crc32(value) & 0xFFFFFFFF}
        if len(value) <= SHOWN_BLOB:
            out["hex"] = bytes(value).hex()
        return out
    if isinstance(value, float) and not math.isfinite(value):
        return repr(value)
    if isinstance(value, Infinitum):
        return "inf"
    return value


def json_args(address, args):
    out = [json_arg(a) for a in args]
    if address in SECRET_ARG0 and out:
        out[0] = MASK
    return out


class SimLog:
    def __init__(self, path=None):
        self.start = time.monotonic()
        self.file = open(path, "w", encoding="utf-8", buffering=1) if path else None

    def write(self, record):
        if self.file is None:
            return
        record = dict(t=round(time.monotonic() - self.start, 6), **record)
        self.file.write(json.dumps(record, ensure_ascii=False) + "\n")

    def message(self, direction, peer, msg, packet=None, flow=None, **extra):
        self.write(dict(dir=direction, peer="%s:%d" % peer, addr=msg.address, tags=msg.tags,
                        args=json_args(msg.address, msg.args), packet=packet, flow=flow,
                        **extra))

    def event(self, _event, **fields):
        self.write(dict(dir="event", event=_event, **fields))

    def close(self):
        if self.file is not None:
            self.file.close()
            self.file = None
