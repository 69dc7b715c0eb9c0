#!/usr/bin/python3
"""plandek-cli dmx send / listen against an independent Art-Net peer and tshark's dissector.
Runs only in a private network namespace (scripts/isolated): everything stays on loopback."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")
PEER = [sys.executable, os.path.join(HERE, "artnet_peer.py")]


def cli(*args, timeout=30):
    return subprocess.run([CLI, "dmx", *args], capture_output=True, text=True, timeout=timeout)


class Background:
    """A process whose output is collected when it ends."""

    def __init__(self, cmd):
        self.p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, timeout=30):
        out, err = self.p.communicate(timeout=timeout)
        return self.p.returncode, out, err


def udp_bound(ip, port):
    """Whether a UDP socket of this namespace is bound to ip:port."""
    want = "%08X:%04X" % (int.from_bytes(bytes(map(int, ip.split("."))), "little"), port)
    with open("/proc/net/udp") as f:
        return any(line.split()[1] == want for line in f.readlines()[1:])


def wait_bound(ip, port, timeout=15):
    deadline = time.monotonic() + timeout
    while not udp_bound(ip, port):
        if time.monotonic() > deadline:
            raise AssertionError(f"nothing bound to {ip}:{port}")
        time.sleep(0.02)


def peer_recv(bind, seconds, count=0):
    b = Background(PEER + ["recv", "--bind", bind, "--seconds", str(seconds), "--count", str(count)])
    wait_bound(bind, 6454)
    return b


class SendTest(unittest.TestCase):
    def send_and_capture(self, *args):
        rx = peer_recv("127.0.0.1", 10, count=1)
        r = cli("send", "--bind", "127.0.0.2", "--dest", "127.0.0.1", *args)
        rc, out, err = rx.finish()
        self.assertEqual(rc, 0, err)
        return r, json.loads(out)

    def test_frames_reach_an_independent_receiver(self):
        data = lambda *bytes_: bytes(bytes_).hex()
        cases = [
            ("master 128", ["--universe", "3", "--subnet", "0x12", "--master", "128", "1=255", "2=100", "512=7"],
             "291", data(128, 50) + "00" * 509 + data(3)),
            ("black-out", ["--universe", "3", "--subnet", "0x12", "--blackout", "1=255"], "291", "00" * 512),
            ("all", ["--universe", "15", "--subnet", "2047", "--all", "9", "3=1"], str(0x7FFF), "0909" + "01" + "09" * 509),
            ("hex data", ["--data", "0a0b0c"], "0", "0a0b0c" + "00" * 509),
        ]
        for name, args, pa, payload in cases:
            with self.subTest(name):
                r, got = self.send_and_capture(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.strip(), f"sent 1 ArtDmx packet(s) to 127.0.0.1:6454, port-address {pa}")
                self.assertEqual(got["bad"], [])
                self.assertEqual(got["frames"], {pa: 1})
                self.assertEqual(got["first"][pa], payload)
                self.assertEqual(got["sources"], ["127.0.0.2"])

    def test_usage_errors(self):
        cases = [
            ["send", "--universe", "1"],
            ["send", "--dest", "127.0.0.1", "--universe", "16"],
            ["send", "--dest", "127.0.0.1", "--subnet", "2048"],
            ["send", "--dest", "127.0.0.1", "0=1"],
            ["send", "--dest", "127.0.0.1", "513=1"],
            ["send", "--dest", "127.0.0.1", "1=256"],
            ["send", "--dest", "127.0.0.1", "--master", "-1"],
            ["send", "--dest", "127.0.0.1", "--data", "abc"],
            ["send", "--dest", "127.0.0.1", "--all", "1", "--data", "01"],
            ["send", "--dest", "localhost"],
            ["listen", "--count", "0"],
            ["listen", "extra"],
            ["nothing"],
        ]
        for args in cases:
            with self.subTest(" ".join(args)):
                r = cli(*args)
                self.assertEqual(r.returncode, 2, r.stderr)

    def test_no_destination_sends_nothing(self):
        r = cli("send", "--bind", "127.0.0.2", "--dest", "0.0.0.0", "--seconds", "1.7", "1=1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("sent 0 ArtDmx packet(s) to 0.0.0.0:6454", r.stderr)

    def test_failed_send_exits_1_with_the_error(self):
        # The namespace has loopback only: this address has no route and nothing leaves.
        r = cli("send", "--dest", "10.255.255.1", "1=1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Network is unreachable", r.stderr)
        self.assertIn("sent 0 ArtDmx packet(s)", r.stderr)


class ListenTest(unittest.TestCase):
    def listen(self, *args):
        b = Background([CLI, "dmx", "listen", "--bind", "127.0.0.1", *args])
        wait_bound("127.0.0.1", 6454)
        return b

    def peer(self, *args):
        subprocess.run(PEER + list(args), check=True, capture_output=True, timeout=10)

    def test_changes_and_frames_of_our_port_address_only(self):
        b = self.listen("--universe", "3", "--subnet", "0x12", "--frames", "--count", "2", "--seconds", "10")
        self.peer("hostile", "--to", "127.0.0.1", "--port-address", "0x123")
        self.peer("send", "--to", "127.0.0.1", "--port-address", "0x123", "--values", "9,8,1")
        rc, out, err = b.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines(), ["291 4 09080706", "291 1 9", "291 2 8", "291 3 7", "291 4 6",
                                            "291 3 090801", "291 3 1"])
        self.assertEqual(err.strip(), "2 frame(s) accepted, 8 ignored")

    def test_any_port_address(self):
        b = self.listen("--any", "--count", "2", "--seconds", "10")
        self.peer("send", "--to", "127.0.0.1", "--port-address", "0x7fff", "--values", "0,5")
        self.peer("send", "--to", "127.0.0.1", "--port-address", "0x1", "--values", "3")
        rc, out, err = b.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines(), ["32767 2 5", "1 1 3"])

    def test_count_not_met_fails(self):
        b = Background([CLI, "dmx", "listen", "--bind", "127.0.0.1", "--count", "1", "--seconds", "0.5"])
        rc, out, err = b.finish()
        self.assertEqual(rc, 1)
        self.assertIn("0 frame(s) accepted, 0 ignored", err)

    def test_our_sender_to_our_receiver(self):
        b = self.listen("--universe", "3", "--subnet", "0x12", "--count", "1", "--seconds", "10")
        r = cli("send", "--bind", "127.0.0.2", "--dest", "127.0.0.1", "--universe", "3", "--subnet", "0x12", "7=70")
        self.assertEqual(r.returncode, 0, r.stderr)
        rc, out, err = b.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines(), ["291 7 70"])


class ListTest(unittest.TestCase):
    # Projects with DMX units come with the lighting controllers; until then a project lists none.
    def test_project_without_dmx_units(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.xml")
            r = subprocess.run([CLI, "new", "--project", "P", "--save", path], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            r = cli("list", path)
            self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
            r = cli("list", path, "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout), [])
            r = cli("list", os.path.join(d, "missing.xml"))
            self.assertEqual(r.returncode, 1, r.stderr)


class CuesTest(unittest.TestCase):
    """A unit's memory over UDP to a file and back, against an independent memory peer."""

    PORT = 19321

    def peer(self, image, *args):
        b = Background([sys.executable, os.path.join(HERE, "memory_peer.py"), "--port", str(self.PORT), "--image", image,
                        "--seconds", "30", *args])
        wait_bound("127.0.0.1", self.PORT)
        return b

    def cues(self, *args):
        return cli("cues", *args, "--unit", "127.0.0.1", "--port", str(self.PORT), "--time-scale", "0.2", timeout=60)

    def stop(self, b):
        b.p.terminate()
        b.finish()

    def test_save_and_restore_over_a_lossy_link(self):
        with tempfile.TemporaryDirectory() as d:
            image, saved = os.path.join(d, "unit.bin"), os.path.join(d, "cues.bin")
            b = self.peer(image, "--drop", "0,7,8,60")
            try:
                r = self.cues("save", saved)
            finally:
                self.stop(b)
            self.assertEqual(r.returncode, 0, r.stderr)
            # 101 requests and the 4 lost ones again (more if an answer came after the re-ask time).
            requests = int(re.search(r"in (\d+) request", r.stderr).group(1))
            self.assertGreaterEqual(requests, 105, r.stderr)
            with open(saved, "rb") as f, open(image, "rb") as g:
                data = f.read()
                self.assertEqual(len(data), 52500)
                self.assertEqual(data, g.read())

            other = bytes(range(100)) + bytes((i * 5) & 0xFF for i in range(100 * 524))
            with open(saved, "wb") as f:
                f.write(other)
            b = self.peer(image, "--drop", "3")
            try:
                r = self.cues("load", saved)
            finally:
                self.stop(b)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(image, "rb") as g:
                self.assertEqual(g.read(), other)

    def test_silent_unit_fails_and_keeps_the_old_file(self):
        with tempfile.TemporaryDirectory() as d:
            image, saved = os.path.join(d, "unit.bin"), os.path.join(d, "cues.bin")
            with open(saved, "wb") as f:
                f.write(b"old")
            b = self.peer(image, "--silent")
            try:
                r = self.cues("save", saved)
            finally:
                self.stop(b)
            self.assertEqual(r.returncode, 1)
            self.assertIn("No answer from the unit for the shows table after 10 request(s).", r.stderr)
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), b"old")

    def test_wrong_file_sends_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            image, bad = os.path.join(d, "unit.bin"), os.path.join(d, "bad.bin")
            with open(bad, "wb") as f:
                f.write(b"x" * 52499)
            b = self.peer(image, "--silent")
            before = os.path.getmtime(image)
            try:
                r = self.cues("load", bad)
            finally:
                self.stop(b)
            self.assertEqual(r.returncode, 1)
            self.assertIn("52499 byte(s), 52500 expected", r.stderr)
            self.assertEqual(os.path.getmtime(image), before)


@unittest.skipUnless(shutil.which("tshark"), "tshark is installed by scripts/setup")
class TsharkTest(unittest.TestCase):
    def test_dissector_reads_our_frames_and_refreshes(self):
        with tempfile.TemporaryDirectory() as d:
            pcap = os.path.join(d, "an.pcap")
            os.chmod(d, 0o777)
            cap = subprocess.Popen(["tshark", "-i", "lo", "-f", "udp port 6454", "-a", "duration:8", "-w", pcap, "-q"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            # Capturing starts asynchronously: wait until the file exists.
            deadline = time.monotonic() + 10
            while not os.path.exists(pcap) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.5)
            r = cli("send", "--bind", "127.0.0.2", "--dest", "127.0.0.1", "--universe", "3", "--subnet", "0x12",
                    "--master", "128", "--seconds", "5", "1=255", timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            z = cli("send", "--bind", "127.0.0.2", "--dest", "0.0.0.0", "--seconds", "1.6", "1=1")
            self.assertEqual(z.returncode, 0, z.stderr)
            _, err = cap.communicate(timeout=30)
            fields = subprocess.run(
                ["tshark", "-r", pcap, "-Y", "artnet", "-T", "fields", "-e", "ip.dst", "-e", "artnet.header.opcode",
                 "-e", "artnet.header.protver", "-e", "artnet.output.universe", "-e", "artnet.output.length",
                 "-e", "udp.payload", "-e", "_ws.malformed", "-e", "frame.time_relative", "-e", "udp.srcport"],
                capture_output=True, text=True, check=True).stdout
        rows = [line.split("\t") for line in fields.splitlines() if line.strip()]
        self.assertGreaterEqual(len(rows), 4, fields)  # the first frame and at least 3 refreshes in 5 s
        sent = int(r.stderr.split()[1])
        self.assertEqual(len(rows), sent, fields)
        for dst, opcode, protver, universe, length, payload, malformed, _, _ in rows:
            self.assertEqual(dst, "127.0.0.1")
            self.assertEqual(int(opcode, 0), 0x5000)
            self.assertEqual(protver, "14")
            self.assertEqual(universe, "291")
            self.assertEqual(length, "512")
            self.assertEqual(payload, "4172742d4e6574000050000e000023010200" + "80" + "00" * 511)
            self.assertEqual(malformed, "")


if __name__ == "__main__":
    if os.environ.get("PLANDEK_ISOLATED") != "1":
        sys.exit("run this inside scripts/isolated")
    unittest.main()
