"""The simulator's flow numbering, fault switches, firmware reception and preset memory,
exercised in-process."""

import os
import tempfile
import unittest

import simclient  # noqa: F401  (puts the simulator on sys.path)
from firmware import FirmwareReceiver, UpdateError
from flow import DUPLICATE, EXECUTED, RESYNC, FlowHeader, FlowPeer
from osc_codec import Message
from presets import PresetBank
from processor import Index, Meters, Param, ProcessorModel, gain_forms
from unit import Unit
from unitsim import Faults


class FlowTest(unittest.TestCase):
    def test_numbering_after_renegotiation(self):
        peer = FlowPeer()
        peer.renegotiate(FlowHeader(0, 0, True, True))
        self.assertEqual(peer.ack().args, [0, 1, False, False])
        # Resends of an executed bundle, a gap left by abandoned bundles, a late resend.
        sequence = [(1, EXECUTED), (1, DUPLICATE), (2, EXECUTED), (2, DUPLICATE),
                    (5, RESYNC), (3, DUPLICATE), (5, DUPLICATE), (6, EXECUTED)]
        for packet, want in sequence:
            with self.subTest(packet=packet):
                self.assertEqual(peer.accept(packet), want)
        self.assertEqual(peer.ack().args[1], 7)

    def test_renegotiation_takes_the_numbers_it_carries(self):
        peer = FlowPeer()
        self.assertEqual(peer.accept(9), RESYNC)  # never negotiated: follow the controller
        peer.renegotiate(FlowHeader(4, 11, True, True))
        self.assertEqual(peer.ack().args[:2], [11, 5])
        self.assertEqual(peer.accept(4), DUPLICATE)
        self.assertEqual(peer.accept(5), EXECUTED)

    def test_header_needs_four_numeric_arguments(self):
        cases = [
            (Message("/osc/flow", [1, 0, False, True], "iiFT"), (1, 0, False, True)),
            (Message("/osc/flow", [2.0, 1, 0, 1], "fiii"), (2, 1, False, True)),
            (Message("/osc/flow", [1, 0], "ii"), None),
            (Message("/osc/flow", [1, 0, False, "x"], "iiFs"), None),
            (Message("/osc/other", [1, 0, False, True], "iiFT"), None),
        ]
        for msg, want in cases:
            with self.subTest(msg=msg):
                h = FlowHeader.parse(msg)
                got = None if h is None else (h.packet, h.expected, h.renegotiate, h.answer)
                self.assertEqual(got, want)


class FaultsTest(unittest.TestCase):
    def test_loss_is_deterministic_for_a_seed_and_near_its_share(self):
        def pattern(seed):
            f = Faults(loss=0.3, seed=seed)
            return [f.lose() for _ in range(5000)]
        a = pattern(11)
        self.assertEqual(a, pattern(11))
        self.assertNotEqual(a, pattern(12))
        self.assertAlmostEqual(sum(a) / len(a), 0.3, delta=0.03)
        self.assertFalse(any(Faults(loss=0.0, seed=1).lose() for _ in range(100)))

    def test_ack_switches(self):
        f = Faults(drop_acks=2)
        self.assertEqual([f.withhold_ack() for _ in range(4)],
                         ["drop-acks", "drop-acks", None, None])
        f = Faults(never_ack=True)
        self.assertEqual({f.withhold_ack() for _ in range(3)}, {"never-ack"})


class FirmwareTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.out = os.path.join(self.tmp.name, "img-{addr}.bin")

    def test_records_assemble_into_a_flat_image(self):
        rx = FirmwareReceiver(self.out)
        rx.begin(17 + 3, 51)
        # Addresses above 2^31 arrive as negative integers; n bytes of the padded data count.
        self.assertIsNone(rx.record(0x80000000 - (1 << 32), 17, bytes(range(32))))
        done = rx.record(0x80000000 + 20, 3, b"\xaa\xbb\xcc" + b"\0" * 13)
        self.assertEqual((done["area"], done["base"], done["size"]), (51, 0x80000000, 23))
        with open(os.path.join(self.tmp.name, "img-51.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(17)) + b"\xff" * 3 + b"\xaa\xbb\xcc")
        self.assertFalse(rx.active)

    def test_bad_records_are_refused_without_effect(self):
        rx = FirmwareReceiver(None)
        with self.assertRaises(UpdateError):
            rx.record(0, 4, b"1234")  # no transfer begun
        with self.assertRaises(UpdateError):
            rx.begin(64 * 1024 * 1024, 0)
        rx.begin(100, 0)
        cases = {
            "longer than its data": (0, 20, b"x" * 16),
            "negative length": (0, -1, b"x" * 16),
            "beyond the announced size": (0, 101, b"x" * 112),
            "image span too large": (0x7FFFFFFF, 1, b"x" * 16),
        }
        rx.record(0, 16, b"y" * 16)
        for name, (address, count, blob) in cases.items():
            with self.subTest(name), self.assertRaises(UpdateError):
                rx.record(address, count, blob)
        self.assertEqual(rx.received, 16)
        self.assertEqual(rx.image(), (0, b"y" * 16))

    def test_restart_discards_an_unfinished_transfer(self):
        rx = FirmwareReceiver(self.out)
        rx.begin(32, 0)
        rx.record(0, 16, b"z" * 16)
        self.assertEqual(rx.abort(), {"area": 0, "received": 16, "total": 32})
        self.assertFalse(os.listdir(self.tmp.name))
        self.assertIsNone(rx.abort())


class PresetBankTest(unittest.TestCase):
    def test_boot_runs_the_on_start_choice(self):
        cases = [  # (on-start wire value, live value after boot)
            (3, 3.0),    # preset 3
            (-1, 2.0),   # last executed (preset 2)
            (0, 2.0),    # the unit's own "last executed"
            (-2, 99.0),  # the live state as it was
        ]
        for onstart, want in cases:
            with self.subTest(onstart=onstart):
                bank = PresetBank(4)
                self.assertTrue(bank.execute(2))
                bank.apply(True, "/test/value", "f", [99.0])
                bank.push()
                self.assertTrue(bank.set_onstart(onstart))
                bank.boot()
                self.assertEqual(bank.live["/test/value"], ("f", [want]))
                self.assertFalse(bank.pop())  # the push stack does not survive a start

    def test_wire_indices_are_checked(self):
        bank = PresetBank(4)
        for index in (0, 5, -1):
            with self.subTest(index=index):
                self.assertFalse(bank.execute(index))
                self.assertFalse(bank.set_edit(index))
                self.assertFalse(bank.live_store(index))
                self.assertFalse(bank.rename(index, "x"))
        self.assertFalse(bank.set_onstart(-3))
        self.assertFalse(bank.set_onstart(5))
        self.assertEqual((bank.executing, bank.edit, bank.onstart), (0, 0, -1))
        self.assertEqual(bank.names, ["Preset 1", "Preset 2", "Preset 3", "Preset 4"])

    def test_edit_buffer_is_stored_only_on_request(self):
        bank = PresetBank(3)
        bank.set_edit(2)
        bank.apply(False, "/test/value", "f", [42.0])
        bank.set_edit(2)  # re-selecting reloads the stored preset: the change is gone
        self.assertEqual(bank.content(False)["/test/value"], ("f", [2.0]))
        bank.apply(False, "/test/value", "f", [42.0])
        bank.store_edit()
        self.assertTrue(bank.execute(2))
        self.assertEqual(bank.content(True)["/test/value"], ("f", [42.0]))


if __name__ == "__main__":
    unittest.main()


class FakeContext:
    def __init__(self):
        self.replies, self.told, self.notes = [], [], []

    def reply(self, msg):
        self.replies.append(msg)

    def reply_bundle(self, msgs):
        self.replies.extend(msgs)

    def notify(self, msg):
        self.told.append(msg)

    def note(self, result, reason):
        self.notes.append((result, reason))

    def event(self, *_args, **_fields):
        pass


class ProcessorModelTest(unittest.TestCase):
    """Another processor is a table: nothing of the Tarvo leaks into the framework."""

    OUT = Index("output", (1, 2, 3))
    GAINS = Param("Zone Gains", "/zone{}/gain", (OUT,), "fFF", lambda k: [-float(k), False,
                                                                          False], 0x8)
    DELAYS = Param("Delays", "/zone{}/delay", (OUT,), "f", lambda k: [0.0])
    MODEL = ProcessorModel(name="Zoner", devtype=9, presets=3, app_ver="2.0.0", inputs=1,
                           outputs=3, params=[DELAYS, GAINS], forms=gain_forms(GAINS),
                           locks={0x8: "Zones"}, meters=Meters("/Zoner/meters", "/Zoner/levels", 4))

    def run_msgs(self, unit, *msgs):
        ctx = FakeContext()
        for msg in msgs:
            unit.dispatch(msg, ctx)
        return ctx

    def test_a_table_makes_a_working_unit(self):
        unit = Unit(presets=3, model=self.MODEL)
        ctx = self.run_msgs(unit, Message("/zone2/gain", [True, -9.0, True, False], "TfTF"),
                            Message("/zone3/gain/inc", [2.0], "f"),
                            Message("/zone4/delay", [True, 1.0], "Tf"),
                            Message("/out1/gain", [True, 0.0, False, False], "TfFF"),
                            Message("/Zoner/meters"),
                            Message("/Tarvo/getLevels"),
                            Message("/presets/get", [-1, 1], "ii"))
        self.assertEqual(ctx.told, [Message("/zone2/gain", [-9.0, True, False], "fTF"),
                                    Message("/zone3/gain", [-1.0, False, False], "fFF")])
        self.assertEqual(ctx.notes, [("refused", "no output 4"),
                                     ("unknown", "not a Zoner parameter"),
                                     ("unknown", "not a Zoner parameter")])
        self.assertEqual(ctx.replies[0], Message("/Zoner/levels", [-100.0] * 4 + [0], "ffffi"))
        self.assertEqual([(m.address, m.args) for m in ctx.replies[1:]], [
            ("/zone1/delay", [0.0]), ("/zone2/delay", [0.0]), ("/zone3/delay", [0.0]),
            ("/zone1/gain", [-1.0, False, False]), ("/zone2/gain", [-9.0, True, False]),
            ("/zone3/gain", [-1.0, False, False])])

        unit.lock_flags = 0x8
        ctx = self.run_msgs(unit, Message("/zone1/gain/mute", [True], "T"))
        self.assertEqual((ctx.notes, ctx.told), ([("refused", "locked: Zones")], []))
        ctx = self.run_msgs(unit, Message("/ch/getNames"))
        self.assertEqual([m.args[0] for m in ctx.replies],
                         ["Input 1", "Output 1", "Output 2", "Output 3"])
