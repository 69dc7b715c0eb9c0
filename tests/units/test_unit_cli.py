#!/usr/bin/python3
"""plandek-cli unit against the simulated unit on loopback: handshake, presets, firmware update,
lossy links and a unit that never answers. The simulator's JSON log is the witness of what the
unit really did."""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "unitsim"))
from simclient import SimProcess  # noqa: E402

CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")


def update_file(ftype, records):
    body = b""
    for addr, data in records:
        body += struct.pack(">IB", addr, len(data)) + data + b"\0" * (-len(data) % 16)
    total = sum(len(d) for _, d in records)
    f = struct.pack("<I", total) + body + struct.pack("<HH", ftype, 0) + b"\0\0\0\0"
    return f[:-4] + struct.pack("<I", zlib.crc32(f) & 0xFFFFFFFF)


def image_of(records):
    lo = min(a for a, _ in records)
    hi = max(a + len(d) for a, d in records)
    img = bytearray(b"\xff" * (hi - lo))
    for a, d in records:
        img[a - lo:a - lo + len(d)] = d
    return bytes(img)


def make_firmware(folder, devtype=1, hw=1, record_len=200, records_per_file=6, seed=1, model_addr=2):
    """The three update files of a unit of that type; returns {address value: expected image}.
    model_addr: the address value of the model's file (the first part of the version it brings)."""
    names = [("updater.dest", 8, 0), ("updaterB.dest", 2, 51),
             ("updater%d%s.dest" % (devtype, "_%d" % hw if hw else ""), devtype, model_addr)]
    images = {}
    for i, (name, ftype, addr_value) in enumerate(names):
        recs = []
        for k in range(records_per_file):
            n = record_len - (k % 3) * 7  # lengths that are not multiples of 16 too
            data = bytes((seed * 31 + i * 7 + k * 13 + j) % 256 for j in range(n))
            recs.append((0x1000 * (i + 1) + k * 256, data))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(update_file(ftype, recs))
        images[addr_value] = image_of(recs)
    return images


def run_cli(address, *args, scale=None, timeout=240):
    cmd = [CLI, "unit", "--unit", "%s:%d" % address, "--local-port", "0"]
    if scale:
        cmd += ["--time-scale", str(scale)]
    t0 = time.monotonic()
    p = subprocess.run(cmd + list(args), capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - t0


def executed_bundles(log):
    """Per controller and connection, the packet numbers of the reliable bundles the unit ran."""
    sessions = {}
    current = {}
    for e in log:
        if e.get("dir") != "rx" or e.get("addr") != "/osc/flow":
            continue
        peer = e.get("peer", "").rsplit(":", 1)[0]
        flow = e.get("flow")
        if flow == "renegotiate":
            current[peer] = current.get(peer, 0) + 1
        elif flow in ("executed", "resync"):
            sessions.setdefault((peer, current.get(peer, 0)), []).append((e["packet"], flow))
    return sessions


class UnitCase(unittest.TestCase):
    sim_args = ()
    scale = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.fwout = os.path.join(self.tmp.name, "image_{addr}.bin")
        self.sim = SimProcess(self.tmp.name, "--firmware-out", self.fwout, "--reboot-seconds", "0.5",
                              *self.sim_args)

    def tearDown(self):
        self.sim.stop()
        self.tmp.cleanup()

    def cli(self, *args, **kw):
        kw.setdefault("scale", self.scale)
        return run_cli(self.sim.address, *args, **kw)

    def assert_once_in_order(self, consecutive):
        for key, packets in executed_bundles(self.sim.log()).items():
            numbers = [p for p, _ in packets]
            self.assertEqual(len(numbers), len(set(numbers)), "a bundle ran twice in %s: %s" % (key, numbers))
            self.assertEqual(numbers, sorted(numbers), "bundles ran out of order in %s" % (key,))
            if consecutive:
                self.assertEqual(numbers, list(range(1, len(numbers) + 1)), "a bundle was skipped in %s" % (key,))

    def unit_replies(self, addr):
        return [e for e in self.sim.log() if e.get("dir") == "tx" and e.get("addr") == addr and not e.get("dropped")]

    def check_image(self, images):
        for addr_value, expected in images.items():
            path = self.fwout.replace("{addr}", str(addr_value))
            self.assertTrue(os.path.exists(path), "no image for address value %d" % addr_value)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), expected, "image %d differs" % addr_value)


class CleanLink(UnitCase):
    def test_connect_info_presets(self):
        rc, out, err, _ = self.cli("connect")
        self.assertEqual(rc, 0, err)
        self.assertIn("lock flags: 0x0 (presets unlocked)", out)
        self.assertIn("options: 0x0", out)
        log = self.sim.log()
        order = [e["addr"] for e in log if e.get("dir") == "rx" and e.get("addr") in
                 ("/osc/fport", "/osc/flow", "/osc/passGet", "/osc/getOptions")]
        # The UDP server announces its port when it opens, the handshake once more.
        order = [a for i, a in enumerate(order) if i == 0 or order[i - 1] != a]
        self.assertEqual(order[:4], ["/osc/fport", "/osc/flow", "/osc/passGet", "/osc/getOptions"])

        rc, out, err, _ = self.cli("info")
        self.assertEqual(rc, 0, err)
        self.assertIn("serial: 00-11-22-33-44-55", out)
        self.assertIn("versions: 9.51.1.0.0", out)

        rc, out, err, _ = self.cli("presets", "exec", "5")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.unit_replies("/presets/edit/exec")[-1]["args"], [5])
        rc, out, err, _ = self.cli("presets", "rename", "3", "Hall A")
        self.assertEqual(rc, 0, err)
        rc, out, err, _ = self.cli("presets", "list", "--json")
        self.assertEqual(rc, 0, err)
        listing = json.loads(out)
        self.assertEqual(listing["executing"], 5)
        self.assertEqual(listing["onStart"], -1)
        self.assertEqual(len(listing["presets"]), 14)
        self.assertEqual(listing["presets"][2], {"number": 3, "name": "Hall A"})
        self.assertEqual(listing["presets"][13], {"number": 14, "name": "Preset 14"})
        self.assert_once_in_order(consecutive=True)

    def test_bad_arguments_are_usage_errors(self):
        for args in (("presets", "exec", "0"), ("presets", "exec", "15"), ("presets", "rename", "2"),
                     ("frobnicate",), ("update",)):
            rc, _, err, _ = self.cli(*args)
            self.assertEqual(rc, 2, "%s: %s" % (args, err))
        rc, _, err, _ = run_cli(("127.0.0.1", 0), "connect")
        self.assertEqual(rc, 2, err)

    def test_firmware_update_stores_the_files_data(self):
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        images = make_firmware(fw)
        rc, out, err, took = self.cli("update", "--firmware", fw, "--version", "2.0.0")
        self.assertEqual(rc, 0, err)
        self.assertIn("updated", out)
        self.assertIn("Updating", err)  # the progress bar
        self.check_image(images)
        self.assert_once_in_order(consecutive=True)
        reboots = [e for e in self.sim.log() if e.get("dir") == "event" and e.get("event") == "reboot"]
        self.assertGreaterEqual(len(reboots), 3, "one restart after each file")

    def test_update_refuses_a_damaged_file_before_sending(self):
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        make_firmware(fw)
        path = os.path.join(fw, "updaterB.dest")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[10] ^= 0xFF
        with open(path, "wb") as f:
            f.write(bytes(data))
        rc, _, err, _ = self.cli("update", "--firmware", fw, "--version", "2.0.0")
        self.assertEqual(rc, 1)
        self.assertIn("Update File not found or corrupted.", err)
        self.assertFalse([e for e in self.sim.log() if e.get("addr") == "/osc/update"])

    def test_an_up_to_date_unit_is_left_alone(self):
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        make_firmware(fw)
        rc, out, err, _ = self.cli("update", "--firmware", fw, "--version", "1.0.0")
        self.assertEqual(rc, 0, err)
        self.assertIn("does not need to be updated", out)
        self.assertNotIn("successfully", err)
        self.assertFalse([e for e in self.sim.log() if e.get("addr") == "/osc/update"])


    def test_update_without_a_version_or_a_model_sends_every_file(self):
        # No model is registered for the simulated unit's type 1: nothing says what version it
        # should run, so every update file goes, the model file for the unit's own version.
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        images = make_firmware(fw, model_addr=1)
        rc, out, err, _ = self.cli("update", "--firmware", fw)
        self.assertEqual(rc, 0, err)
        self.assertIn("no device model for type 1: sending every update file", err)
        self.assertIn("updated", out)
        self.check_image(images)


class TarvoUpdate(UnitCase):
    """Without --version a unit with a model is brought to its model's version (Tarvo 1.0.10)."""
    sim_args = ("--model", "tarvo", "--app-ver", "1.0.9")

    def test_an_older_unit_gets_its_models_version_and_a_current_one_nothing(self):
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        images = make_firmware(fw, devtype=4, model_addr=1)
        rc, out, err, _ = self.cli("update", "--firmware", fw)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("no device model", err)
        self.assertIn("updated", out)
        self.check_image(images)

        current = SimProcess(self.tmp.name, "--model", "tarvo", "--app-ver", "1.0.10")
        try:
            rc, out, err, _ = run_cli(current.address, "update", "--firmware", fw)
            self.assertEqual(rc, 0, err)
            self.assertIn("does not need to be updated", out)
            self.assertFalse([e for e in current.log() if e.get("addr") == "/osc/update"])
        finally:
            current.stop()


class LockedUnit(UnitCase):
    sim_args = ("--lock-flags", "64")

    def test_lock_flags_are_reported(self):
        rc, out, err, _ = self.cli("connect")
        self.assertEqual(rc, 0, err)
        self.assertIn("lock flags: 0x40 (presets locked)", out)


class LossyLink(UnitCase):
    sim_args = ("--loss", "0.1", "--seed", "7")
    scale = 0.2

    def test_commands_succeed_and_bundles_run_once_in_order(self):
        for args in (("connect",), ("presets", "exec", "9"), ("presets", "rename", "2", "Foyer"),
                     ("presets", "list", "--json")):
            rc, out, err, _ = self.cli(*args)
            self.assertEqual(rc, 0, "%s: %s" % (args, err))
        listing = json.loads(out)
        self.assertEqual(listing["executing"], 9)
        self.assertEqual(listing["presets"][1]["name"], "Foyer")
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        images = make_firmware(fw, records_per_file=10)
        rc, out, err, _ = self.cli("update", "--firmware", fw, "--version", "2.0.0")
        self.assertEqual(rc, 0, err)
        self.check_image(images)
        self.assert_once_in_order(consecutive=True)


class VeryLossyLink(UnitCase):
    sim_args = ("--loss", "0.3", "--seed", "11")
    scale = 0.2

    def test_never_success_for_undone_work(self):
        fw = os.path.join(self.tmp.name, "fw")
        os.mkdir(fw)
        images = make_firmware(fw, records_per_file=25)
        rc, out, err, _ = self.cli("update", "--firmware", fw, "--version", "2.0.0")
        if rc == 0:
            self.check_image(images)
        else:
            self.assertEqual(rc, 1)
            self.assertRegex(err, "stopped acknowledging|does not answer|did not come back|did not reach")
        rc, out, err, _ = self.cli("presets", "exec", "4")
        if rc == 0:
            self.assertEqual(self.unit_replies("/presets/edit/exec")[-1]["args"], [4])
        else:
            self.assertEqual(rc, 1, err)
        self.assert_once_in_order(consecutive=False)


class Stay(UnitCase):
    scale = 0.2  # keep-alive every 0.4 s, give-up after five transmissions 0.2 s apart

    def getoptions_asked(self):
        return len([e for e in self.sim.log() if e.get("dir") == "rx" and e.get("addr") == "/osc/getOptions"])

    def test_a_stay_keeps_asking_the_unit(self):
        before = self.getoptions_asked()
        rc, out, err, took = self.cli("connect", "--stay", "2")
        self.assertEqual(rc, 0, err)
        self.assertGreaterEqual(took, 2)
        # The handshake asks once; the stay about every 0.4 s.
        self.assertGreaterEqual(self.getoptions_asked() - before, 3)

    def test_a_unit_silent_during_the_stay_is_reported_lost(self):
        cmd = [CLI, "unit", "--unit", "%s:%d" % self.sim.address, "--local-port", "0", "--time-scale", "0.2",
               "connect", "--stay", "20"]
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn("connected to", p.stdout.readline())
            self.sim.proc.send_signal(signal.SIGSTOP)
            try:
                out, err = p.communicate(timeout=30)
            finally:
                self.sim.proc.send_signal(signal.SIGCONT)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("stopped answering", err)
        self.assertLess(time.monotonic() - t0, 15)


class FewerPresets(UnitCase):
    sim_args = ("--presets", "13")

    def test_a_unit_naming_only_the_first_presets_suggests_the_count(self):
        rc, out, err, _ = self.cli("presets", "list")
        self.assertEqual(rc, 1)
        self.assertIn("named only presets 1 to 13 of 14", err)
        self.assertIn("say --presets 13", err)
        rc, out, err, _ = self.cli("--presets", "13", "presets", "list")
        self.assertEqual(rc, 0, err)


class ControlCharacters(UnitCase):
    sim_args = ("--name", "Stage\x1b[2J\nleft $1")

    def test_unit_text_reaches_the_terminal_escaped(self):
        rc, out, err, _ = self.cli("info")
        self.assertEqual(rc, 0, err)
        self.assertIn('name: "Stage$1B[2J$0Aleft $$1"', out)
        self.assertNotIn("\x1b", out)
        rc, out, err, _ = self.cli("connect")
        self.assertEqual(rc, 0, err)
        self.assertIn('("Stage$1B[2J$0Aleft $$1", 00-11-22-33-44-55)', out)


class SilentUnit(unittest.TestCase):
    def test_a_unit_that_never_answers_fails_quickly(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        try:
            for args in (("connect",), ("presets", "list"), ("reboot",)):
                rc, out, err, took = run_cli(sock.getsockname(), *args, timeout=60)
                self.assertEqual(rc, 1, args)
                self.assertIn("does not answer", err)
                self.assertLess(took, 15, args)
        finally:
            sock.close()

    def test_unacknowledged_transfer_gives_up(self):
        with tempfile.TemporaryDirectory() as tmp:
            sim = SimProcess(tmp, "--never-ack")
            try:
                fw = os.path.join(tmp, "fw")
                os.mkdir(fw)
                make_firmware(fw)
                rc, out, err, took = run_cli(sim.address, "update", "--firmware", fw, "--version", "2.0.0")
                self.assertEqual(rc, 1, out)
                self.assertIn("stopped acknowledging", err)
                self.assertNotIn("successfully", err)
                # Five transmissions a second apart, then the give-up.
                self.assertLess(took, 20)
                flows = [e for e in sim.log() if e.get("dir") == "rx" and e.get("addr") == "/osc/flow"
                         and e.get("args", [None])[0] == 1 and e.get("flow") != "renegotiate"]
                self.assertEqual(len(flows), 5)
                times = [e["t"] for e in flows]
                gaps = [b - a for a, b in zip(times, times[1:])]
                self.assertTrue(all(0.95 <= g <= 1.3 for g in gaps), gaps)
            finally:
                sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
