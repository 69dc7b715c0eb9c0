#!/usr/bin/python3
"""A simulated unit on UDP: the unit side of the OSC device protocol.

    unitsim.py --port P [--bind 127.0.0.1] [--name NAME] [--serial AA-BB-CC-DD-EE-FF]
               [--presets N] [--firmware-out FILE] [--loss P --seed S] [--never-ack]
               [--drop-acks K] [--log FILE] [--reboot-seconds S]

Prints "listening on IP:PORT" once ready; stops cleanly on SIGTERM or SIGINT.
See README.md beside this file for what the unit does where the protocol leaves it open.
"""

import argparse
import json
import os
import random
import re
import select
import shlex
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from flow import FLOW, RENEGOTIATE, FlowHeader, FlowTable, should_run  # noqa: E402
from osc_codec import Bundle, Message, OSCDecodeError, decode, encode, messages_of  # noqa: E402
from processor import ArgError, dump_state, load_content  # noqa: E402
from simlog import SimLog, json_arg  # noqa: E402
from tarvo import TARVO  # noqa: E402
from unit import Unit  # noqa: E402

MODELS = {"tarvo": TARVO}

MAX_DATAGRAM = 65535
MAX_LISTENERS = 8
MAX_CONTROLLERS = 16


class Faults:
    """Fault switches: random loss both ways (deterministic for a seed), acknowledgements
    withheld for good or for the first K."""

    def __init__(self, loss=0.0, seed=0, never_ack=False, drop_acks=0):
        self.loss = loss
        self.rng = random.Random(seed)
        self.never_ack = never_ack
        self.acks_to_drop = drop_acks

    def lose(self):
        # One draw per datagram in each direction, so a seed replays the same pattern for
        # the same traffic.
        return self.loss > 0 and self.rng.random() < self.loss

    def withhold_ack(self):
        if self.never_ack:
            return "never-ack"
        if self.acks_to_drop > 0:
            self.acks_to_drop -= 1
            return "drop-acks"
        return None


class Context:
    """What a command handler may do for the datagram being processed."""

    def __init__(self, sim, source, msg):
        self.sim, self.source, self.msg = sim, source, msg

    @property
    def reply_to(self):
        return self.sim.reply_address(self.source)

    def reply(self, msg):
        self.sim.send(msg, self.reply_to, "reply")

    def reply_bundle(self, msgs):
        self.sim.send(Bundle(list(msgs)), self.reply_to, "reply")

    def notify(self, msg):
        for listener in list(self.sim.listeners):
            if listener != self.reply_to:
                self.sim.send(msg, listener, "notify")

    def note(self, result, reason):
        self.sim.log.event(result, addr=self.msg.address, peer="%s:%d" % self.source,
                           reason=reason)

    def event(self, _event, **fields):
        self.sim.log.event(_event, **fields)

    def set_reply_port(self, port):
        ports = self.sim.reply_ports
        ports.pop(self.source[0], None)
        if len(ports) >= MAX_CONTROLLERS:
            ports.pop(next(iter(ports)))  # forget the longest-known controller
        ports[self.source[0]] = port

    def listener_address(self, port):
        return (self.source[0], port) if port else self.reply_to

    def add_listener(self, port):
        address = self.listener_address(port)
        if address in self.sim.listeners:
            return
        if len(self.sim.listeners) >= MAX_LISTENERS:
            self.note("refused", "listener table full")
            return
        self.sim.listeners.append(address)
        self.event("listener-added", address="%s:%d" % address)

    def remove_listeners(self, gone):
        for address in [a for a in self.sim.listeners if gone(a)]:
            self.sim.listeners.remove(address)
            self.event("listener-removed", address="%s:%d" % address)

    def del_listener(self, port):
        address = self.listener_address(port)
        self.remove_listeners(lambda a: a == address)

    def disconnect(self):
        self.remove_listeners(lambda a: a[0] == self.source[0])

    def request_restart(self, graceful):
        self.sim.restart_requested = {"graceful": graceful}


class Simulator:
    def __init__(self, unit, sock, log, faults, reboot_seconds=1.0, clock=time.monotonic):
        self.unit = unit
        self.sock = sock
        self.log = log
        self.faults = faults
        self.reboot_seconds = reboot_seconds
        self.clock = clock
        self.flows = FlowTable(MAX_CONTROLLERS)
        self.reply_ports = {}          # controller IP -> port announced with "/osc/fport"
        self.listeners = []            # (ip, port) registered with "/osc/add"
        self.rebooting_until = None
        self.restart_requested = None

    # -- sending -------------------------------------------------------------------------------

    def reply_address(self, source):
        return (source[0], self.reply_ports.get(source[0], source[1]))

    def send(self, packet, address, kind, withheld=None):
        """Sends a message or a bundle of messages (one datagram, lost or kept whole)."""
        if withheld is None and self.faults.lose():
            withheld = "loss"
        msgs = list(messages_of(packet))
        data = encode(packet)
        extra = {"bundle": len(msgs), "bytes": len(data)} if isinstance(packet, Bundle) else {}
        if withheld:
            for msg in msgs:
                self.log.message("tx", address, msg, flow=kind, dropped=withheld, **extra)
            return
        # Recorded before it leaves, so whoever receives it finds it in the log already.
        for msg in msgs:
            self.log.message("tx", address, msg, flow=kind, **extra)
        try:
            self.sock.sendto(data, address)
        except OSError as e:
            self.log.event("send-error", peer="%s:%d" % address, addr=msgs[0].address
                           if msgs else "#bundle", error=str(e))

    def notify_all(self, msg):
        """A change the unit made itself: every listener hears of it."""
        for listener in list(self.listeners):
            self.send(msg, listener, "notify")

    def acknowledge(self, peer, source, reliable):
        withheld = self.faults.withhold_ack() if reliable else None
        self.send(peer.ack(), self.reply_address(source), "ack", withheld)

    # -- receiving -----------------------------------------------------------------------------

    def receive(self, data, source):
        if self.faults.lose():
            self.log.event("rx-dropped", peer="%s:%d" % source, size=len(data), dropped="loss")
            return
        if self.rebooting_until is not None:
            self.log.event("rx-dropped", peer="%s:%d" % source, size=len(data),
                           dropped="rebooting")
            return
        try:
            packet = decode(data)
        except OSCDecodeError as e:
            self.log.event("rx-dropped", peer="%s:%d" % source, size=len(data),
                           dropped="malformed", reason=str(e))
            return
        header = None
        first = packet.elements[0] if isinstance(packet, Bundle) and packet.elements else None
        if isinstance(first, Message) and first.address == FLOW:
            header = FlowHeader.parse(first)
            if header is None:
                # Run unnumbered, a resend of this bundle would run twice: refuse it whole.
                self.log.event("rx-dropped", peer="%s:%d" % source, size=len(data),
                               dropped="malformed", reason="flow header")
                return
        if header is not None:
            self.receive_reliable(packet, header, source)
        else:
            for msg in messages_of(packet):
                if msg.address == FLOW:
                    self.receive_flow(msg, source)
                else:
                    self.log.message("rx", source, msg, flow="plain")
                    self.execute(msg, source)
        self.after_datagram()

    def receive_reliable(self, bundle, header, source):
        peer = self.flows.peer(source[0])
        if header.renegotiate:
            peer.renegotiate(header)
            status = RENEGOTIATE
        else:
            status = peer.accept(header.packet)
        messages = list(messages_of(bundle))
        for msg in messages:
            self.log.message("rx", source, msg, packet=header.packet, flow=status)
        if status == RENEGOTIATE or should_run(status):
            for msg in messages[1:]:
                self.execute(msg, source)
        if header.answer:
            self.acknowledge(peer, source, reliable=status != RENEGOTIATE)

    def receive_flow(self, msg, source):
        header = FlowHeader.parse(msg)
        if header is None:
            self.log.message("rx", source, msg, flow="plain")
            self.log.event("bad-args", addr=FLOW, peer="%s:%d" % source,
                           reason="expects 4 numeric or Boolean arguments")
            return
        peer = self.flows.peer(source[0])
        if header.renegotiate:
            peer.renegotiate(header)
            self.log.message("rx", source, msg, flow=RENEGOTIATE)
        else:
            self.log.message("rx", source, msg, flow="plain")
        if header.answer:
            self.acknowledge(peer, source, reliable=False)

    def execute(self, msg, source):
        self.unit.dispatch(msg, Context(self, source, msg))

    # -- restart -------------------------------------------------------------------------------

    def after_datagram(self):
        # A restart takes effect once the whole datagram, acknowledgement included, is done.
        if self.restart_requested is None:
            return
        lost = self.unit.firmware.abort()
        if lost:
            self.log.event("firmware-aborted", **lost)
        self.log.event("reboot", seconds=self.reboot_seconds, **self.restart_requested)
        self.restart_requested = None
        self.rebooting_until = self.clock() + self.reboot_seconds

    def poll(self):
        if self.rebooting_until is not None and self.clock() >= self.rebooting_until:
            self.rebooting_until = None
            self.flows.reset()
            self.reply_ports.clear()
            self.listeners.clear()
            self.unit.boot()
            self.log.event("booted")

    def timeout(self):
        if self.rebooting_until is None:
            return 0.2
        return max(0.0, min(0.2, self.rebooting_until - self.clock()))


class Console:
    """Commands read from stdin, one per line; each answers one line on stdout ("ok",
    "error: ..." or, for `state`, the JSON dump)."""

    def __init__(self, sim):
        self.sim = sim
        self.pending = b""

    def feed(self, data):
        """Runs every complete line in `data`; returns the answer lines."""
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        return [self.run(line.decode("utf-8", "replace").strip()) for line in lines
                if line.strip()]

    def run(self, line):
        try:
            words = shlex.split(line)
        except ValueError as e:
            return "error: %s" % e
        command, args = words[0], words[1:]
        handler = getattr(self, "cmd_" + command, None)
        if handler is None:
            return "error: unknown command %s (state, panel, notify, levels, lock)" % command
        self.sim.log.event("console", command=command, args=args)
        try:
            return handler(args)
        except (ArgError, ValueError) as e:
            return "error: %s" % e
        except Exception as e:  # a fault in one command must not take the unit down
            self.sim.log.event("internal-error", error="%s: %s" % (type(e).__name__, e))
            return "error: internal: %s: %s" % (type(e).__name__, e)

    def part(self):
        if self.sim.unit.part is None:
            raise ArgError("the generic unit has no device model (see --model)")
        return self.sim.unit.part

    def cmd_state(self, args):
        unit = self.sim.unit
        if unit.part is not None:
            return json.dumps(dump_state(unit))
        bank = unit.presets

        def dump(content):
            return {a: {"tags": t, "args": [json_arg(v) for v in vals]}
                    for a, (t, vals) in content.items()}
        return json.dumps({
            "model": None, "names": list(bank.names),
            "presets": {str(k + 1): dump(c) for k, c in enumerate(bank.contents)},
            "executing": bank.executing + 1, "onstart": bank.onstart, "live": dump(bank.live),
            "edit": {"preset": bank.edit + 1, "params": dump(bank.edit_buffer)},
            "lock_flags": unit.lock_flags})

    def cmd_panel(self, args):
        if not args:
            raise ArgError("panel ADDRESS VALUE...")
        for msg in self.part().panel(self.sim.unit, args[0], args[1:]):
            self.sim.notify_all(msg)
        return "ok"

    def cmd_notify(self, args):
        if len(args) < 2 or not args[1].startswith(","):
            raise ArgError("notify ADDRESS ,TAGS VALUE...")
        address, tags, texts = args[0], args[1][1:], args[2:]
        values = []
        for tag in tags:
            if tag in "TF":
                values.append(tag == "T")
                continue
            if not texts:
                raise ArgError("fewer values than tags")
            text = texts.pop(0)
            if tag == "i":
                values.append(int(text, 0))
            elif tag == "f":
                values.append(float(text))
            elif tag == "s":
                values.append(text)
            else:
                raise ArgError("tag %s not offered (i f s T F)" % tag)
        if texts:
            raise ArgError("more values than tags")
        self.sim.notify_all(Message(address, values, tags))
        return "ok"

    def cmd_levels(self, args):
        self.part().set_levels(args)
        return "ok"

    def cmd_lock(self, args):
        if len(args) != 1:
            raise ArgError("lock FLAGS")
        flags = int(args[0], 0)
        if not 0 <= flags <= 0xFFFFFFFF:
            raise ArgError("flags are an unsigned 32-bit word")
        unit = self.sim.unit
        unit.lock_flags = flags
        self.sim.notify_all(unit.pass_message())
        return "ok"


# ---------------------------------------------------------------------------------------------


def serial_arg(text):
    if not re.fullmatch(r"[0-9A-Fa-f]{2}(-[0-9A-Fa-f]{2}){5}", text):
        raise argparse.ArgumentTypeError("expected six hex pairs joined by '-'")
    return text.upper()


def share_arg(text):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("expected a share from 0 to 1")
    return value


def non_negative(kind):
    def parse(text):
        value = kind(text)
        if value < 0:
            raise argparse.ArgumentTypeError("must not be negative")
        return value
    return parse


def ranged(lo, hi, base=10):
    def parse(text):
        value = int(text, base)
        if not lo <= value <= hi:
            raise argparse.ArgumentTypeError("expected %d to %d" % (lo, hi))
        return value
    return parse


def parse_args(argv):
    p = argparse.ArgumentParser(description="Simulated OSC unit on UDP.")
    p.add_argument("--port", type=int, required=True, help="UDP port (0: any free port)")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--name", default="UnitSim")
    p.add_argument("--serial", type=serial_arg, default="00-11-22-33-44-55")
    p.add_argument("--model", choices=sorted(MODELS), help="a device model (default: the "
                   "generic unit, whose parameters are any Boolean-first message)")
    p.add_argument("--content", help="JSON file seeding presets, names and live state "
                   "(needs --model)")
    p.add_argument("--no-ch-getnames", action="store_true",
                   help='do not answer "/ch/getNames" (a unit without that method)')
    p.add_argument("--short-answers", type=non_negative(int), default=0,
                   help='a model\'s first K answers to "/presets/get" lack their last message')
    p.add_argument("--devtype", type=ranged(0, 255), help="default: the model's, else 1")
    p.add_argument("--dev-ver", default="1.9.51", help="hardware.protocol.boot")
    p.add_argument("--app-ver", help="default: the model's, else 1.0.0")
    p.add_argument("--presets", type=non_negative(int), help="default: the model's, else 14")
    p.add_argument("--lock-flags", type=ranged(0, 0xFFFFFFFF, 0))
    p.add_argument("--firmware-out", help="file for each received image; {addr} is replaced "
                   "by the update's address value")
    p.add_argument("--loss", type=share_arg, default=0.0)
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--never-ack", action="store_true")
    p.add_argument("--drop-acks", type=non_negative(int), default=0)
    p.add_argument("--log")
    p.add_argument("--reboot-seconds", type=non_negative(float), default=1.0)
    p.add_argument("--print-txt", action="store_true", help="print the TXT pairs and exit")
    p.add_argument("--no-console", action="store_true", help="read no commands from stdin")
    args = p.parse_args(argv)
    if not 0 <= args.port <= 65535:
        p.error("--port out of range")
    model = MODELS.get(args.model)
    if args.content and model is None:
        p.error("--content needs --model")
    if args.devtype is None:
        args.devtype = model.devtype if model else 1
    if args.app_ver is None:
        args.app_ver = model.app_ver if model else "1.0.0"
    if args.presets is None:
        args.presets = model.presets if model else 14
    try:
        # The access code comes from the environment, not the command line, so that it does
        # not show in process listings.
        args.access_code = ranged(-(2 ** 31), 2 ** 31 - 1, 0)(
            os.environ.get("UNITSIM_ACCESS_CODE", "0"))
    except (ValueError, argparse.ArgumentTypeError):
        p.error("UNITSIM_ACCESS_CODE must be a 32-bit integer")
    return args


def make_unit(args, ip):
    """The unit the arguments describe; raises ArgError (or OSError) for a bad content file."""
    unit = Unit(name=args.name, serial=args.serial, devtype=args.devtype, dev_ver=args.dev_ver,
                app_ver=args.app_ver, presets=args.presets, firmware_out=args.firmware_out,
                ip=ip, access_code=args.access_code, lock_flags=args.lock_flags or 0,
                model=MODELS.get(args.model), names_query=not args.no_ch_getnames,
                short_answers=args.short_answers)
    if args.content:
        with open(args.content, encoding="utf-8") as f:
            try:
                data = json.load(f)
            except ValueError as e:
                raise ArgError("%s: %s" % (args.content, e))
        load_content(unit, data)
        if args.lock_flags is not None:
            unit.lock_flags = args.lock_flags
    return unit


def console_input():
    """stdin's descriptor when commands can be read from it: a pipe or file, or the terminal
    this process has in the foreground (reading one from the background would stop it)."""
    try:
        fd = sys.stdin.fileno()
    except (AttributeError, OSError, ValueError):
        return None
    if os.isatty(fd):
        try:
            if os.tcgetpgrp(fd) != os.getpgrp():
                return None
        except OSError:
            return None
    return fd


def read_console(fd):
    if os.isatty(fd):
        try:
            if os.tcgetpgrp(fd) != os.getpgrp():
                return b""   # moved to the background: stop reading the terminal
        except OSError:
            return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        if args.print_txt:
            print(json.dumps(dict(make_unit(args, args.bind).txt())))
            return 0
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((args.bind, args.port))
        ip, port = sock.getsockname()
        unit = make_unit(args, ip if ip != "0.0.0.0" else "127.0.0.1")
    except (ArgError, OSError) as e:
        print("unitsim: %s" % e, file=sys.stderr)
        return 2
    log = SimLog(args.log)
    sim = Simulator(unit, sock, log,
                    Faults(args.loss, args.seed, args.never_ack, args.drop_acks),
                    args.reboot_seconds)

    stopping = []

    def stop(signum, _frame):
        stopping.append(signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    console = Console(sim)
    inputs = [sock]
    stdin = None if args.no_console else console_input()
    if stdin is not None:
        inputs.append(stdin)

    log.event("listening", address="%s:%d" % (ip, port), name=unit.name, serial=unit.serial,
              presets=unit.presets.count, model=unit.part.model.name if unit.part else None)
    print("listening on %s:%d" % (ip, port), flush=True)
    try:
        while not stopping:
            ready, _, _ = select.select(inputs, [], [], sim.timeout())
            sim.poll()
            if stdin in ready and not stopping:
                data = read_console(stdin)
                if not data:
                    inputs.remove(stdin)   # closed: the unit runs on without a console
                    stdin = None
                try:
                    for answer in console.feed(data or b""):
                        print(answer, flush=True)
                except OSError as e:   # nobody reads the answers any more
                    log.event("console-closed", error=str(e))
                    if stdin in inputs:
                        inputs.remove(stdin)
                    stdin = None
            if sock in ready and not stopping:
                try:
                    data, source = sock.recvfrom(MAX_DATAGRAM)
                except OSError:
                    continue
                try:
                    sim.receive(data, source)
                except Exception as e:  # a fault in one handler must not take the unit down
                    log.event("internal-error", error="%s: %s" % (type(e).__name__, e))
                    print("unitsim: %s: %s" % (type(e).__name__, e), file=sys.stderr)
    finally:
        log.event("stopped", signal=stopping[0] if stopping else None)
        log.close()
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
