"""OSC 1.0 packet codec as the units speak it.

Written independently of the program's C++ codec so that a fault on one side cannot hide
behind the same fault on the other.

Wire rules kept here:
- numbers are big-endian; every field is padded to a multiple of 4 bytes;
- an OSC-string gets 1 to 4 terminating zero bytes ("abcd" takes 8 bytes);
- a blob is a 4-byte count, the bytes and zero padding; with the pad-blobs option a blob whose
  length is already a multiple of 4 is followed by 4 extra zero bytes (the program sends every
  "/osc/update" that way), so the decoder accepts zero bytes after the last argument;
- 8-bit text is Latin-1;
- a bundle is "#bundle", an 8-byte time tag (always 1 from the program) and size-prefixed
  elements, which may be bundles themselves.

The decoder never reads past its input and raises OSCDecodeError for anything malformed; the
caller drops the whole datagram, so a reliable bundle is never half executed.
"""

import math
import struct
from dataclasses import dataclass, field

BUNDLE_TAG = b"#bundle\0"
IMMEDIATE = 1

# Decoded tags that carry no data. 'z' (invalid) and 'p' (pointer) are the program's own.
_NO_DATA = {"T": True, "F": False, "N": None, "I": None, "z": None, "p": None}
# Standard tags the units never use but whose sizes are known, so a message with them is still
# readable (OSC 1.0 optional types).
_FIXED = {"i": 4, "f": 4, "c": 4, "r": 4, "m": 4, "h": 8, "t": 8, "d": 8}

NUMERIC_TAGS = frozenset("ifTF")
INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1


class OSCDecodeError(ValueError):
    """The bytes are not a well-formed OSC packet."""


class Infinitum:
    """The OSC 'I' value."""

    def __repr__(self):
        return "INFINITUM"


INFINITUM = Infinitum()


@dataclass
class Message:
    address: str
    args: list = field(default_factory=list)
    tags: str = None  # type tags without the leading ','; inferred from args when None

    def __post_init__(self):
        if self.tags is None:
            self.tags = "".join(infer_tag(a) for a in self.args)
        if len(self.tags) != len(self.args):
            raise ValueError("%d tags for %d arguments" % (len(self.tags), len(self.args)))


@dataclass
class Bundle:
    elements: list = field(default_factory=list)
    timetag: int = IMMEDIATE


def infer_tag(value):
    if value is True:
        return "T"
    if value is False:
        return "F"
    if value is None:
        return "N"
    if value is INFINITUM:
        return "I"
    if isinstance(value, int):
        return "i"
    if isinstance(value, float):
        return "f"
    if isinstance(value, str):
        return "s"
    if isinstance(value, (bytes, bytearray)):
        return "b"
    raise TypeError("no OSC type for %r" % (value,))


# ---------------------------------------------------------------------------------------------
# Encoding


def pad4(n):
    return (n + 3) & ~3


def encode_string(text):
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    if b"\0" in raw:
        raise ValueError("OSC-string with an embedded zero byte")
    # At least one terminator; a length that is already a multiple of 4 gets four.
    return raw + b"\0" * (4 - len(raw) % 4)


def encode_blob(data, pad_blobs=False):
    data = bytes(data)
    out = struct.pack(">I", len(data)) + data + b"\0" * (pad4(len(data)) - len(data))
    if pad_blobs and len(data) % 4 == 0:
        out += b"\0" * 4
    return out


def encode_arg(tag, value, pad_blobs=False):
    if tag == "i":
        v = int(value)
        if not INT32_MIN <= v <= 0xFFFFFFFF:
            raise ValueError("integer %d does not fit 32 bits" % v)
        return struct.pack(">I", v & 0xFFFFFFFF)  # unsigned values go out as their bits
    if tag == "f":
        return struct.pack(">f", float(value))
    if tag in ("s", "S"):
        return encode_string(value)
    if tag == "b":
        return encode_blob(value, pad_blobs)
    if tag in _NO_DATA:
        return b""
    if tag == "h":
        return struct.pack(">q", int(value))
    if tag == "t":
        return struct.pack(">Q", int(value))
    if tag == "d":
        return struct.pack(">d", float(value))
    if tag in ("c", "r"):
        return struct.pack(">I", int(value) & 0xFFFFFFFF)
    if tag == "m":
        raw = bytes(value)
        if len(raw) != 4:
            raise ValueError("MIDI argument needs 4 bytes")
        return raw
    raise ValueError("unknown type tag %r" % tag)


def encode_message(msg, pad_blobs=False):
    out = [encode_string(msg.address), encode_string("," + msg.tags)]
    for tag, value in zip(msg.tags, msg.args):
        out.append(encode_arg(tag, value, pad_blobs))
    return b"".join(out)


def encode_bundle(bundle, pad_blobs=False):
    out = [BUNDLE_TAG, struct.pack(">Q", bundle.timetag)]
    for element in bundle.elements:
        raw = encode(element, pad_blobs)
        out.append(struct.pack(">I", len(raw)))
        out.append(raw)
    return b"".join(out)


def encode(packet, pad_blobs=False):
    if isinstance(packet, Bundle):
        return encode_bundle(packet, pad_blobs)
    return encode_message(packet, pad_blobs)


# ---------------------------------------------------------------------------------------------
# Decoding


def _read_string(data, pos, end):
    zero = data.find(b"\0", pos, end)
    if zero < 0:
        raise OSCDecodeError("string without terminator at %d" % pos)
    text = data[pos:zero].decode("latin-1")
    nxt = pad4(zero + 1)
    if nxt > end:
        raise OSCDecodeError("string padding runs past the end")
    if any(data[zero:nxt]):
        raise OSCDecodeError("non-zero string padding")
    return text, nxt


def _take(data, pos, size, end):
    if size < 0 or pos + size > end:
        raise OSCDecodeError("argument runs past the end")
    return data[pos:pos + size], pos + size


def decode_message(data, pos=0, end=None):
    end = len(data) if end is None else end
    address, pos = _read_string(data, pos, end)
    if not address.startswith("/"):
        raise OSCDecodeError("address %r does not start with '/'" % address)
    if pos == end:
        return Message(address, [], "")  # no type-tag string at all: no arguments
    tagtext, pos = _read_string(data, pos, end)
    if not tagtext.startswith(","):
        raise OSCDecodeError("type-tag string without ','")
    tags = tagtext[1:]
    args = []
    for tag in tags:
        if tag in _NO_DATA:
            args.append(_NO_DATA[tag] if tag != "I" else INFINITUM)
        elif tag in _FIXED:
            raw, pos = _take(data, pos, _FIXED[tag], end)
            if tag == "i":
                args.append(struct.unpack(">i", raw)[0])
            elif tag == "f":
                args.append(struct.unpack(">f", raw)[0])
            elif tag == "h":
                args.append(struct.unpack(">q", raw)[0])
            elif tag == "t":
                args.append(struct.unpack(">Q", raw)[0])
            elif tag == "d":
                args.append(struct.unpack(">d", raw)[0])
            elif tag in ("c", "r"):
                args.append(struct.unpack(">I", raw)[0])
            else:
                args.append(raw)
        elif tag in ("s", "S"):
            text, pos = _read_string(data, pos, end)
            args.append(text)
        elif tag == "b":
            raw, pos = _take(data, pos, 4, end)
            count = struct.unpack(">I", raw)[0]
            if count > end - pos:  # checked before anything is sized from it
                raise OSCDecodeError("blob count %d exceeds the packet" % count)
            blob, _ = _take(data, pos, count, end)
            padded = pad4(count)
            if padded > end - pos:
                raise OSCDecodeError("blob padding runs past the end")
            pos += padded
            args.append(blob)
        else:
            raise OSCDecodeError("unsupported type tag %r" % tag)
    if any(data[pos:end]):
        raise OSCDecodeError("%d unexpected bytes after the arguments" % (end - pos))
    return Message(address, args, tags)


MAX_DEPTH = 8


def decode(data, pos=0, end=None, depth=0):
    """Decodes one packet (a message or a bundle) from data[pos:end]."""
    data = bytes(data)
    end = len(data) if end is None else end
    if end - pos > 8 and data[pos:pos + 8] == BUNDLE_TAG:
        if depth >= MAX_DEPTH:
            raise OSCDecodeError("bundles nested too deeply")
        if end - pos < 16:
            raise OSCDecodeError("bundle without a complete time tag")
        timetag = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
        elements = []
        pos += 16
        while pos < end:
            raw, pos = _take(data, pos, 4, end)
            size = struct.unpack(">I", raw)[0]
            if size == 0 or size > end - pos:
                raise OSCDecodeError("bundle element size %d does not fit" % size)
            elements.append(decode(data, pos, pos + size, depth + 1))
            pos += size
        return Bundle(elements, timetag)
    return decode_message(data, pos, end)


def messages_of(packet):
    """The messages of a packet in order, nested bundles flattened."""
    if isinstance(packet, Bundle):
        for element in packet.elements:
            yield from messages_of(element)
    else:
        yield packet


# ---------------------------------------------------------------------------------------------
# Argument conversions the program applies to what it receives (and the unit to what it gets)


def as_int(tag, value):
    """Integer value of a numeric or Boolean argument; other types give 0.

    Floats round to the nearest integer, ties to even, and saturate (NaN gives 0)."""
    if tag == "i":
        return value
    if tag == "f":
        if math.isnan(value):
            return 0
        if math.isinf(value):
            return INT32_MAX if value > 0 else INT32_MIN
        return max(INT32_MIN, min(INT32_MAX, round(value)))
    if tag == "T":
        return 1
    return 0


def as_bool(tag, value):
    if tag in ("T", "F"):
        return tag == "T"
    if tag in ("i", "f"):
        return value != 0
    return False


def as_float(tag, value):
    if tag in ("i", "f"):
        return float(value)
    if tag == "T":
        return 1.0
    return 0.0
