"""The simulator's OSC codec against byte strings written out by hand."""

import random
import struct
import unittest

import simclient  # noqa: F401  (puts the simulator on sys.path)
from osc_codec import (Bundle, Message, OSCDecodeError, as_bool, as_int, decode, encode,
                       messages_of)


def s(text):
    """OSC-string bytes, padded by hand."""
    raw = text.encode("latin-1")
    return raw + b"\0" * (4 - len(raw) % 4)


def bundle_bytes(*elements):
    out = b"#bundle\0" + b"\0" * 7 + b"\x01"
    for e in elements:
        out += struct.pack(">I", len(e)) + e
    return out


class EncodeTest(unittest.TestCase):
    def test_argument_layouts(self):
        cases = [
            # (message, exact bytes)
            (Message("/a", ["abcd"]), b"/a\0\0" + b",s\0\0" + b"abcd\0\0\0\0"),
            (Message("/a", ["abc"]), b"/a\0\0" + b",s\0\0" + b"abc\0"),
            (Message("/a", [b"\x01\x02\x03\x04"]),
             b"/a\0\0,b\0\0" + b"\0\0\0\x04\x01\x02\x03\x04"),
            (Message("/a", [b"\x01\x02\x03"]), b"/a\0\0,b\0\0" + b"\0\0\0\x03\x01\x02\x03\0"),
            (Message("/a", [4294967295], "i"), b"/a\0\0,i\0\0" + b"\xff\xff\xff\xff"),
            (Message("/a", [-2], "i"), b"/a\0\0,i\0\0" + b"\xff\xff\xff\xfe"),
            (Message("/a", [1.0, True, 7], "fTi"),
             b"/a\0\0,fTi\0\0\0\0" + b"\x3f\x80\0\0" + b"\0\0\0\x07"),
            (Message("/osc/passGet"), b"/osc/passGet\0\0\0\0" + b",\0\0\0"),
        ]
        for msg, want in cases:
            with self.subTest(msg=msg):
                self.assertEqual(encode(msg), want)

    def test_pad_blobs_adds_four_zero_bytes_only_to_aligned_blobs(self):
        aligned = Message("/u", [b"\xaa" * 4])
        self.assertEqual(encode(aligned, pad_blobs=True),
                         b"/u\0\0,b\0\0" + b"\0\0\0\x04" + b"\xaa" * 4 + b"\0" * 4)
        odd = Message("/u", [b"\xaa" * 3])
        self.assertEqual(encode(odd, pad_blobs=True), encode(odd))

    def test_bundle_layout(self):
        inner = Message("/x", [1])
        raw = encode(Bundle([inner]))
        self.assertEqual(raw, bundle_bytes(b"/x\0\0,i\0\0\0\0\0\x01"))

    def test_refuses_values_it_cannot_write(self):
        for msg in (Message("/a", [2 ** 32], "i"), Message("/a", ["a\0b"], "s"),
                    Message("/a", [-(2 ** 31) - 1], "i")):
            with self.subTest(msg=msg), self.assertRaises(ValueError):
                encode(msg)


class DecodeTest(unittest.TestCase):
    def test_unsigned_bits_read_back_signed(self):
        msg = decode(b"/a\0\0,i\0\0\xff\xff\xff\xff")
        self.assertEqual((msg.tags, msg.args), ("i", [-1]))

    def test_float_true_int_in_sequence(self):
        msg = decode(b"/a\0\0,fTi\0\0\0\0" + struct.pack(">f", 2.5) + b"\0\0\0\x09")
        self.assertEqual(msg.tags, "fTi")
        self.assertEqual(msg.args, [2.5, True, 9])

    def test_pad_blob_update_inside_reliable_bundle(self):
        # "/osc/update" ,iiib (2, 17, 0x08000000, 32 data bytes) sent with pad-blobs: the
        # aligned blob carries 4 extra zero bytes, counted in the element size.
        data = bytes(range(32))
        update = (s("/osc/update") + s(",iiib") + struct.pack(">iii", 2, 17, 0x08000000)
                  + struct.pack(">I", 32) + data + b"\0" * 4)
        flow = s("/osc/flow") + s(",iiFT") + struct.pack(">ii", 5, 0)
        packet = decode(bundle_bytes(flow, update))
        msgs = list(messages_of(packet))
        self.assertEqual([m.address for m in msgs], ["/osc/flow", "/osc/update"])
        self.assertEqual(msgs[0].args, [5, 0, False, True])
        self.assertEqual(msgs[1].tags, "iiib")
        self.assertEqual(msgs[1].args, [2, 17, 0x08000000, data])

    def test_nested_bundles_deliver_in_order(self):
        a, b, c = (s("/" + x) + s(",") for x in "abc")
        packet = decode(bundle_bytes(a, bundle_bytes(bundle_bytes(b)), c))
        self.assertEqual([m.address for m in messages_of(packet)], ["/a", "/b", "/c"])

    def test_empty_bundle_and_bare_address(self):
        self.assertEqual(decode(bundle_bytes()).elements, [])
        self.assertEqual(decode(s("/osc/info")), Message("/osc/info", [], ""))

    def test_standard_optional_types_are_read_past(self):
        raw = (s("/a") + s(",hdSNci") + struct.pack(">q", -5) + struct.pack(">d", 0.25)
               + s("sym") + struct.pack(">I", 65) + struct.pack(">i", 3))
        self.assertEqual(decode(raw).args, [-5, 0.25, "sym", None, 65, 3])

    def test_latin1_text(self):
        self.assertEqual(decode(s("/a") + s(",s") + s("Sal\xf3n")).args, ["Sal\xf3n"])
        self.assertEqual(encode(Message("/a", ["Sal\xf3n"]))[8:], b"Sal\xf3n\0\0\0")

    def test_malformed_input_is_refused(self):
        good = s("/a") + s(",is") + b"\0\0\0\x01" + s("xy")
        cases = {
            "empty": b"",
            "no terminator": b"/abc",
            "address padding cut": b"/abcd\0",
            "no leading slash": s("a") + s(","),
            "tags without comma": s("/a") + s("i") + b"\0\0\0\1",
            "int cut short": s("/a") + s(",i") + b"\0\0",
            "string runs off": good[:-2],
            "blob count past end": s("/a") + s(",b") + b"\x7f\xff\xff\xff" + b"abcd",
            "blob padding cut": s("/a") + s(",b") + b"\0\0\0\x03" + b"abc",
            "unknown tag": s("/a") + s(",q") + b"\0\0\0\0",
            "garbage after arguments": good + b"\0\0\0\x01",
            "bundle cut in time tag": b"#bundle\0\0\0\0\0\0",
            "element larger than rest": b"#bundle\0" + b"\0" * 8 + b"\0\0\0\x40" + s("/a"),
            "element size zero": b"#bundle\0" + b"\0" * 8 + b"\0\0\0\0",
            "element size cut": bundle_bytes(s("/a") + s(",")) + b"\0\0",
            "bad element inside": bundle_bytes(s("/a") + s(","), b"/b\0\0\0\0\0"),
            "nested too deep": _deep_bundle(12),
        }
        for name, raw in cases.items():
            with self.subTest(name):
                with self.assertRaises(OSCDecodeError):
                    decode(raw)

    def test_round_trip_of_every_written_type(self):
        msg = Message("/rt", [-7, 1.5, "text", b"\x00\x01\x02", True, False, None],
                      "ifsbTFN")
        for pad in (False, True):
            with self.subTest(pad_blobs=pad):
                self.assertEqual(decode(encode(msg, pad)), msg)


class MutationTest(unittest.TestCase):
    def test_damaged_packets_decode_or_raise_the_decode_error_only(self):
        rng = random.Random(2024)
        outcomes = {"decoded": 0, "refused": 0}
        seeds = [
            encode(Bundle([Message("/osc/flow", [3, 0, False, True], "iiFT"),
                           Message("/osc/update", [2, 17, -5, bytes(32)], "iiib")]), True),
            encode(Bundle([Message("/a", ["text", 1.5, b"xyz"]), Bundle([Message("/b")])])),
            encode(Message("/presets/edit/setName", [3, "Foyer"])),
        ]
        for _ in range(4000):
            raw = bytearray(rng.choice(seeds))
            for _ in range(rng.randint(1, 4)):
                how = rng.randrange(3)
                if how == 0:
                    raw[rng.randrange(len(raw))] = rng.randrange(256)
                elif how == 1:
                    del raw[rng.randrange(len(raw)):]
                else:
                    raw[rng.randrange(len(raw) + 1):0] = bytes([rng.randrange(256)])
                if not raw:
                    break
            # Anything but OSCDecodeError escaping here would take the unit down.
            try:
                decode(bytes(raw))
                outcomes["decoded"] += 1
            except OSCDecodeError:
                outcomes["refused"] += 1
        self.assertGreater(outcomes["decoded"], 100)
        self.assertGreater(outcomes["refused"], 100)


def _deep_bundle(depth):
    raw = s("/a") + s(",")
    for _ in range(depth):
        raw = bundle_bytes(raw)
    return raw


class ConversionTest(unittest.TestCase):
    def test_numeric_family(self):
        cases = [  # (tag, value, as_int, as_bool)
            ("f", 3.0, 3, True), ("f", 2.5, 2, True), ("f", 3.5, 4, True),
            ("f", -2.5, -2, True), ("f", float("nan"), 0, True), ("f", 1e30, 2 ** 31 - 1, True),
            ("f", 0.0, 0, False), ("i", -1, -1, True), ("i", 0, 0, False),
            ("T", True, 1, True), ("F", False, 0, False), ("s", "1", 0, False),
        ]
        for tag, value, want_int, want_bool in cases:
            with self.subTest(tag=tag, value=value):
                self.assertEqual(as_int(tag, value), want_int)
                self.assertEqual(as_bool(tag, value), want_bool)


if __name__ == "__main__":
    unittest.main()
