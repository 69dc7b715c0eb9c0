#!/usr/bin/python3
"""plandek-cli dmx against OLA's Art-Net node, an independent implementation: OLA records what we
send (unicast on loopback, broadcast over a veth pair) and what ola_set_dmx sends reaches
`dmx listen`. olad runs as its own user with a private config, only inside the test's namespaces."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "devices"))
from netns_pair import NetnsPair, sh  # noqa: E402

CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")
PLUGINS = ["dummy", "e131", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst", "opendmx", "openpixelcontrol", "osc",
           "pathport", "renard", "sandnet", "shownet", "spi", "stageprofi", "uartdmx", "usbdmx", "usbserial"]


def have_ola():
    if not (shutil.which("olad") and shutil.which("ola_recorder") and shutil.which("ola_set_dmx")):
        return False
    return subprocess.run(["id", "olad"], capture_output=True).returncode == 0


def in_ns(ns, cmd):
    return (["ip", "netns", "exec", ns] if ns else []) + cmd


class Olad:
    """One olad with an Art-Net node on ip, net 1, sub-net 2, every other plugin off."""

    def __init__(self, ip, ns=None):
        self.ns = ns
        self.dir = tempfile.mkdtemp(prefix="plandek-ola-")
        for p in PLUGINS:
            with open(os.path.join(self.dir, f"ola-{p}.conf"), "w") as f:
                f.write("enabled = false\n")
        with open(os.path.join(self.dir, "ola-artnet.conf"), "w") as f:
            f.write(f"enabled = true\nip = {ip}\nuse_loopback = true\nnet = 1\nsubnet = 2\nalways_broadcast = true\n"
                    "output_ports = 4\nuse_limited_broadcast = false\n")
        shutil.chown(self.dir, user="olad")
        for name in os.listdir(self.dir):
            shutil.chown(os.path.join(self.dir, name), user="olad")
        self.log = open(os.path.join(self.dir, "olad.log"), "w")
        self.p = subprocess.Popen(in_ns(ns, ["runuser", "-u", "olad", "--", "olad", "-c", self.dir, "--no-http",
                                             "--no-register-with-dns-sd", "-l", "3"]),
                                  stdout=self.log, stderr=subprocess.STDOUT)
        self.device = self.wait_for_device()

    def tool(self, *cmd, check=True):
        return subprocess.run(in_ns(self.ns, ["timeout", "20", *cmd]), capture_output=True, text=True, check=check)

    def wait_for_device(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            r = self.tool("ola_dev_info", check=False)
            m = re.search(r"Device (\d+): ArtNet", r.stdout)
            if m:
                return int(m.group(1))
            time.sleep(0.2)
        self.stop()
        raise AssertionError("olad has no Art-Net device: " + open(os.path.join(self.dir, "olad.log")).read()[-2000:])

    def record(self, universe, seconds):
        path = os.path.join(self.dir, "rec.show")
        p = subprocess.Popen(in_ns(self.ns, ["timeout", str(seconds + 10), "ola_recorder", "-r", path, "-u", str(universe),
                                             "--duration", str(seconds)]),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(0.5)
        return p, path

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_bound(ns, ip, port, count=1, timeout=15):
    """Until count UDP sockets in namespace ns are bound to ip:port."""
    want = "%08X:%04X" % (int.from_bytes(bytes(map(int, ip.split("."))), "little"), port)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        table = subprocess.run(in_ns(ns, ["cat", "/proc/net/udp"]), capture_output=True, text=True).stdout
        if sum(1 for line in table.splitlines()[1:] if line.split() and line.split()[1] == want) >= count:
            return
        time.sleep(0.05)
    raise AssertionError(f"nothing bound to {ip}:{port}")


def recorded_frames(path, universe):
    with open(path) as f:
        return [line.split(" ", 1)[1].strip().split(",") for line in f if line.startswith(f"{universe} ")]


class BroadcastPair(NetnsPair):
    """The fixture's two namespaces, with broadcast addresses on the veth ends."""

    def setup(self):
        super().setup()
        for ns, dev, ip in ((self.app_ns, self.veth_app, self.app_ip), (self.unit_ns, self.veth_unit, self.unit_ip)):
            sh("ip", "-n", ns, "addr", "flush", "dev", dev)
            sh("ip", "-n", ns, "addr", "add", f"{ip}/24", "brd", "+", "dev", dev)


@unittest.skipUnless(have_ola(), "ola is installed by scripts/setup")
class OlaTest(unittest.TestCase):
    def test_unicast_on_loopback_is_recorded(self):
        ola = Olad("127.0.0.1")
        try:
            ola.tool("ola_patch", "-d", str(ola.device), "-p", "0", "-i", "-u", "3")
            rec, path = ola.record(3, 4)
            # OLA holds 0.0.0.0:6454; our sender binds a more specific address.
            # Refreshed for a while: the recorder may register late on a busy machine.
            r = subprocess.run([CLI, "dmx", "send", "--bind", "127.0.0.2", "--dest", "127.0.0.1", "--universe", "3",
                                "--subnet", "0x12", "--seconds", "2", "1=255", "3=7"], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("ArtDmx packet(s) to 127.0.0.1:6454, port-address 291", r.stderr)
            out, _ = rec.communicate(timeout=30)
            frames = recorded_frames(path, 3)
            self.assertTrue(frames, out)
            self.assertEqual(frames[-1][:4], ["255", "0", "7", "0"])

            # And back: what ola_set_dmx sends on loopback reaches `dmx listen`.
            ola.tool("ola_patch", "-d", str(ola.device), "-p", "1", "-u", "4")
            listen = subprocess.Popen([CLI, "dmx", "listen", "--universe", "4", "--subnet", "0x12", "--count", "1",
                                       "--seconds", "15"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            wait_bound(None, "0.0.0.0", 6454, count=2)  # olad's socket and ours
            ola.tool("ola_set_dmx", "-u", "4", "-d", "0,255,128")
            out, err = listen.communicate(timeout=30)
            self.assertEqual(listen.returncode, 0, err)
            self.assertEqual(out.splitlines(), ["292 2 255", "292 3 128"])
        finally:
            ola.stop()

    def test_broadcast_both_ways_over_a_veth_pair(self):
        pair = BroadcastPair("dmxo", str(os.getpid() % 10000), "10.77.%d" % (os.getpid() % 200 + 1))
        pair.setup()
        try:
            ola = Olad(pair.unit_ip, ns=pair.unit_ns)
            try:
                ola.tool("ola_patch", "-d", str(ola.device), "-p", "0", "-i", "-u", "3")
                ola.tool("ola_patch", "-d", str(ola.device), "-p", "1", "-u", "4")
                broadcast = pair.unit_ip.rsplit(".", 1)[0] + ".255"

                # Ours to OLA, to the link's broadcast address.
                rec, path = ola.record(3, 4)
                r = subprocess.run(in_ns(pair.app_ns, [CLI, "dmx", "send", "--dest", broadcast, "--universe", "3",
                                                       "--subnet", "0x12", "--seconds", "2", "1=200", "2=100"]),
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"to {broadcast}:6454, port-address 291", r.stderr)
                rec.communicate(timeout=30)
                frames = recorded_frames(path, 3)
                self.assertTrue(frames)
                self.assertEqual(frames[-1][:3], ["200", "100", "0"])

                # OLA's to ours: it sends only the channels it has (Length 4 here), with its
                # ArtPoll traffic around them.
                listen = subprocess.Popen(in_ns(pair.app_ns, [CLI, "dmx", "listen", "--universe", "4", "--subnet", "0x12",
                                                              "--frames", "--count", "1", "--seconds", "15"]),
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                wait_bound(pair.app_ns, "0.0.0.0", 6454)
                ola.tool("ola_set_dmx", "-u", "4", "-d", "0,255,128")
                out, err = listen.communicate(timeout=30)
                self.assertEqual(listen.returncode, 0, err)
                lines = out.splitlines()
                self.assertEqual(lines[0].split()[:2], ["292", "4"])
                self.assertTrue(lines[0].split()[2].startswith("00ff80"), lines[0])
                self.assertEqual(lines[1:], ["292 2 255", "292 3 128"])
                self.assertRegex(err.strip(), r"^1 frame\(s\) accepted, \d+ ignored$")
            finally:
                ola.stop()
        finally:
            pair.cleanup()


if __name__ == "__main__":
    if os.environ.get("PLANDEK_ISOLATED") != "1":
        sys.exit("run this inside scripts/isolated")
    unittest.main()
