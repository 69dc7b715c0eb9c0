#!/usr/bin/python3
"""plandek-cli osc send / listen against liblo's oscdump and oscsend, on 127.0.0.1 only."""
import os
import socket
import subprocess
import sys
import time
import unittest

CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def cli(*args, timeout=10):
    return subprocess.run([CLI, "osc", *args], capture_output=True, text=True, timeout=timeout)


class SendToOscdump(unittest.TestCase):
    def test_messages_arrive_with_their_values(self):
        port = free_port()
        dump = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            time.sleep(0.4)
            cases = [
                (["/out2/gain", "TfFF", "3.5"], "/out2/gain TfFF #T 3.500000 #F #F"),
                (["/name", "s", "abcd"], '/name s "abcd"'),
                (["/eq/1", "ifs", "-7", "0.25", "x y"], '/eq/1 ifs -7 0.250000 "x y"'),
                (["/blob", "b", "01020304"], "/blob b [4b 0x1 0x2 0x3 0x4]"),
                (["/flags", "TFI"], "/flags TFI #T #F Infinitum"),
            ]
            for args, _ in cases:
                r = cli("send", "--to", f"127.0.0.1:{port}", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
            lines = []
            deadline = time.time() + 5
            while len(lines) < len(cases) and time.time() < deadline:
                line = dump.stdout.readline()
                if line:
                    lines.append(line.strip())
            self.assertEqual(len(lines), len(cases), lines)
            for (args, want), line in zip(cases, lines):
                # oscdump prints "<timetag> <path> <types> <args>"
                self.assertEqual(line.split(" ", 1)[1], want)
        finally:
            dump.kill()
            dump.wait()

    def test_failures_and_usage(self):
        port = free_port()
        # Larger than a UDP datagram may be: refused by the stack, reported, exit 1.
        r = cli("send", "--to", f"127.0.0.1:{port}", "/big", "s", "x" * 66000)
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed", r.stderr)
        for args in (["send", "/x", "i", "1"],                                  # no --to
                     ["send", "--to", "127.0.0.1", "/x", "i", "1"],             # no port
                     ["send", "--to", "host:1", "/x", "i", "1"],                # not IPv4
                     ["send", "--to", f"127.0.0.1:{port}", "/x", "i", "one"],   # bad integer
                     ["send", "--to", f"127.0.0.1:{port}", "/x", "i"],          # missing argument
                     ["send", "--to", f"127.0.0.1:{port}", "/x", "q", "1"],     # unknown tag
                     ["listen"],                                                 # no --port
                     ["listen", "--port", "70000"],
                     ["listen", "--port", str(port), "--count", "0"]):
            r = cli(*args)
            self.assertEqual(r.returncode, 2, (args, r.stderr))


class OscsendToListen(unittest.TestCase):
    def test_listen_prints_what_oscsend_sends(self):
        port = free_port()
        listen = subprocess.Popen([CLI, "osc", "listen", "--port", str(port), "--count", "3", "--seconds", "10"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn("listening", listen.stderr.readline())
            for args in (["/out3/gain", "TfFF", "1.5"], ["/s", "si", 'a b"c', "7"], ["/n", "iT", "-3"]):
                subprocess.run(["oscsend", "127.0.0.1", str(port), *args], check=True)
            out, err = listen.communicate(timeout=10)
        finally:
            if listen.poll() is None:
                listen.kill()
        self.assertEqual(listen.returncode, 0, err)
        self.assertEqual(out.splitlines(), ["/out3/gain ,TfFF 1.5", '/s ,si "a b$"c" 7', "/n ,iT -3"])

    def test_listen_gives_up_after_its_seconds(self):
        port = free_port()
        t = time.time()
        r = cli("listen", "--port", str(port), "--count", "1", "--seconds", "0.5")
        self.assertEqual(r.returncode, 1)
        self.assertIn("0 of 1", r.stderr)
        self.assertLess(time.time() - t, 5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
