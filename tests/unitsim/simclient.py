"""A small controller for driving the simulated unit from tests: starts the simulator, speaks
plain OSC to it and sends reliable bundles the way the program does (stop-and-wait, the same
packet number resent until acknowledged)."""

import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIM_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "unitsim")
SIM = os.path.join(SIM_DIR, "unitsim.py")
sys.path.insert(0, SIM_DIR)

from osc_codec import Bundle, Message, decode, encode, messages_of  # noqa: E402

FLOW = "/osc/flow"


class SimProcess:
    def __init__(self, tmpdir, *args, env=None):
        self.log_path = os.path.join(tmpdir, "unit.jsonl")
        cmd = [sys.executable, SIM, "--port", "0", "--log", self.log_path] + list(args)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening on "):
            self.proc.kill()
            raise RuntimeError("simulator did not start: %r %s" % (line, self.proc.stderr.read()))
        host, port = line[len("listening on "):].rsplit(":", 1)
        self.address = (host, int(port))

    def command(self, line):
        """Runs one console command; returns its answer line."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise AssertionError("the simulator ended: %s" % self.proc.stderr.read())
        return answer.rstrip("\n")

    def state(self):
        return json.loads(self.command("state"))

    def stop(self, sig=None):
        if self.proc.poll() is None:
            if sig is None:
                self.proc.terminate()
            else:
                self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                try:
                    stream.close()
                except OSError:
                    pass

    def log(self):
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


class Client:
    def __init__(self, unit_address):
        self.unit = unit_address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.tx_packet = 0
        self.received = []  # every decoded message that is not a flow acknowledgement

    def close(self):
        self.sock.close()

    def send(self, packet, pad_blobs=False):
        self.send_raw(encode(packet, pad_blobs))

    def send_raw(self, data):
        self.sock.sendto(data, self.unit)

    def recv(self, timeout):
        """The next datagram's messages, or None after `timeout` seconds of silence."""
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65535)
        except socket.timeout:
            return None
        return list(messages_of(decode(data)))

    def collect(self, quiet=0.15, limit=5.0):
        """Non-acknowledgement messages received until the unit is quiet for `quiet` s."""
        out = []
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            msgs = self.recv(quiet)
            if msgs is None:
                break
            out.extend(m for m in msgs if m.address != FLOW)
        self.received.extend(out)
        return out

    def sync(self, timeout=10.0):
        """Messages received until the unit has dealt with everything sent before: "/osc/info"
        always gets an answer and the unit works through its input in order."""
        self.send(Message("/osc/info"))
        return self._until_info(timeout)[0]

    def info_text(self, timeout=10.0):
        self.send(Message("/osc/info"))
        return self._until_info(timeout)[1]

    def _until_info(self, timeout):
        out = []
        deadline = time.monotonic() + timeout
        while True:
            msgs = self.recv(max(0.0, deadline - time.monotonic()))
            if msgs is None:
                raise AssertionError("the unit did not answer /osc/info")
            for m in msgs:
                if m.address == "/osc/info":
                    self.received.extend(out)
                    return out, m.args[0]
                if m.address != FLOW:
                    out.append(m)

    def request(self, address, args=(), tags=None):
        """Sends one message; returns what the unit answered to it (and anything before)."""
        self.send(Message(address, list(args), tags))
        return self.sync()

    def wait_ack(self, packet, timeout):
        """True when an acknowledgement expecting more than `packet` arrives in time."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            msgs = self.recv(left)
            if msgs is None:
                return False
            for m in msgs:
                if m.address == FLOW and len(m.args) == 4 and m.args[1] > packet:
                    return True
                if m.address != FLOW:
                    self.received.append(m)

    def renegotiate(self, tries=6, timeout=0.5):
        for _ in range(tries):
            self.send(Message(FLOW, [0, 0, True, True], "iiTT"))
            if self.wait_ack(-1, timeout):
                self.tx_packet = 1
                return True
        self.tx_packet = 1
        return False

    def send_reliable(self, messages, pad_blobs=False, timeout=0.3, tries=30):
        """Sends one numbered bundle until acknowledged; returns the transmissions made, or
        raises when the unit never acknowledges."""
        packet = self.tx_packet
        self.tx_packet += 1
        bundle = Bundle([Message(FLOW, [packet, 0, False, True], "iiFT")] + list(messages))
        for attempt in range(1, tries + 1):
            self.send(bundle, pad_blobs)
            if self.wait_ack(packet, timeout):
                return attempt
        raise AssertionError("packet %d not acknowledged after %d tries" % (packet, tries))


def rx_records(log, address=None):
    return [r for r in log if r.get("dir") == "rx" and (address is None or r["addr"] == address)]


def events(log, name):
    return [r for r in log if r.get("dir") == "event" and r.get("event") == name]
