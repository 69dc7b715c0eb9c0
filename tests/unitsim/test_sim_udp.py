"""The simulated unit over UDP on loopback, driven by a small controller."""

import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from simclient import SIM, Bundle, Client, Message, SimProcess, events, rx_records


class SimCase(unittest.TestCase):
    def start(self, *args, env=None):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        sim = SimProcess(self.tmp, *args, env=env)
        self.addCleanup(sim.stop)
        client = Client(sim.address)
        self.addCleanup(client.close)
        return sim, client

    def executed_packets(self, log):
        """Packet numbers of the flow headers the unit ran, in log order."""
        return [r["packet"] for r in rx_records(log, "/osc/flow")
                if r["packet"] is not None and r["flow"] in ("executed", "resync")]

    def info(self, client):
        return dict(kv.split("=", 1) for kv in client.info_text().split(";") if kv)


class GeneralCommandsTest(SimCase):
    def test_identity_settings_and_replies(self):
        sim, c = self.start("--name", "Hall", "--serial", "0a-1b-2c-3d-4e-5f", "--presets", "2")
        info = self.info(c)
        self.assertEqual(info["hard_addr"], "0A-1B-2C-3D-4E-5F")
        self.assertEqual(info["name"], "Hall")
        self.assertEqual(info["ip0"], "127.0.0.1|255.0.0.0|0.0.0.0|1")

        c.request("/osc/setInfo", ["Stage left", "Zone B"])
        stamp = 45000.75  # a day-count time stamp; low and high words go out as integers
        low, high = struct.unpack("<ii", struct.pack("<d", stamp))
        c.request("/osc/setTimeStamp", [low, high])
        c.request("/osc/setNetInfo", [1, -1062731500, -256, 0, True], "iiiiT")
        c.request("/osc/setOptions", [5])
        info = self.info(c)
        self.assertEqual(info["name"], "Stage left")
        self.assertEqual(info["timestamp"], struct.pack("<d", stamp).hex().upper())
        self.assertEqual(info["ip1"], "192.168.1.20|255.255.255.0|0.0.0.0|1")
        self.assertEqual(c.request("/osc/getOptions"), [Message("/osc/setOptions", [5], "i")])

        # Arguments of the wrong number or kind change nothing.
        c.request("/osc/setOptions")
        c.request("/osc/setOptions", ["7"])
        self.assertEqual(c.request("/osc/getOptions")[0].args, [5])
        self.assertEqual(len(events(sim.log(), "bad-args")), 2)

        c.request("/osc/write", [100, b"\x01\x02\x03"])
        self.assertEqual(c.request("/osc/read", [99, 5]),
                         [Message("/osc/write", [99, b"\0\x01\x02\x03\0"], "ib")])
        self.assertEqual(c.request("/osc/read", [65535, 8]), [])  # outside the memory

    def test_connection_handshake_as_the_program_runs_it(self):
        sim, c = self.start("--presets", "2", "--lock-flags", "64")
        c.send(Message("/osc/fport", [c.port]))
        c.send(Message("/osc/flow", [0, 0, True, True], "iiTT"))
        for address in ("/osc/passGet", "/osc/getOptions", "/presets/edit/getNames",
                        "/presets/edit/exec/get", "/presets/onstart/get"):
            c.send(Message(address))
        replies = []
        while len(replies) < 7:
            replies.extend(c.recv(5.0))
        self.assertEqual(replies, [
            Message("/osc/flow", [0, 1, False, False], "iiFF"),
            Message("/osc/passSet", [0, 64], "ii"),
            Message("/osc/setOptions", [0], "i"),
            Message("/presets/edit/setName", [1, "Preset 1"], "is"),
            Message("/presets/edit/setName", [2, "Preset 2"], "is"),
            Message("/presets/edit/exec", [1], "i"),
            Message("/presets/onstart/set", [-1], "i"),
        ])
        c.tx_packet = 1
        c.request("/osc/add", [0])
        c.send_reliable([Message("/osc/disconnect")])
        log = sim.log()
        me = "127.0.0.1:%d" % c.port
        self.assertEqual([e["address"] for e in events(log, "listener-added")], [me])
        self.assertEqual([e["address"] for e in events(log, "listener-removed")], [me])

    def test_replies_follow_the_announced_port(self):
        sim, c = self.start()
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.settimeout(1.0)
        c.send(Message("/osc/fport", [listener.getsockname()[1]]))
        c.send(Message("/osc/getOptions"))
        data, _ = listener.recvfrom(65535)
        self.assertIn(b"/osc/setOptions", data)
        self.assertIsNone(c.recv(0.2))

    def test_access_code_never_reaches_the_log(self):
        env = dict(os.environ, UNITSIM_ACCESS_CODE="481230917")
        sim, c = self.start("--lock-flags", "64", env=env)
        self.assertEqual(c.request("/osc/passGet"),
                         [Message("/osc/passSet", [481230917, 64], "ii")])
        self.assertEqual(c.request("/osc/passSet", [771190423, 0]),
                         [Message("/osc/passSet", [771190423, 0], "ii")])
        sim.stop()
        with open(sim.log_path, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("481230917", text)
        self.assertNotIn("771190423", text)
        masked = [r["args"] for r in sim.log() if r.get("addr") == "/osc/passSet"]
        self.assertEqual(masked, [["***", 64], ["***", 0], ["***", 0]])

    def test_listeners_hear_changes_made_by_others(self):
        sim, a = self.start("--presets", "4")
        b = Client(sim.address)
        self.addCleanup(b.close)
        a.request("/osc/add", [0])
        self.assertEqual(b.request("/presets/edit/exec", [3]),
                         [Message("/presets/edit/exec", [3], "i")])
        self.assertEqual(a.sync(), [Message("/presets/edit/exec", [3], "i")])
        b.request("/test/value", [True, 0.5])
        self.assertEqual(a.sync(), [Message("/test/value", [True, 0.5], "Tf")])
        a.request("/osc/del", [0])
        b.request("/presets/edit/exec", [2])
        self.assertEqual(a.sync(), [])

    def test_console_dumps_the_state_and_sets_the_lock(self):
        sim, a = self.start("--presets", "2")
        a.request("/osc/add", [0])
        a.request("/test/value", [True, 0.5])
        self.assertEqual(sim.command("lock 64"), "ok")
        self.assertEqual(a.sync(), [Message("/osc/passSet", [0, 64], "ii")])
        self.assertTrue(sim.command("panel /test/value 1").startswith("error: "))
        state = sim.state()
        self.assertEqual(state["live"]["/test/value"], {"tags": "f", "args": [0.5]})
        self.assertEqual(state["presets"]["2"]["/test/value"], {"tags": "f", "args": [2.0]})
        self.assertEqual(state["lock_flags"], 64)

    def test_malformed_datagrams_are_dropped_and_the_unit_keeps_answering(self):
        sim, c = self.start()
        for raw in (b"", b"garbage", b"#bundle\0" + b"\0" * 8 + b"\0\0\1\0/a\0\0",
                    b"/osc/getOptions\0,i\0\0"):
            c.send_raw(raw)
        # A bundle headed by a flow message it cannot read is refused whole.
        c.send(Bundle([Message("/osc/flow", [1, 0], "ii"), Message("/osc/setOptions", [3])]))
        self.assertEqual(c.request("/osc/getOptions"), [Message("/osc/setOptions", [0], "i")])
        self.assertEqual(len([r for r in events(sim.log(), "rx-dropped")
                              if r["dropped"] == "malformed"]), 5)

    def test_unnumbered_bundle_runs_every_message_in_order(self):
        sim, c = self.start("--presets", "3")
        c.send(Bundle([Message("/presets/edit/exec", [3]),
                       Bundle([Message("/presets/edit/setName", [3, "Late"])]),
                       Message("/presets/live/store", [1])]))
        self.assertEqual(c.sync(), [Message("/presets/edit/exec", [3], "i")])
        self.assertEqual(c.request("/presets/edit/getNames")[2].args, [3, "Late"])
        c.request("/presets/setStatus", [1])
        self.assertEqual(c.request("/presets/get", [-1, False], "iF")[0].args, [False, 3.0])
        self.assertEqual({r["flow"] for r in rx_records(sim.log())}, {"plain"})


class FlowTest(SimCase):
    def test_exactly_once_in_order_under_loss(self):
        sim, c = self.start("--loss", "0.3", "--seed", "7", "--presets", "2")
        self.assertTrue(c.renegotiate(tries=20, timeout=0.1))
        count = 40
        transmissions = [c.send_reliable([Message("/test/value", [True, float(k)], "Tf"),
                                          Message("/presets/live/push")], timeout=0.1,
                                         tries=50)
                         for k in range(1, count + 1)]
        log = sim.log()
        self.assertEqual(self.executed_packets(log), list(range(1, count + 1)))
        ran = [r["args"][1] for r in rx_records(log, "/test/value")
               if r["flow"] in ("executed", "resync")]
        self.assertEqual(ran, [float(k) for k in range(1, count + 1)])
        # The loss really bit in both directions, and resends were recognised.
        dropped = [r for r in log if r.get("dropped") == "loss"]
        self.assertTrue(any(r["dir"] == "tx" for r in dropped))
        self.assertTrue(any(r["dir"] == "event" for r in dropped))
        self.assertGreater(sum(transmissions), count)
        self.assertTrue(any(r["flow"] == "duplicate" for r in rx_records(log, "/test/value")))

    def test_loss_pattern_repeats_for_a_seed(self):
        def run(seed):
            sim, c = self.start("--loss", "0.4", "--seed", str(seed))
            for _ in range(20):
                c.send(Message("/osc/getOptions"))
                c.collect(quiet=0.05)
            # What the unit dropped, datagram by datagram: independent of the client's timing
            # once the unit has taken all 20 requests (a stop lets the current one finish).
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                seen = [r for r in sim.log() if r["dir"] == "rx" or r.get("event") == "rx-dropped"]
                if len(seen) == 20:
                    break
                time.sleep(0.05)
            sim.stop()
            return [(r["dir"], r.get("dropped")) for r in sim.log()
                    if r["dir"] in ("rx", "tx") or r.get("event") == "rx-dropped"]
        first = run(5)
        self.assertEqual(first, run(5))
        self.assertNotEqual(first, run(6))
        self.assertIn(("event", "loss"), first)
        self.assertIn(("tx", "loss"), first)

    def test_lost_acknowledgements_do_not_repeat_the_bundle(self):
        sim, c = self.start("--drop-acks", "2", "--presets", "3")
        self.assertTrue(c.renegotiate())  # the renegotiation answer is not withheld
        # Long resend times, so that only the withheld acknowledgements cause resends.
        self.assertEqual(c.send_reliable([Message("/presets/live/push"),
                                          Message("/presets/edit/exec", [3])], timeout=0.8), 3)
        self.assertEqual(c.send_reliable([Message("/presets/edit/exec", [2])], timeout=0.8), 1)
        log = sim.log()
        flows = [r["flow"] for r in rx_records(log, "/presets/edit/exec")]
        self.assertEqual(flows, ["executed", "duplicate", "duplicate", "executed"])
        acks = [r for r in log if r.get("dir") == "tx" and r["addr"] == "/osc/flow"]
        self.assertEqual([(r["args"][1], r.get("dropped")) for r in acks],
                         [(1, None), (2, "drop-acks"), (2, "drop-acks"), (2, None), (3, None)])
        self.assertEqual([m.args for m in c.received if m.address == "/presets/edit/exec"],
                         [[3], [2]])

    def test_never_ack_still_runs_the_bundle_once(self):
        sim, c = self.start("--never-ack")
        self.assertTrue(c.renegotiate())
        with self.assertRaises(AssertionError):
            c.send_reliable([Message("/osc/setOptions", [9])], timeout=0.1, tries=3)
        c.sync()
        log = sim.log()
        self.assertEqual([r["flow"] for r in rx_records(log, "/osc/setOptions")],
                         ["executed", "duplicate", "duplicate"])
        self.assertEqual(c.request("/osc/getOptions")[0].args, [9])

    def test_gap_and_renegotiation(self):
        sim, c = self.start()
        self.assertTrue(c.renegotiate())
        c.tx_packet = 5  # bundles 1 to 4 were abandoned by the controller
        c.send_reliable([Message("/osc/setOptions", [1])])
        c.tx_packet = 3  # a stale resend from before the gap
        c.send(c_bundle(3, Message("/osc/setOptions", [2])))
        self.assertEqual(c.recv(5.0)[0].args, [0, 6, False, False])
        self.assertEqual(c.request("/osc/getOptions")[0].args, [1])
        # A new renegotiation starts the numbering again.
        self.assertTrue(c.renegotiate())
        c.send_reliable([Message("/osc/setOptions", [3])])
        self.assertEqual(c.request("/osc/getOptions")[0].args, [3])
        self.assertEqual([r["flow"] for r in rx_records(sim.log(), "/osc/setOptions")],
                         ["resync", "duplicate", "executed"])


def c_bundle(packet, *messages):
    return Bundle([Message("/osc/flow", [packet, 0, False, True], "iiFT")] + list(messages))


class PresetTest(SimCase):
    def names(self, c):
        return [m.args for m in c.request("/presets/edit/getNames")]

    def test_names_execute_and_read_back(self):
        sim, c = self.start("--presets", "4")
        self.assertEqual(self.names(c), [[k, "Preset %d" % k] for k in range(1, 5)])
        c.request("/presets/edit/setName", [2, "Foyer"])
        c.request("/presets/edit/setName", [5, "Nowhere"])
        c.request("/presets/edit/setName", [0, "Nowhere"])
        self.assertEqual(self.names(c)[1], [2, "Foyer"])
        self.assertNotIn("Nowhere", str(self.names(c)))

        self.assertEqual(c.request("/presets/edit/exec", [3]),
                         [Message("/presets/edit/exec", [3], "i")])
        self.assertEqual(c.request("/presets/edit/exec", [5]), [])
        self.assertEqual(c.request("/presets/edit/exec/get")[0].args, [3])
        self.assertEqual(c.request("/presets/get", [-1, True], "iT"),
                         [Message("/test/value", [True, 3.0], "Tf")])

    def test_download_then_retrieve_all(self):
        n = 5
        sim, c = self.start("--presets", str(n))
        self.assertTrue(c.renegotiate())
        for p in range(1, n + 1):  # as the program writes its presets into the unit
            c.send_reliable([Message("/presets/setStatus", [p])])
            c.send(Message("/test/value", [False, p * 10.0], "Ff"))
            c.send(Message("/out1/gain", [False, p, "x%d" % p], "Fis"))
            c.send(Message("/presets/edit/setName", [p, "Scene %d" % p]))
            c.send(Message("/presets/edit/store"))
        c.sync()
        got = {}
        for p in range(n, 0, -1):  # and reads them back
            c.send_reliable([Message("/presets/setStatus", [p])])
            got[p] = c.request("/presets/get", [-1, False], "iF")
        for p in range(1, n + 1):
            self.assertEqual(got[p], [Message("/test/value", [False, p * 10.0], "Ff"),
                                      Message("/out1/gain", [False, p, "x%d" % p], "Fis")])
        self.assertEqual(self.names(c), [[p, "Scene %d" % p] for p in range(1, n + 1)])
        self.assertEqual(c.request("/presets/getStatus")[0].args, [1])

    def test_live_store_push_pop_and_on_start(self):
        sim, c = self.start("--presets", "3")
        c.request("/test/value", [True, 7.5])
        c.request("/presets/live/store", [2])
        c.request("/presets/live/push")
        c.request("/test/value", [True, 8.5])
        c.request("/presets/live/pop")
        self.assertEqual(c.request("/presets/get", [-1, True], "iT")[0].args, [True, 7.5])
        c.request("/presets/edit/exec", [1])
        c.request("/presets/edit/exec", [2])
        self.assertEqual(c.request("/presets/get", [-1, True], "iT")[0].args, [True, 7.5])

        for value, want in ((-2, -2), (3, 3), (-3, 3), (4, 3), (0, 0), (-1, -1)):
            with self.subTest(onstart=value):
                c.request("/presets/onstart/set", [value])
                self.assertEqual(c.request("/presets/onstart/get"),
                                 [Message("/presets/onstart/set", [want], "i")])

    def test_store_lock_protects_the_presets(self):
        env = dict(os.environ, UNITSIM_ACCESS_CODE="1234")
        sim, c = self.start("--presets", "3", "--lock-flags", "64", env=env)
        c.request("/presets/setStatus", [2])
        c.request("/test/value", [False, 55.0])
        c.request("/presets/edit/store")
        c.request("/test/value", [True, 66.0])
        c.request("/presets/live/store", [3])
        for p, want in ((2, 2.0), (3, 3.0)):
            c.request("/presets/setStatus", [p])
            self.assertEqual(c.request("/presets/get", [-1, False], "iF")[0].args, [False, want])
        self.assertEqual(len([e for e in events(sim.log(), "refused")
                              if e["reason"] == "store locked"]), 2)
        c.request("/osc/passSet", [1234, 0])
        c.request("/presets/live/store", [3])
        c.request("/presets/setStatus", [3])
        self.assertEqual(c.request("/presets/get", [-1, False], "iF")[0].args, [False, 66.0])


def update_records(base, sizes, seed):
    """Records of an update file: (address, n, data padded to 16 bytes)."""
    rng = random.Random(seed)
    out, address = [], base
    for n in sizes:
        data = bytes(rng.randrange(256) for _ in range(n))
        out.append((address, n, data + bytes(-n % 16)))
        address += n
    return out


def signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


class FirmwareTest(SimCase):
    def transfer(self, c, area, records, status_tag="i"):
        total = sum(n for _, n, _ in records)
        c.send_reliable([Message("/osc/update", [1, total, area, b""], status_tag + "iib")],
                        pad_blobs=True, timeout=0.1, tries=60)
        for address, n, padded in records:
            c.send_reliable([Message("/osc/update", [2, n, signed(address), padded], "iiib")],
                            pad_blobs=True, timeout=0.1, tries=60)
        return b"".join(padded[:n] for _, n, padded in records)

    def test_image_arrives_intact_under_loss(self):
        out = os.path.join(self.make_dir(), "img-{addr}.bin")
        sim, c = self.start("--loss", "0.15", "--seed", "3", "--firmware-out", out)
        self.assertTrue(c.renegotiate(tries=20, timeout=0.1))
        records = update_records(0x80010000, [17, 255, 16, 1, 240, 64, 3] * 6, seed=1)
        # Older units take the status as a float.
        expected = self.transfer(c, 51, records, status_tag="f")
        with open(out.format(addr=51), "rb") as f:
            self.assertEqual(f.read(), expected)
        (done,) = events(sim.log(), "firmware-complete")
        self.assertEqual((done["base"], done["size"], done["crc32"]),
                         (0x80010000, len(expected), zlib.crc32(expected)))

    def test_restart_reboots_silently_then_renegotiates(self):
        out = os.path.join(self.make_dir(), "fw.bin")
        sim, c = self.start("--reboot-seconds", "1.0", "--firmware-out", out, "--presets", "3")
        self.assertTrue(c.renegotiate())
        c.request("/presets/onstart/set", [2])
        c.request("/osc/add", [0])
        records = update_records(0, [16, 16], seed=2)
        c.send_reliable([Message("/osc/update", [1, 48, 0, b""], "iiib")], pad_blobs=True)
        for address, n, padded in records:  # two of three records: never completed
            c.send_reliable([Message("/osc/update", [2, n, address, padded], "iiib")],
                            pad_blobs=True)
        c.send(Message("/osc/restart", [1]))
        restarted = time.monotonic()
        self.assertFalse(c.renegotiate(tries=2, timeout=0.1))  # silent while rebooting
        self.assertTrue(c.renegotiate(tries=20, timeout=0.1))
        self.assertGreaterEqual(time.monotonic() - restarted, 1.0)

        self.assertFalse(os.path.exists(out))
        log = sim.log()
        (aborted,) = events(log, "firmware-aborted")
        self.assertEqual((aborted["received"], aborted["total"]), (32, 48))
        self.assertTrue(any(r.get("dropped") == "rebooting" for r in log))
        # After the start: the on-start preset runs and listeners must register again.
        self.assertEqual(c.request("/presets/get", [-1, True], "iT")[0].args, [True, 2.0])
        c.send_reliable([Message("/osc/setOptions", [4])])
        b = Client(sim.address)
        self.addCleanup(b.close)
        b.request("/osc/setOptions", [5])
        self.assertEqual(c.sync(), [])

    def make_dir(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        return tmp.name


class CommandLineTest(unittest.TestCase):
    def test_signals_stop_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig), tempfile.TemporaryDirectory() as tmp:
                sim = SimProcess(tmp)
                self.assertEqual(sim.stop(sig), 0)
                self.assertEqual(events(sim.log(), "stopped")[0]["signal"], int(sig))

    def test_bad_arguments_are_usage_errors(self):
        cases = [(["--serial", "00-11-22"], {}), (["--port", "70000"], {}),
                 (["--loss", "1.5"], {}), (["--drop-acks", "-1"], {}), ([], {}),
                 (["--lock-flags", "-1"], {}), (["--devtype", "256"], {}),
                 (["--port", "0"], {"UNITSIM_ACCESS_CODE": "4294967296"})]
        for args, env in cases:
            with self.subTest(args=args, env=env):
                r = subprocess.run([sys.executable, SIM] + args, capture_output=True, text=True,
                                   timeout=10, env=dict(os.environ, **env))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
