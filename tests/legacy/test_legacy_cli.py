#!/usr/bin/python3
"""plandek-cli legacy: golden packet images, the program's codec against the simulator's own
(written from the packet tables), the exported helpers, and every session command against the
simulated older unit on loopback, also lossy, duplicating, forging acknowledgements or silent.
The simulator's JSON log is the witness of what the unit really handled."""
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("PLANDEK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
SIMDIR = os.path.join(SRC, "tools", "legacysim")
sys.path.insert(0, SIMDIR)
import legacy_codec as codec  # noqa: E402

CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")
BIN = os.environ.get("PLANDEK_BINARY_DIR", os.path.dirname(CLI))
UNIT_IP = "127.0.0.2"


def cli(*args, timeout=120):
    t0 = time.monotonic()
    p = subprocess.run([CLI, "legacy"] + list(args), capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - t0


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((UNIT_IP, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Sim:
    def __init__(self, *args):
        self.port = free_port()
        fd, self.log_path = tempfile.mkstemp(suffix=".jsonl")
        os.close(fd)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SIMDIR, "legacysim.py"), "--bind", UNIT_IP, "--port", str(self.port),
             "--log", self.log_path] + list(args), stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("listening on"), line

    @property
    def unit(self):
        return "%s:%d" % (UNIT_IP, self.port)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()

    def log(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def handled(self, code=None):
        """Numbers of the session packets the unit ran, in order."""
        return [e["number"] for e in self.log() if e.get("dir") == "rx" and e.get("status") == "handled"
                and e.get("code") not in (2, 25) and (code is None or e["code"] == code)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        os.unlink(self.log_path)


def lines_to_fields(text):
    out = {}
    for line in text.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            out[k] = v
    return out


def cli_value(code, name, v):
    """A field value as plandek-cli takes and prints it."""
    if name in ("IP", "SubnetMask", "hostIP", "dispIP"):
        return socket.inet_ntoa(v.to_bytes(4, "big"))
    if name == "dispMAC":
        return codec.mac_text(v)
    if isinstance(v, bytes):
        if name in codec.TEXT_FIELDS and code != 3:
            return codec.text_of(v)
        return v.hex()
    return str(v)


def random_fields(code, rng):
    _, _, fmt, names = codec.TYPES[code]
    kinds = codec._expand(fmt)
    fields = {}
    for n, k in zip(names, kinds):
        if k.endswith("s"):
            size = int(k[:-1])
            if n in codec.TEXT_FIELDS and code != 3:
                fields[n] = bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(0, size)))
                fields[n] = fields[n] + b"\0" * (size - len(fields[n]))
            else:
                fields[n] = bytes(rng.randrange(256) for _ in range(size))
        else:
            bits = {"B": 8, "H": 16, "I": 32, "i": 32}[k]
            v = rng.randrange(1 << bits)
            if k == "i" and v >= 1 << 31:
                v -= 1 << 32
            fields[n] = v
    return fields


class Codec(unittest.TestCase):
    GOLDEN = [
        (["ACK", "--num", "5"], "45420009001900100000000500000000"),
        (["25", "--num", "5", "--le"], "42450900190010000500000000000000"),
        (["Discover"], "4542000900020000" + "00" * 12),
        (["pkt_peticionDiscover", "--le"], "4245090002000000" + "00" * 12),
        (["Reset", "--num", "7"], "4542000900" "0b0010" "00000007" "00000000" "00"),
        (["Set IP & SubnetMask", "IP=192.168.1.20", "SubnetMask=255.255.255.0"],
         "454200090001001000000000000000" "00" "c0a80114" "ffffff00"),
        # A version 8 packet counts its payload and appended bytes in the header size.
        (["Update", "--vprot", "8", "numBytes=20", "status=2", "--data", "00" * 32],
         "4542000800" "0e" "0030" "00000000" "00000000" "00000014" "00000000" "00000002" "00000000" + "00" * 32),
    ]

    def test_golden_images(self):
        for args, want in self.GOLDEN:
            rc, out, err, _ = cli("encode", *args)
            self.assertEqual(rc, 0, err)
            self.assertEqual(out.strip(), want, args)
        rc, out, _, _ = cli("encode", "Write", "numDatos=256", "--data", "ab" * 256)
        self.assertEqual(len(bytes.fromhex(out.strip())), 284)

    def test_decode_prints_description_fields_and_tail(self):
        rc, out, _, _ = cli("decode", "45420009001900100000000500000000")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines()[:3], ["Command: ACK", "Prot Version: 9", "Waited Packet: 5"])
        rc, out, _, _ = cli("decode", codec.encode(23, {"opts": 0x0A0B0C0D}, num=2).hex())
        self.assertEqual(rc, 0)
        self.assertIn("Num Packet: 2", out)
        self.assertEqual(out.splitlines()[-1], "AdditionalData=0a0b0c0d")
        for bad in ["0000", "4542000900030010" + "00" * 12, "4542000900050010" + "00" * 40, "45"]:
            rc, out, err, _ = cli("decode", bad)
            self.assertEqual((rc, out), (1, ""), bad)
            self.assertIn("no packet", err)
        rc, _, _, _ = cli("encode", "pkt_ack", "nosuch=1")
        self.assertEqual(rc, 2)
        rc, _, _, _ = cli("encode", "Reply Discover", "dispMAC=00-11")
        self.assertEqual(rc, 0, "a short MAC is zero-padded to its 6 bytes")
        rc, _, _, _ = cli("encode", "Reset", "tipo=256")
        self.assertEqual(rc, 2)

    def test_every_type_both_orders_against_the_simulator_codec(self):
        rng = random.Random(19)
        for code in sorted(codec.TYPES):
            for order, flag in ((">", []), ("<", ["--le"])):
                fields = random_fields(code, rng)
                num = rng.randrange(1 << 32)
                # ours -> theirs
                args = ["encode", str(code), "--num", str(num)] + flag
                args += ["%s=%s" % (n, cli_value(code, n, v)) for n, v in fields.items()]
                rc, out, err, _ = cli(*args)
                self.assertEqual(rc, 0, (code, err))
                image = bytes.fromhex(out.strip())
                self.assertEqual(len(image), codec.size_of(code, parsing=False), code)
                dec = codec.decode(image)
                self.assertIsNotNone(dec, code)
                got_order, head, got, extra = dec
                self.assertEqual(got_order, order)
                self.assertEqual((head["orden"], head["numPacket"], head["prot"]), (code, num, codec.MAGIC))
                if code in codec.PARSE_AS_HEADER:
                    self.assertEqual(extra, fields["opts"].to_bytes(4, "big" if order == ">" else "little"))
                else:
                    self.assertEqual(got, fields, code)
                # theirs -> ours
                tail = bytes(rng.randrange(256) for _ in range(rng.randint(0, 5)))
                theirs = codec.encode(code, fields, order=order, extra=tail, num=num)
                rc, out, err, _ = cli("decode", theirs.hex())
                self.assertEqual(rc, 0, (code, err))
                printed = lines_to_fields(out)
                self.assertEqual(printed["numPacket"], str(num))
                self.assertEqual(printed["orden"], str(code))
                if code in codec.PARSE_AS_HEADER:
                    tail = theirs[16:]
                else:
                    for n, v in fields.items():
                        self.assertEqual(printed[n], cli_value(code, n, v), (code, n))
                self.assertEqual(printed.get("AdditionalData", ""), tail.hex(), code)
                # one byte short: no packet
                rc, _, _, _ = cli("decode", theirs[:codec.size_of(code) - 1].hex())
                self.assertEqual(rc, 1, code)

    def test_helpers_are_exported_by_both_programs(self):
        names = {"LongWordToDoubleWord", "DoubleWordToLongWord", "BinToStr", "StrToBin"}
        for exe in (CLI, os.path.join(BIN, "app", "plandek")):
            if not os.path.exists(exe):
                self.fail("%s not built" % exe)
            out = subprocess.run(["nm", "-D", "--defined-only", exe], capture_output=True, text=True).stdout
            exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
            self.assertEqual(names - exported, set(), exe)


class Session(unittest.TestCase):
    """Every command against the simulated unit; time-scaled so a lost session ends in seconds."""
    SCALE = "0.1"

    def run_cmd(self, sim, *args, scale=None, timeout=120):
        return cli("--unit", sim.unit, "--time-scale", scale or self.SCALE, *args, timeout=timeout)

    def test_every_command(self):
        for reply_to in ("source", "1000", "both"):
            with Sim("--reply-to", reply_to, "--resend-ms", "100", "--reset-seconds", "0.3", "--name", "Stage left",
                     "--group", "FOH", "--mac", "00-1A-2B-3C-4D-5E", "--timestamp", "45123.75") as sim:
                rc, out, err, _ = self.run_cmd(sim, "identify")
                self.assertEqual(rc, 0, err)
                kv = dict(line.split(": ", 1) for line in out.splitlines())
                self.assertEqual(kv["dispMAC"], "00-1A-2B-3C-4D-5E")
                self.assertEqual((kv["info"], kv["grupo"]), ("Stage left", "FOH"))
                self.assertEqual(kv["dispIP"], UNIT_IP)
                self.assertEqual(kv["firmware"], "current")
                self.assertEqual(float(kv["timeStamp"]), 45123.75)
                rc, out, err, _ = self.run_cmd(sim, "identify", "--json")
                self.assertEqual(rc, 0, err)
                obj = json.loads(out)
                self.assertEqual((obj["dispType"], obj["NotUpdated"], obj["vBootloader"]), (12, 0, 14))

                rc, out, err, _ = self.run_cmd(sim, "connect", "--stay", "1")
                self.assertEqual((rc, out.strip()), (0, "connected to %s" % sim.unit), err)

                rc, out, err, _ = self.run_cmd(sim, "ping", "--count", "20")
                self.assertEqual(rc, 0, err)
                self.assertTrue(out.startswith("20 of 20 pings acknowledged in "), out)

                data = bytes((i * 13 + 5) % 256 for i in range(600))
                rc, out, err, _ = self.run_cmd(sim, "write", "3", "100", data.hex())
                self.assertEqual(rc, 0, err)
                self.assertEqual(out.strip(), "wrote 600 bytes in 3 blocks")
                writes = [e for e in sim.log() if e.get("dir") == "rx" and e.get("code") == 18
                          and e["status"] == "handled"]
                self.assertEqual([(w["fields"]["dir"], w["fields"]["numDatos"]) for w in writes],
                                 [(100, 256), (356, 256), (612, 88)])
                rc, out, err, _ = self.run_cmd(sim, "read", "3", "100", "600")
                self.assertEqual((rc, out.strip()), (0, data.hex()), err)
                rc, out, err, _ = self.run_cmd(sim, "read", "3", "0", "4", "--kind", "7")
                self.assertEqual((rc, out.strip()), (0, bytes((i * 7 + 3) % 256 for i in range(4)).hex()), err)

                rc, out, err, _ = self.run_cmd(sim, "pages", "4096")
                self.assertEqual((rc, out.strip()), (0, "dirInicial: 4096"), err)

                rc, out, err, _ = self.run_cmd(sim, "reset", "--wait", "10")
                self.assertEqual(rc, 0, err)
                self.assertIn("restarted", out)
                self.assertIn("reset", [e.get("event") for e in sim.log()])
                # Every session packet ran once, numbered from 0 in each session.
                runs, cur = [], None
                for e in sim.log():
                    if e.get("dir") == "rx" and e.get("status") == "handled" and e.get("code") not in (2, 25):
                        if e["code"] == 23:
                            cur = []
                            runs.append(cur)
                        cur.append(e["number"])
                for r in runs:
                    self.assertEqual(r, list(range(len(r))), reply_to)

    def test_application_packets_wait_for_current_firmware(self):
        with Sim("--vboot", "13") as sim:
            rc, out, err, _ = self.run_cmd(sim, "read", "1", "0", "4")
            self.assertEqual(rc, 1)
            self.assertIn("update needed", err)
            self.assertEqual(sim.handled(), [], "refused before anything was sent")
            rc, out, err, _ = self.run_cmd(sim, "--force", "read", "1", "0", "4")
            self.assertEqual((rc, out.strip()), (0, bytes((i * 7 + 1) % 256 for i in range(4)).hex()), err)
            rc, out, err, _ = self.run_cmd(sim, "ping", "--count", "3")
            self.assertEqual(rc, 0, "pings are session packets: never held back")

    def test_duplicates_are_delivered_once(self):
        with Sim("--duplicate", "--resend-ms", "100") as sim:
            rc, out, err, _ = self.run_cmd(sim, "read", "2", "10", "6")
            self.assertEqual(rc, 0, err)
            self.assertEqual(out.splitlines(), [bytes((i * 7 + 2) % 256 for i in range(10, 16)).hex()])
            rc, out, err, _ = self.run_cmd(sim, "ping", "--count", "10")
            self.assertTrue(out.startswith("10 of 10 "), out + err)
            replies = [e for e in sim.log() if e.get("dir") == "tx" and e.get("code") == 17 and e["status"] == "sent"]
            self.assertGreaterEqual(len(replies), 2, "the reply really went out twice")

    def test_forged_acknowledgements_count_for_nothing(self):
        with Sim("--stale-ack", "--resend-ms", "100") as sim:
            data = bytes(range(256)) * 4
            rc, out, err, _ = self.run_cmd(sim, "write", "4", "0", data.hex())
            self.assertEqual(rc, 0, err)
            self.assertEqual(out.strip(), "wrote 1024 bytes in 4 blocks")
            self.assertEqual(len(sim.handled(18)), 4, "every block counted as sent was run by the unit")
            rc, out, err, _ = self.run_cmd(sim, "read", "4", "0", "1024")
            self.assertEqual((rc, out.strip()), (0, data.hex()), err)

    def test_lossy_link(self):
        with Sim("--loss", "0.1", "--seed", "3", "--resend-ms", "200") as sim:
            data = bytes((i * 31) % 256 for i in range(1000))
            for args in (["identify"], ["write", "5", "0", data.hex()], ["ping", "--count", "30"],
                         ["pages", "16"]):
                rc, out, err, _ = self.run_cmd(sim, *args, scale="0.2")
                self.assertEqual(rc, 0, (args, err))
            rc, out, err, _ = self.run_cmd(sim, "read", "5", "0", "1000", scale="0.2")
            self.assertEqual((rc, out.strip()), (0, data.hex()), err)
            runs, cur = [], None
            for e in sim.log():
                if e.get("dir") == "rx" and e.get("status") == "handled" and e.get("code") not in (2, 25):
                    if e["code"] == 23:
                        cur = []
                        runs.append(cur)
                    cur.append(e["number"])
            self.assertEqual(len(runs), 4)
            for r in runs:
                self.assertEqual(r, list(range(len(r))), "each packet handled once, in order")
            self.assertTrue(any(e.get("reason") == "loss" for e in sim.log()))

    def test_unit_that_falls_silent(self):
        with Sim("--silent-after", "2", "--resend-ms", "100") as sim:
            rc, out, err, took = self.run_cmd(sim, "write", "1", "0", "00" * 1024)
            self.assertEqual(rc, 1)
            self.assertIn("no acknowledgement from %s after 10 transmissions" % sim.unit, err)
            # 10 transmissions 100 ms apart, then the notice; generous for a busy machine.
            self.assertLess(took, 8.0)
            self.assertGreater(took, 0.9, "not given up before the tenth transmission")
            sent = [e for e in sim.log() if e.get("dir") == "rx" and e.get("code") == 18
                    and e.get("number") == 2]
            self.assertEqual(len(sent), 10, "the unanswered block went exactly 10 times")
            self.assertEqual(sim.handled(), [0, 1])

    def test_silent_unit(self):
        with Sim("--silent") as sim:
            rc, out, err, took = self.run_cmd(sim, "identify")
            self.assertEqual(rc, 1)
            self.assertIn("no answer to Discover from %s" % sim.unit, err)
            self.assertLess(took, 5.0)
            rc, out, err, took = self.run_cmd(sim, "ping")
            self.assertEqual(rc, 1)
            self.assertLess(took, 5.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
