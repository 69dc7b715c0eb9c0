"""The simulated Tarvo over UDP on loopback: block parameters per preset, live and edit state,
what a Tarvo refuses, listeners, meters, channel names, content files and console commands."""

import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

from simclient import SIM, Client, Message, SimProcess, events

WHOLE_PRESET = 7 + 6 * 13 + 6 + 6 + 6 + 12 + 2 + 2 * 8 + 2   # messages in one preset answer


def get(client, live):
    """The unit's answer to "/presets/get" as {address: (tags, args)}, asserting that it came
    whole in one datagram."""
    client.send(Message("/presets/get", [-1, live], "iT" if live else "iF"))
    msgs = client.recv(5.0)
    assert msgs is not None, "no answer to /presets/get"
    assert len(msgs) == WHOLE_PRESET, "answer of %d messages" % len(msgs)
    return {m.address: (m.tags, m.args) for m in msgs}


def sent_form(msg, live):
    """The message a controller sends for an answered one: the live flag in front."""
    return Message(msg.address, [live] + list(msg.args), ("T" if live else "F") + msg.tags)


class TarvoCase(unittest.TestCase):
    def setUp(self):
        self.tmp = self.tempdir()

    def tempdir(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        return tmp.name

    def start(self, *args):
        # Each unit logs into a folder of its own.
        sim = SimProcess(self.tempdir(), "--model", "tarvo", *args)
        self.addCleanup(sim.stop)
        return sim, self.client(sim)

    def client(self, sim):
        c = Client(sim.address)
        self.addCleanup(c.close)
        return c

    def listener(self, sim):
        c = self.client(sim)
        c.request("/osc/add", [0])
        return c

    def content_file(self, data, name="content.json"):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f)
        return path


class ContentTest(TarvoCase):
    def test_identity_and_a_fresh_preset_in_answer_forms(self):
        sim, c = self.start()
        info = dict(kv.split("=", 1) for kv in c.info_text().split(";") if kv)
        self.assertEqual((info["devtype"], info["app_ver"]), ("4", "1.0.10"))
        self.assertEqual(len(c.request("/presets/edit/getNames")), 14)

        c.send(Message("/presets/get", [-1, True], "iT"))
        msgs = c.recv(5.0)
        # Whole-preset order: output gains, then the master, then the output equalizers...
        self.assertEqual([m.address for m in msgs[:9]],
                         ["/out%d/gain" % k for k in range(1, 7)]
                         + ["/out-1/gain", "/out1/eq/1", "/out1/eq/2"])
        self.assertEqual(msgs[-1].address, "/in2/delay")
        answer = {m.address: (m.tags, m.args) for m in msgs}
        self.assertEqual(len(answer), WHOLE_PRESET)
        # Received forms: no live flag in front.
        want_tags = {"/out3/gain": "fFF", "/out6/eq/13": "ifff", "/in2/eq/8": "ifff",
                     "/out4/xover": "iiiiff", "/out5/dynamic": "ffffffffffffFFFF",
                     "/out2/delay": "f", "/in1/delay": "f", "/in2/gain": "fFF",
                     "/out6/matrix/in2": "fFF"}
        for address, tags in want_tags.items():
            with self.subTest(address=address):
                self.assertEqual(answer[address][0], tags)
        # Odd outputs take input 1, even ones input 2; the other crosspoint is muted.
        for o in range(1, 7):
            for i in (1, 2):
                with self.subTest(output=o, input=i):
                    muted = (o % 2) != (i % 2)
                    self.assertEqual(answer["/out%d/matrix/in%d" % (o, i)],
                                     ("fTF" if muted else "fFF", [0.0, muted, False]))
        # A fresh equalizer: bypassed bands, the top one at 15 kHz.
        self.assertEqual(answer["/out1/eq/13"][1][:3], [0, 15000.0, 0.0])
        self.assertEqual(answer["/in1/eq/8"][1][:3], [0, 15000.0, 0.0])
        self.assertEqual(answer["/out1/xover"][1], [8, 8, 0, 0, 100.0, 10000.0])

    def test_live_flag_picks_live_state_or_edit_buffer(self):
        sim, c = self.start()
        c.request("/presets/setStatus", [3])
        c.send(Message("/in2/gain", [True, -6.0, False, True], "TfFT"))
        c.send(Message("/in2/gain", [False, -12.5, True, False]))
        c.send(Message("/out4/eq/7", [False, 1, 2500.0, -3.0, 1.4]))
        c.send(Message("/out2/dynamic", [True] + [float(k) for k in range(1, 13)]
                       + [True, False, True, False], "T" + "f" * 12 + "TFTF"))
        c.sync()
        live, edit = get(c, True), get(c, False)
        self.assertEqual(live["/in2/gain"], ("fFT", [-6.0, False, True]))
        self.assertEqual(edit["/in2/gain"], ("fTF", [-12.5, True, False]))
        self.assertEqual(edit["/out4/eq/7"][1][:3], [1, 2500.0, -3.0])
        self.assertEqual(live["/out4/eq/7"][1][0], 0)
        self.assertEqual(live["/out2/dynamic"][1][:12], [float(k) for k in range(1, 13)])
        self.assertEqual(live["/out2/dynamic"][1][12:], [True, False, True, False])

        # The edit buffer reaches preset 3 only when stored; another preset never sees it.
        c.request("/presets/setStatus", [4])
        self.assertEqual(get(c, False)["/in2/gain"][1], [0.0, False, False])
        c.request("/presets/setStatus", [3])
        self.assertEqual(get(c, False)["/in2/gain"][1], [0.0, False, False])
        c.send(Message("/in2/gain", [False, -12.5, True, False]))
        c.request("/presets/edit/store")
        c.request("/presets/edit/exec", [3])
        self.assertEqual(get(c, True)["/in2/gain"][1], [-12.5, True, False])
        state = sim.state()
        self.assertEqual(state["presets"]["3"]["/in2/gain"], [-12.5, True, False])
        self.assertEqual(state["presets"]["2"]["/in2/gain"], [0.0, False, False])

    def test_what_a_tarvo_lacks_is_refused_and_changes_nothing(self):
        sim, c = self.start()
        spy = self.listener(sim)
        before = sim.state()
        cases = [
            # (message, logged event)
            (Message("/out0/gain", [True, -6.0, False, False], "TfFF"), "refused"),
            (Message("/out7/gain", [True, -6.0, False, False], "TfFF"), "refused"),
            (Message("/in3/gain", [True, -6.0, False, False], "TfFF"), "refused"),
            (Message("/in-1/gain", [True, -6.0, False, False], "TfFF"), "refused"),
            (Message("/out1/eq/14", [True, 1, 1000.0, 3.0, 1.0], "Tifff"), "refused"),
            (Message("/in1/eq/9", [True, 1, 1000.0, 3.0, 1.0], "Tifff"), "refused"),
            (Message("/out-1/matrix/in1", [True, -6.0, False, False], "TfFF"), "refused"),
            (Message("/out1/matrix/in3", [True, -6.0, False, False], "TfFF"), "refused"),
            (Message("/out7/xover", [True, 0, 1, 2, 2, 80.0, 8000.0], "Tiiiiff"), "refused"),
            (Message("/in1/eq/init", [True], "T"), "unknown"),
            (Message("/out3/gain", [True, math.nan, False, False], "TfFF"), "refused"),
            (Message("/out3/delay", [True, math.inf], "Tf"), "refused"),
            (Message("/out3/gain/value", [math.nan], "f"), "refused"),
            (Message("/out3/gain", [True, -6.0, False], "TfF"), "bad-args"),
            (Message("/out3/gain", [-6.0, False, False], "fFF"), "bad-args"),
            (Message("/out3/xover", [True, 0, 1, 2, 2, 80.0], "Tiiiif"), "bad-args"),
            (Message("/out3/gain", [True, "loud", False, False], "TsFF"), "bad-args"),
            (Message("/test/value", [True, 2.0], "Tf"), "unknown"),
            (Message("/out3/gain/value", [True, -6.0], "Tf"), "bad-args"),
            (Message("/out7/setName", ["Sub"], "s"), "refused"),
            (Message("/in1/setName", [7], "i"), "bad-args"),
        ]
        for msg, _ in cases:
            c.send(msg)
        c.sync()
        self.assertEqual(sim.state(), before)
        self.assertEqual(spy.sync(), [])
        log = sim.log()
        for msg, kind in cases:
            with self.subTest(address=msg.address, tags=msg.tags):
                self.assertTrue(any(r["addr"] == msg.address for r in events(log, kind)),
                                "no %s event" % kind)

    def test_short_answers_switch_leaves_out_the_last_message_of_the_first_answers(self):
        sim, c = self.start("--short-answers", "2")
        for want in (WHOLE_PRESET - 1, WHOLE_PRESET - 1, WHOLE_PRESET):
            c.send(Message("/presets/get", [-1, True], "iT"))
            msgs = c.recv(5.0)
            self.assertEqual(len(msgs), want)
            self.assertEqual(msgs[-1].address, "/in2/delay" if want == WHOLE_PRESET
                             else "/in1/delay")
        self.assertEqual([e["left_out"] for e in events(sim.log(), "short-answer")],
                         ["/in2/delay"] * 2)

    def test_latency_holds_answers_back_in_order(self):
        sim, c = self.start("--latency", "300")
        c.send(Message("/presets/get", [-1, False], "iF"))
        c.send(Message("/presets/getStatus"))
        self.assertIsNone(c.recv(0.1), "an answer left before its time")
        first, second = c.recv(5.0), c.recv(5.0)
        self.assertEqual(len(first), WHOLE_PRESET)
        self.assertEqual(second[0].address, "/presets/setStatus")

    def test_a_unit_deaf_to_one_preset_never_selects_it(self):
        sim, c = self.start("--deaf-preset", "3")
        for preset, edited in ((2, 2), (3, 2), (4, 4)):
            c.send(Message("/presets/setStatus", [preset], "i"))
            c.sync()
            self.assertEqual(sim.state()["edit"]["preset"], edited, "after selecting %d" % preset)
        self.assertEqual([e["dropped"] for e in events(sim.log(), "rx-dropped")], ["deaf"])

    def test_numbers_and_booleans_convert_as_the_dispatch_allows(self):
        # oscsend and other controllers may send an integer for a float and so on.
        sim, c = self.start()
        c.send(Message("/out1/gain", [True, -3, 1, 0], "Tiii"))
        c.send(Message("/out2/eq/1", [True, 4.0, 500, 2, 1], "Tfiii"))
        c.send(Message("/out3/xover", [True, 1.0, 3, 4, 2.0, 120, 4000.0], "Tfiifif"))
        c.sync()
        live = get(c, True)
        self.assertEqual(live["/out1/gain"], ("fTF", [-3.0, True, False]))
        self.assertEqual(live["/out2/eq/1"], ("ifff", [4, 500.0, 2.0, 1.0]))
        self.assertEqual(live["/out3/xover"], ("iiiiff", [1, 3, 4, 2, 120.0, 4000.0]))


class ListenerTest(TarvoCase):
    def test_live_changes_reach_other_listeners_in_answer_forms(self):
        sim, sender = self.start()
        spy = self.listener(sim)
        sender.request("/osc/add", [0])   # a listener itself: still never told its own change
        sender.send(Message("/out3/matrix/in1", [True, -4.0, False, True], "TfFT"))
        sender.send(Message("/out3/matrix/in2", [False, -9.0, True, False]))  # edit
        sender.send(Message("/out5/delay", [True, 2.5], "Tf"))
        sender.send(Message("/out-1/gain/value", [-2.0], "f"))
        sender.send(Message("/in1/gain/mute", [True], "T"))
        sender.send(Message("/in1/gain/inc", [1.5], "f"))
        sender.send(Message("/out2/matrix/in2/fade", [1.0], "f"))
        sender.send(Message("/in1/setName", ["Vocal"], "s"))
        self.assertEqual(sender.sync(), [])
        self.assertEqual(spy.sync(), [
            Message("/out3/matrix/in1", [-4.0, False, True], "fFT"),
            Message("/out5/delay", [2.5], "f"),
            Message("/out-1/gain/value", [-2.0], "f"),
            Message("/in1/gain/mute", [True], "T"),
            Message("/in1/gain", [1.5, True, False], "fTF"),
            Message("/out2/matrix/in2", [0.0, True, False], "fTF"),
            Message("/in1/setName", ["Vocal"], "s"),
        ])
        live = get(sender, True)
        self.assertEqual(live["/out-1/gain"][1], [-2.0, False, False])
        self.assertEqual(live["/out3/matrix/in2"][1], [0.0, True, False])

    def test_a_change_from_liblo_oscsend_reaches_listeners(self):
        sim, c = self.start()
        spy = self.listener(sim)
        host, port = sim.address
        subprocess.run(["oscsend", host, str(port), "/out3/gain", "TfTF", "-6.5"], check=True,
                       timeout=10)
        subprocess.run(["oscsend", host, str(port), "/in2/eq/3", "Fifff", "1", "800", "-2",
                        "1.5"], check=True, timeout=10)
        c.sync()
        self.assertEqual(spy.sync(), [Message("/out3/gain", [-6.5, True, False], "fTF")])
        state = sim.state()
        self.assertEqual(state["live"]["/out3/gain"], [-6.5, True, False])
        self.assertEqual(state["edit"]["params"]["/in2/eq/3"], [1, 800.0, -2.0, 1.5])

    def test_equalizer_reset_restores_every_band_of_that_output(self):
        sim, c = self.start()
        spy = self.listener(sim)
        for band in (1, 13):
            for out in (2, 3):
                c.send(Message("/out%d/eq/%d" % (out, band), [True, 1, 900.0, 6.0, 2.0],
                               "Tifff"))
        c.send(Message("/out2/eq/init", [True], "T"))
        c.sync()
        told = spy.sync()
        self.assertEqual([m.address for m in told[-13:]],
                         ["/out2/eq/%d" % b for b in range(1, 14)])
        live = get(c, True)
        fresh = get(self.client(self.start()[0]), True)
        for band in range(1, 14):
            self.assertEqual(live["/out2/eq/%d" % band], fresh["/out2/eq/%d" % band])
        self.assertEqual(live["/out3/eq/1"][1][:3], [1, 900.0, 6.0])

    def test_console_changes_reach_every_listener(self):
        sim, c = self.start()
        spy = self.listener(sim)
        c.request("/osc/add", [0])
        cases = [
            ("panel /out3/gain/value -7.5", [Message("/out3/gain/value", [-7.5], "f")]),
            ("panel /out3/gain -7.5 T F", [Message("/out3/gain", [-7.5, True, False], "fTF")]),
            ("panel /in2/eq/4 2 640 -4.5 0.9",
             [Message("/in2/eq/4", [2, 640.0, -4.5, 0.8999999761581421], "ifff")]),
            ('panel /out6/setName "Sub left"', [Message("/out6/setName", ["Sub left"], "s")]),
            # Anything, unchecked and unapplied, to try a controller's input checks.
            ("notify /out7/gain ,fTF nan", [Message("/out7/gain", [math.nan, True, False],
                                                    "fTF")]),
            ("lock 0x2000000", [Message("/osc/passSet", [0, 0x2000000], "ii")]),
        ]
        for line, told in cases:
            with self.subTest(line=line):
                self.assertEqual(sim.command(line), "ok")
                for listener in (spy, c):
                    got = listener.sync()
                    self.assertEqual(len(got), len(told))
                    for g, w in zip(got, told):
                        self.assertEqual((g.address, g.tags), (w.address, w.tags))
                        self.assertEqual(repr(g.args), repr(w.args))
        state = sim.state()
        self.assertEqual(state["live"]["/out3/gain"], [-7.5, True, False])
        self.assertEqual(state["presets"]["1"]["/out3/gain"], [0.0, False, False])
        self.assertEqual(state["channels"]["outputs"][5], "Sub left")
        self.assertEqual(state["lock_flags"], 0x2000000)
        self.assertNotIn("/out7/gain", state["live"])

        for line in ("panel /out7/gain -1 F F", "panel /out3/gain -1 F", "panel /out3/gain x F F",
                     "panel /test/value 1", "notify /a ,f", "lock -1", "levels 1 2", "frobnicate",
                     'panel /out1/setName "unclosed'):
            with self.subTest(line=line):
                self.assertTrue(sim.command(line).startswith("error: "))
        self.assertEqual(sim.state(), state)


class MetersLocksNamesTest(TarvoCase):
    def test_meters_answer_the_levels_and_mutes_set(self):
        sim, c = self.start()
        self.assertEqual(c.request("/Tarvo/getLevels"),
                         [Message("/Tarvo/setLevels", [-100.0] * 8 + [0], "ffffffffi")])
        self.assertEqual(sim.command("levels -1.5 -2 -3 -4 -5 -6 -7 -80.25 0x85"), "ok")
        self.assertEqual(c.request("/Tarvo/getLevels"), [Message(
            "/Tarvo/setLevels", [-1.5, -2.0, -3.0, -4.0, -5.0, -6.0, -7.0, -80.25, 0x85],
            "ffffffffi")])
        # The mute buttons set the mask; the unit measures the levels itself.
        c.request("/Tarvo/setLevels", [0.0] * 8 + [5], "ffffffffi")
        self.assertEqual(c.request("/Tarvo/getLevels")[0].args, [-1.5, -2.0, -3.0, -4.0,
                                                                 -5.0, -6.0, -7.0, -80.25, 5])
        for bad in ("levels 1 2 3 4 5 6 7 8 256", "levels 1 2 3 4 5 6 7 nan 0"):
            self.assertTrue(sim.command(bad).startswith("error: "))

    def test_locked_blocks_refuse_changes_from_controllers(self):
        sim, c = self.start("--lock-flags", "0x2010040")
        spy = self.listener(sim)
        c.send(Message("/out1/matrix/in1", [True, -6.0, False, False], "TfFF"))
        c.send(Message("/out1/matrix/in1/value", [-6.0], "f"))
        c.send(Message("/out1/gain", [True, -6.0, False, False], "TfFF"))
        c.request("/presets/edit/store")
        self.assertEqual(spy.sync(), [Message("/out1/gain", [-6.0, False, False], "fFF")])
        reasons = [(e["addr"], e["reason"]) for e in events(sim.log(), "refused")]
        self.assertEqual(reasons, [("/out1/matrix/in1", "locked: Input Mixer"),
                                   ("/out1/matrix/in1/value", "locked: Input Mixer"),
                                   ("/presets/edit/store", "store locked")])
        # Unlocked by a controller, the mixer takes changes again.
        c.request("/osc/passSet", [0, 0])
        c.send(Message("/out1/matrix/in1", [True, -6.0, False, False], "TfFF"))
        c.sync()
        self.assertEqual(get(c, True)["/out1/matrix/in1"][1], [-6.0, False, False])

    def test_each_lock_bit_freezes_its_own_blocks(self):
        sim, c = self.start()
        probes = {
            "/out2/matrix/in1": [True, -1.0, False, False],
            "/out2/xover": [True, 0, 0, 2, 2, 90.0, 9000.0],
            "/out2/eq/3": [True, 1, 900.0, 1.0, 1.0],
            "/out2/eq/init": [True],
            "/in2/eq/3": [True, 1, 900.0, 1.0, 1.0],
            "/out2/dynamic": [True] + [1.0] * 12 + [False] * 4,
            "/out2/gain": [True, -1.0, False, False],
            "/out-1/gain/inc": [1.0],
            "/in2/gain/value": [-1.0],
            "/out2/delay": [True, 1.0],
            "/in2/delay": [True, 1.0],
        }
        table = [
            (0x10000, {"/out2/matrix/in1"}),
            (0x20000, {"/out2/xover"}),
            (0x40000, {"/out2/eq/3", "/out2/eq/init"}),
            (0x80000, {"/in2/eq/3"}),
            (0x100000, {"/out2/dynamic"}),
            (0x200000, {"/out2/gain", "/out-1/gain/inc"}),
            (0x400000, {"/in2/gain/value"}),
            (0x800000, {"/out2/delay"}),
            (0x1000000, {"/in2/delay"}),
            (0x2000040, set()),
        ]
        for bit, frozen in table:
            with self.subTest(bit=hex(bit)):
                self.assertEqual(sim.command("lock %d" % bit), "ok")
                before = len(events(sim.log(), "refused"))
                for address, args in probes.items():
                    c.send(Message(address, args))
                c.sync()
                refused = events(sim.log(), "refused")[before:]
                self.assertEqual({e["addr"] for e in refused}, frozen)

    def test_channel_names(self):
        sim, c = self.start()
        c.request("/out2/setName", ["Mid right"])
        names = c.request("/ch/getNames")
        self.assertEqual([(m.address, m.args[0]) for m in names],
                         [("/in1/setName", "Input 1"), ("/in2/setName", "Input 2"),
                          ("/out1/setName", "Output 1"), ("/out2/setName", "Mid right")]
                         + [("/out%d/setName" % k, "Output %d" % k) for k in range(3, 7)])

        sim, c = self.start("--no-ch-getnames")
        self.assertEqual(c.request("/ch/getNames"), [])
        self.assertEqual([e["addr"] for e in events(sim.log(), "unknown")], ["/ch/getNames"])


class ContentFileTest(TarvoCase):
    SEED = {
        "names": ["Hall", "Foyer"],
        "channels": {"inputs": ["Left", "Right"], "outputs": ["Top L"]},
        "presets": {
            "*": {"/in1/delay": [1.25]},
            "2": {"/out3/eq/5": [1, 1234.5, -2.25, 3.0], "/out-1/gain": [-4.0, False, False]},
            "14": {"/out6/dynamic": [5.0, 50.0, 1.0, 2.0, -60.0, 3.0, -20.0, -5.0,
                                     4.0, 100.0, 150.0, 10.0, True, False, True, True]},
        },
        "executing": 2,
        "live": {"/out1/matrix/in2": [-10.0, False, True]},
        "onstart": -2,
    }

    def test_seeded_presets_names_and_live_state(self):
        sim, c = self.start("--content", self.content_file(self.SEED))
        names = [m.args[1] for m in c.request("/presets/edit/getNames")]
        self.assertEqual(names[:3], ["Hall", "Foyer", "Preset 3"])
        self.assertEqual(c.request("/presets/edit/exec/get")[0].args, [2])
        self.assertEqual(c.request("/presets/onstart/get")[0].args, [-2])
        live = get(c, True)
        self.assertEqual(live["/out3/eq/5"], ("ifff", [1, 1234.5, -2.25, 3.0]))
        self.assertEqual(live["/out1/matrix/in2"], ("fFT", [-10.0, False, True]))
        self.assertEqual(live["/in1/delay"][1], [1.25])
        c.request("/presets/setStatus", [14])
        self.assertEqual(get(c, False)["/out6/dynamic"][1][12:], [True, False, True, True])
        c.request("/presets/setStatus", [1])
        edit = get(c, False)
        self.assertEqual(edit["/out3/eq/5"][1][0], 0)
        self.assertEqual(edit["/in1/delay"][1], [1.25])
        self.assertEqual(edit["/out1/matrix/in2"][1], [0.0, True, False])
        self.assertEqual([m.args[0] for m in c.request("/ch/getNames")][:3],
                         ["Left", "Right", "Top L"])

    def test_a_state_dump_seeds_an_equal_unit(self):
        sim, c = self.start("--content", self.content_file(self.SEED))
        c.send(Message("/out2/xover", [False, 1, 3, 4, 2, 90.0, 3000.5]))
        sim.command("levels -1 -2 -3 -4 -5 -6 -7 -8 3")
        first = sim.state()
        twin, _ = self.start("--content", self.content_file(first, "dump.json"))
        self.assertEqual(twin.state(), first)
        self.assertEqual(first["edit"]["params"]["/out2/xover"], [1, 3, 4, 2, 90.0, 3000.5])

    def test_bad_content_files_stop_the_unit_saying_why(self):
        cases = [
            ({"presets": {"1": {"/out7/gain": [0.0, False, False]}}}, "/out7/gain"),
            ({"presets": {"1": {"/out1/gain": [0.0, False]}}}, "/out1/gain"),
            ({"presets": {"1": {"/out1/gain": ["loud", False, False]}}}, "'loud'"),
            ({"presets": {"1": {"/out1/xover": [0, 0, 1.5, 0, 1.0, 1.0]}}}, "1.5"),
            ({"presets": {"15": {}}}, "15"),
            ({"live": {"/out1/gain/value": [1.0]}}, "/out1/gain/value"),
            ({"executing": 0}, "executing"),
            ({"names": ["x"] * 15}, "names"),
            ({"model": "Mirelo"}, "Mirelo"),
            ({"preset": {}}, "preset"),
        ]
        for data, needle in cases:
            with self.subTest(data=data):
                path = self.content_file(data)
                run = subprocess.run([sys.executable, SIM, "--port", "0", "--model", "tarvo",
                                      "--content", path], capture_output=True, text=True,
                                     timeout=20, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 2)
                self.assertIn(needle, run.stderr)
                self.assertNotIn("listening", run.stdout)
        with open(os.path.join(self.tmp, "broken.json"), "w") as f:
            f.write("{")
        run = subprocess.run([sys.executable, SIM, "--port", "0", "--model", "tarvo",
                              "--content", os.path.join(self.tmp, "broken.json")],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(run.returncode, 2)
        run = subprocess.run([sys.executable, SIM, "--port", "0", "--content", path],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--content needs --model", run.stderr)


class CopyTest(TarvoCase):
    def test_presets_read_from_one_unit_and_written_into_another_leave_equal_states(self):
        """What a controller's pull and push do: answers turned into sent forms and back,
        the writes in numbered bundles at 20 % loss each way."""
        seed = dict(ContentFileTest.SEED, names=["Hall", "Foyer", "Gallery"])
        source, a = self.start("--content", self.content_file(seed))
        target, b = self.start("--loss", "0.2", "--seed", "3")
        self.assertTrue(b.renegotiate(tries=30, timeout=0.2))
        for k in range(1, 15):
            a.request("/presets/setStatus", [k])
            answer = get(a, False)
            messages = [Message("/presets/setStatus", [k], "i")]
            messages += [sent_form(Message(addr, args, tags), False)
                         for addr, (tags, args) in answer.items()]
            messages.append(Message("/presets/edit/setName", [k, seed["names"][k - 1]
                                                              if k <= 3 else "Preset %d" % k]))
            messages.append(Message("/presets/edit/store"))
            for start in range(0, len(messages), 40):
                b.send_reliable(messages[start:start + 40], timeout=0.2, tries=60)
        want, got = source.state(), target.state()
        self.assertEqual(got["presets"], want["presets"])
        self.assertEqual(got["names"], want["names"])


if __name__ == "__main__":
    unittest.main()
