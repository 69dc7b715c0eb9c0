#!/usr/bin/python3
"""plandek-cli with a simulated Tarvo on loopback: pull a seeded unit, read its presets from the
file, edit offline, push into a blank unit, change it live, watch it and its meters, a locked
block; then the same over lossy links. The simulator's state dump and log are the witnesses."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "unitsim"))
sys.path.insert(0, HERE)
from simclient import Message, SimProcess, encode  # noqa: E402
from test_unit_cli import executed_bundles  # noqa: E402

CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")
SCALE = "0.2"
DEVICE = "UnitSim #1"

SEED = {
    "model": "Tarvo",
    "names": ["Hall", "Foyer", "Bar"],
    "channels": {"inputs": ["Left", "Right"], "outputs": ["Top L", "Top R", "Sub L", "Sub R"]},
    "presets": {
        "*": {"/in1/delay": [1.25]},
        # Distinct values everywhere: a swapped channel or band shows as a wrong value.
        "2": {"/out3/eq/5": [1, 1234.5, -2.25, 3.0], "/out-1/gain": [-4.0, False, False],
              "/out2/matrix/in1": [-7.5, False, True], "/out5/xover": [1, 2, 4, 2, 120.0, 8000.0]},
        "5": {"/in2/delay": [2.5], "/out4/gain": [-3.25, True, False], "/in2/eq/7": [2, 640.0, -4.5, 0.9],
              "/out6/delay": [3.0]},
    },
}

EXPECT = {
    2: {"Output EQ 3.Band5.F": 1234.5, "Output EQ 3.Band5.GdB": -2.25, "Output EQ 3.Band5.Q": 3.0,
        "Outputs.Master.Value": -4.0, "Mixer.Out2.In1.Value": -7.5, "Mixer.Out2.In1.Invert": "true",
        "Mixer.Out1.In2.Mute": "true", "Delays In.Delay1.Ms": 1.25, "XOver 5.Way1.HPF.Frec": 120.0,
        "XOver 5.Way1.LPF.Frec": 8000.0, "Output EQ 2.Band5.F": None},
    5: {"Delays In.Delay2.Ms": 2.5, "Outputs.Gain4.Value": -3.25, "Outputs.Gain4.Mute": "true",
        "Input EQ 2.Band7.F": 640.0, "Input EQ 2.Band7.GdB": -4.5, "Delays Out.Delay6.Ms": 3.0,
        "Outputs.Gain3.Value": 0.0, "Outputs.Master.Value": 0.0},
}


def run(*args, timeout=240):
    p = subprocess.run([CLI] + list(args), capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def unit(sim, *args, timeout=240):
    return run("unit", "--unit", "%s:%d" % sim.address, "--local-port", "0", "--time-scale", SCALE, *args,
               timeout=timeout)


def parse_get(text):
    out = {}
    for line in text.splitlines():
        k, _, v = line.partition("=")
        out[k] = v
    return out


def close(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return abs(a - b) <= 1e-4 * max(1.0, abs(a))
    return a == b


def first_difference(a, b, path=""):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b)):
            d = first_difference(a.get(k), b.get(k), path + "/" + str(k))
            if d:
                return d
        return None
    return None if close(a, b) else "%s: %r != %r" % (path, a, b)


class TarvoCase(unittest.TestCase):
    loss = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.sims = []

    def tearDown(self):
        for s in self.sims:
            s.stop()
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def sim(self, *args, content=None, name="unit"):
        extra = ["--model", "tarvo"]
        if content is not None:
            with open(self.path(name + ".json"), "w") as f:
                json.dump(content, f)
            extra += ["--content", self.path(name + ".json")]
        if self.loss:
            extra += ["--loss", str(self.loss), "--seed", str(len(self.sims) + 3)]
        d = os.path.join(self.tmp.name, name)
        os.makedirs(d, exist_ok=True)
        s = SimProcess(d, *extra, *args)
        self.sims.append(s)
        return s

    def rx(self, sim, prefix):
        return [e for e in sim.log() if e.get("dir") == "rx" and str(e.get("addr", "")).startswith(prefix)]

    def assert_bundles_once_in_order(self, sim):
        for key, packets in executed_bundles(sim.log()).items():
            numbers = [p for p, _ in packets]
            self.assertEqual(len(numbers), len(set(numbers)), "a bundle ran twice in %s: %s" % (key, numbers))
            self.assertEqual(numbers, sorted(numbers), "bundles ran out of order in %s" % (key,))


class PullEditPush(TarvoCase):
    def test_pull_get_edit_push(self):
        src = self.sim(content=SEED, name="src")
        pkf = self.path("tarvo.pkf")
        rc, out, err = unit(src, "pull", "--save", pkf)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, 'pulled Tarvo "UnitSim" (00-11-22-33-44-55): 14 presets\n')
        self.assertIn("reading preset", err)

        for preset, keys in EXPECT.items():
            rc, out, err = run("get", pkf, "--device", DEVICE, "--preset", str(preset), *keys)
            self.assertEqual(rc, 0, err)
            got = parse_get(out)
            for k, v in keys.items():
                if v is None:
                    continue
                if isinstance(v, float):
                    self.assertAlmostEqual(float(got[k]), v, places=3, msg="preset %d %s" % (preset, k))
                else:
                    self.assertEqual(got[k], v, "preset %d %s" % (preset, k))
        # The band seeded on output 3 is not on output 2.
        rc, out, _ = run("get", pkf, "--device", DEVICE, "--preset", "2", "Output EQ 2.Band5.F",
                         "Channels.Input2.Name", "Channels.Output3.Name", "Channels.Output6.Name")
        got = parse_get(out)
        self.assertNotAlmostEqual(float(got["Output EQ 2.Band5.F"]), 1234.5, places=1)
        self.assertEqual((got["Channels.Input2.Name"], got["Channels.Output3.Name"], got["Channels.Output6.Name"]),
                         ("Right", "Sub L", "Output 6"))
        rc, out, _ = run("tree", pkf)
        self.assertIn("\n      Comp / Lim 3\n", out)
        self.assertNotIn("Preset", out)

        # Offline edit of preset 3, then into a blank unit.
        rc, _, err = run("set", pkf, "--device", DEVICE, "--preset", "3", "Outputs.Gain1.Value=-9")
        self.assertEqual(rc, 0, err)
        rc, out, _ = run("get", pkf, "--device", DEVICE, "--preset", "3", "Outputs.Gain1.Value")
        self.assertEqual(out, "Outputs.Gain1.Value=-9\n")
        dst = self.sim(name="dst")
        rc, out, err = unit(dst, "push", pkf)
        self.assertEqual(rc, 0, err)
        a, b = src.state(), dst.state()
        self.assertEqual(b["presets"]["3"]["/out1/gain"][0], -9.0)
        a["presets"]["3"]["/out1/gain"] = b["presets"]["3"]["/out1/gain"]
        self.assertIsNone(first_difference(a["presets"], b["presets"]))
        self.assertEqual(a["names"], b["names"])
        self.assertEqual(a["channels"], b["channels"])
        self.assert_bundles_once_in_order(dst)


class LiveChanges(TarvoCase):
    def test_set_reaches_the_unit_live(self):
        s = self.sim(content=SEED)
        rc, out, err = unit(s, "set", "Outputs.Gain3.Value=-6", "Output EQ 2.Band4.F=500")
        self.assertEqual(rc, 0, err)
        got = parse_get(out)
        self.assertEqual(list(got), ["Outputs.Gain3.Value", "Output EQ 2.Band4.F"])
        self.assertAlmostEqual(float(got["Outputs.Gain3.Value"]), -6.0, places=4)
        self.assertAlmostEqual(float(got["Output EQ 2.Band4.F"]), 500.0, places=3)
        sent = self.rx(s, "/out3/gain")
        self.assertTrue(sent)
        self.assertEqual(sent[-1]["args"][0], True, "live flag")
        self.assertAlmostEqual(sent[-1]["args"][1], -6.0, places=4)
        self.assertAlmostEqual(s.state()["live"]["/out3/gain"][0], -6.0, places=4)
        # The same change made offline is the same message but for the live flag.
        pkf = self.path("t.pkf")
        self.assertEqual(unit(s, "pull", "--save", pkf)[0], 0)
        rc, out, err = run("set", pkf, "--device", DEVICE, "Outputs.Gain3.Value=-7", "--print-osc", "--dry-run")
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.startswith("/out3/gain ,FfFF -7"), out)

    def test_bad_key_value_or_locked_block_sends_nothing(self):
        s = self.sim(content=dict(SEED, lock_flags=0x2010000))
        for pair, text in (("Mixer.Out1.In1.Value=-3", "Input Mixer"), ("Nothing.Here=1", "unknown key"),
                           ("Outputs.Gain1.Value=loud", "invalid value")):
            rc, out, err = unit(s, "set", pair)
            self.assertEqual(rc, 1, pair)
            self.assertIn(text, err)
            self.assertEqual(out, "")
        self.assertEqual(self.rx(s, "/out1/matrix"), [])
        self.assertEqual(self.rx(s, "/out1/gain"), [])

    def test_watch_shows_panel_and_other_controllers_changes(self):
        # The unit tells every listener but the sender, and knows controllers by address: the
        # other controller sends from a second loopback address (oscsend cannot choose it).
        s = self.sim("--bind", "0.0.0.0", content=SEED)
        w = subprocess.Popen([CLI, "unit", "--unit", "127.0.0.1:%d" % s.address[1], "--local-port", "0", "--time-scale", SCALE,
                              "watch", "--seconds", "4", "--meters"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(e.get("addr") == "/osc/add" for e in s.log()):
            time.sleep(0.05)
        time.sleep(0.8)  # the first complete read of the live state
        s.command("panel /out3/gain/value -4")
        s.command("levels -20 -21 -30 -31 -32 -33 -34 -35 5")
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind(("127.0.0.2", 0))
        other.sendto(encode(Message("/in2/gain", [True, -2.5, False, False], "TfFF")), ("127.0.0.1", s.address[1]))
        other.close()
        out, err = w.communicate(timeout=30)
        self.assertEqual(w.returncode, 0, err)
        got = parse_get("\n".join(l for l in out.splitlines() if not l.startswith("levels")))
        self.assertAlmostEqual(float(got.get("Outputs.Gain3.Value", "nan")), -4.0, places=4, msg=out)
        self.assertAlmostEqual(float(got.get("Input Gains.Gain2.Value", "nan")), -2.5, places=4, msg=out)
        self.assertIn("levels -20.0 -21.0 -30.0 -31.0 -32.0 -33.0 -34.0 -35.0 0x5\n", out)
        # Nothing the unit reported went back to it.
        self.assertEqual(self.rx(s, "/out3/gain"), [])
        self.assertEqual([e for e in self.rx(s, "/in2/gain") if e.get("peer", "").startswith("127.0.0.1:")], [])


class Lossy(PullEditPush):
    loss = 0.1

    def test_live_set_at_loss(self):
        s = self.sim(content=SEED)
        rc, out, err = unit(s, "set", "Outputs.Gain5.Value=-3", "Delays Out.Delay2.Ms=1.5")
        self.assertEqual(rc, 0, err)
        self.assertAlmostEqual(s.state()["live"]["/out5/gain"][0], -3.0, places=4)
        self.assertAlmostEqual(s.state()["live"]["/out2/delay"][0], 1.5, places=3)


class SlowOrDeafUnit(TarvoCase):
    def assert_presets_as_seeded(self, pkf):
        for preset, keys in EXPECT.items():
            wanted = {k: v for k, v in keys.items() if isinstance(v, float)}
            rc, out, err = run("get", pkf, "--device", DEVICE, "--preset", str(preset), *wanted)
            self.assertEqual(rc, 0, err)
            got = parse_get(out)
            for k, v in wanted.items():
                self.assertAlmostEqual(float(got[k]), v, places=3, msg="preset %d %s" % (preset, k))

    def test_late_answers_count_for_the_preset_they_answer(self):
        # Every answer takes longer than a retrieve listens: each preset is asked twice, and the
        # second answer arrives while the next preset is being selected.
        src = self.sim("--latency", "450", content=SEED, name="src")
        pkf = self.path("slow.pkf")
        rc, _, err = run("unit", "--unit", "%s:%d" % src.address, "--local-port", "0", "--time-scale", "1",
                         "pull", "--save", pkf, timeout=400)
        self.assertEqual(rc, 0, err)
        self.assert_presets_as_seeded(pkf)

    def test_an_incomplete_answer_is_asked_for_again(self):
        # The unit's first three answers lack their last value: those presets are asked for
        # again, the others once; a unit that never answers completely fails the pull by name.
        src = self.sim("--short-answers", "3", content=SEED, name="src")
        pkf = self.path("short.pkf")
        rc, _, err = unit(src, "pull", "--save", pkf)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(self.rx(src, "/presets/get")), 15 + 3)
        self.assert_presets_as_seeded(pkf)

        never = self.sim("--short-answers", "1000", content=SEED, name="never")
        pkf = self.path("never.pkf")
        rc, _, err = unit(never, "pull", "--save", pkf)
        self.assertEqual(rc, 1)
        self.assertRegex(err, r"preset 14: no value for /\S+")
        self.assertEqual(len(self.rx(never, "/presets/get")), 4)
        self.assertFalse(os.path.exists(pkf))

    def test_a_preset_the_unit_never_selects_fails_the_push(self):
        src = self.sim(content=SEED, name="src")
        pkf = self.path("t.pkf")
        rc, _, err = unit(src, "pull", "--save", pkf)
        self.assertEqual(rc, 0, err)
        dst = self.sim("--deaf-preset", "14", name="dst")
        rc, _, err = unit(dst, "push", pkf)
        self.assertEqual(rc, 1, "pushed although preset 14 was never selected: %s" % err)
        self.assertIn("did not acknowledge", err)

    def test_push_renames_a_channel_whose_name_the_unit_never_reports(self):
        src = self.sim(content=SEED, name="src")
        pkf = self.path("t.pkf")
        rc, _, err = unit(src, "pull", "--save", pkf)
        self.assertEqual(rc, 0, err)
        dst = self.sim("--mute", "/in2/setName", name="dst")
        rc, _, err = unit(dst, "push", pkf)
        self.assertEqual(rc, 0, err)
        self.assertEqual(dst.state()["channels"], src.state()["channels"])


class VeryLossy(TarvoCase):
    loss = 0.3

    def test_never_success_with_states_differing(self):
        src = self.sim(content=SEED, name="src")
        pkf = self.path("t.pkf")
        rc, _, _ = unit(src, "pull", "--save", pkf, timeout=400)
        if rc != 0:
            self.assertFalse(os.path.exists(pkf), "a failed pull leaves no file")
            return
        dst = self.sim(name="dst")
        rc, _, _ = unit(dst, "push", pkf, timeout=400)
        if rc == 0:
            self.assertIsNone(first_difference(src.state()["presets"], dst.state()["presets"]))


if __name__ == "__main__":
    unittest.main()
