"""The unit: its identity and settings, and the handlers of the commands it understands.

Handlers receive the decoded arguments already checked against the command's signature and a
context (`ctx`) through which they answer the sender (`reply`), inform the registered listeners
(`notify`), record what they refused (`note`) and reach the connection tables of the transport.
"""

import struct
import time

from firmware import FirmwareReceiver, UpdateError
from osc_codec import Message, as_int
from presets import PresetBank
from processor import ProcessorPart

STORE_LOCK = 64          # lock flag bit: stored presets may not be overwritten
MEMORY_SIZE = 64 * 1024  # the area "/osc/write" and "/osc/read" reach
MAX_READ = 1024
MAX_PAUSE_MS = 1000


def ipv4_text(value):
    return ".".join(str(b) for b in struct.pack(">I", value & 0xFFFFFFFF))


def ipv4_value(text):
    return struct.unpack(">I", bytes(int(p) for p in text.split(".")))[0]


class NetPair:
    def __init__(self, ip=0, mask=0, gateway=0, enabled=True):
        self.ip, self.mask, self.gateway, self.enabled = ip, mask, gateway, enabled

    def text(self):
        return "%s|%s|%s|%d" % (ipv4_text(self.ip), ipv4_text(self.mask),
                                ipv4_text(self.gateway), 1 if self.enabled else 0)


class Unit:
    def __init__(self, name="UnitSim", serial="00-11-22-33-44-55", devtype=1,
                 dev_ver="1.9.51", app_ver="1.0.0", presets=14, firmware_out=None,
                 ip="127.0.0.1", access_code=0, lock_flags=0, sleep=time.sleep, model=None,
                 names_query=True, short_answers=0):
        self.name = name
        self.group = ""
        self.serial = serial
        self.devtype = devtype
        self.dev_ver = dev_ver
        self.app_ver = app_ver
        self.mem_state = 0
        self.options = 0
        self.access_code = access_code
        self.lock_flags = lock_flags
        self.timestamp = bytes(8)   # the time-stamp double as it lies in memory (little-endian)
        self.net = [NetPair(ipv4_value(ip), 0xFF000000 if ip.startswith("127.") else 0xFFFFFF00),
                    NetPair(enabled=False)]
        self.memory = bytearray(MEMORY_SIZE)
        # A device model (processor.py) owns the block parameters, channel names and meters;
        # without one, any Boolean-first message is a parameter.
        self.part = ProcessorPart(model, names_query) if model else None
        self.presets = PresetBank(presets, self.part.seed) if model else PresetBank(presets)
        self.short_answers = short_answers   # fault switch: answers to "/presets/get" left short
        self.firmware = FirmwareReceiver(firmware_out)
        self.sleep = sleep

    # -- identity ------------------------------------------------------------------------------

    def txt(self):
        """Discovery TXT pairs; "/osc/info" answers the same as "k=v;" text."""
        return [("hard_addr", self.serial), ("devtype", str(self.devtype)),
                ("dev_ver", self.dev_ver), ("app_ver", self.app_ver), ("name", self.name),
                ("mem_state", str(self.mem_state)), ("timestamp", self.timestamp.hex().upper()),
                ("flagsPassword", "%X" % self.lock_flags), ("ip0", self.net[0].text()),
                ("ip1", self.net[1].text())]

    def info_text(self):
        return "".join("%s=%s;" % kv for kv in self.txt())

    def boot(self):
        self.presets.boot()

    # -- dispatch ------------------------------------------------------------------------------

    def dispatch(self, msg, ctx):
        """Runs one message; False when the unit does not know it."""
        entry = COMMANDS.get(msg.address)
        if entry is None:
            if self.part is not None:
                return self.part.dispatch(self, msg, ctx)
            return self.content(msg, ctx)
        signature, handler = entry
        values = check_args(signature, msg)
        if values is None:
            ctx.note("bad-args", "expects ,%s" % signature.replace("n", "i"))
            return True
        handler(self, ctx, *values)
        return True

    def content(self, msg, ctx):
        if not msg.tags or msg.tags[0] not in "TF":
            ctx.note("unknown", "no handler")
            return False
        live = msg.tags[0] == "T"
        if not self.presets.apply(live, msg.address, msg.tags[1:], msg.args[1:]):
            ctx.note("refused", "preset memory full")
        elif live:
            ctx.notify(msg)
        return True

    # -- "/osc" commands -----------------------------------------------------------------------

    def on_fport(self, ctx, port):
        if not 1 <= port <= 65535:
            ctx.note("refused", "port out of range")
            return
        ctx.set_reply_port(port)

    def on_info(self, ctx):
        ctx.reply(Message("/osc/info", [self.info_text()], "s"))

    def on_add(self, ctx, port):
        if not 0 <= port <= 65535:
            ctx.note("refused", "port out of range")
            return
        ctx.add_listener(port)

    def on_del(self, ctx, port):
        if 0 <= port <= 65535:
            ctx.del_listener(port)

    def on_restart(self, ctx, graceful):
        ctx.request_restart(graceful != 0)

    def on_disconnect(self, ctx):
        ctx.disconnect()

    def on_update(self, ctx, status, count, ver_addr, data):
        try:
            if status == 1:
                if self.firmware.active:
                    ctx.event("firmware-aborted", **self.firmware.abort())
                done = self.firmware.begin(count, ver_addr)
                ctx.event("firmware-begin", area=ver_addr, total=count)
            elif status == 2:
                done = self.firmware.record(ver_addr, count, data)
            else:
                ctx.note("refused", "update status %d" % status)
                return
        except UpdateError as e:
            ctx.note("refused", str(e))
            return
        if done is not None:
            ctx.event("firmware-complete", **done)

    def on_set_info(self, ctx, name, group):
        self.name, self.group = name, group

    def on_set_net_info(self, ctx, index, ip, mask, gateway, enabled):
        if index not in (0, 1):
            ctx.note("refused", "no address pair %d" % index)
            return
        self.net[index] = NetPair(ip & 0xFFFFFFFF, mask & 0xFFFFFFFF, gateway & 0xFFFFFFFF,
                                  enabled != 0)

    def on_pass_set(self, ctx, code, flags):
        self.access_code, self.lock_flags = code, flags & 0xFFFFFFFF
        ctx.reply(self.pass_message())

    def on_pass_get(self, ctx):
        ctx.reply(self.pass_message())

    def pass_message(self):
        flags = self.lock_flags - (1 << 32) if self.lock_flags >= 1 << 31 else self.lock_flags
        return Message("/osc/passSet", [self.access_code, flags], "ii")

    def on_set_options(self, ctx, options):
        self.options = options
        ctx.notify(Message("/osc/setOptions", [options], "i"))

    def on_get_options(self, ctx):
        ctx.reply(Message("/osc/setOptions", [self.options], "i"))

    def on_set_time_stamp(self, ctx, low, high):
        self.timestamp = struct.pack("<II", low & 0xFFFFFFFF, high & 0xFFFFFFFF)

    def on_write(self, ctx, address, data):
        if not 0 <= address <= MEMORY_SIZE - len(data):
            ctx.note("refused", "write outside memory")
            return
        self.memory[address:address + len(data)] = data

    def on_read(self, ctx, address, size):
        if not (0 <= size <= MAX_READ and 0 <= address <= MEMORY_SIZE - size):
            ctx.note("refused", "read outside memory")
            return
        ctx.reply(Message("/osc/write", [address, bytes(self.memory[address:address + size])],
                          "ib"))

    def on_pause(self, ctx, ms):
        self.sleep(max(0, min(ms, MAX_PAUSE_MS)) / 1000.0)

    # -- "/presets" commands -------------------------------------------------------------------

    def store_locked(self, ctx):
        if self.lock_flags & STORE_LOCK:
            ctx.note("refused", "store locked")
            return True
        return False

    def on_get_status(self, ctx):
        ctx.reply(Message("/presets/setStatus", [self.presets.edit + 1], "i"))

    def on_set_status(self, ctx, preset):
        if not self.presets.set_edit(preset):
            ctx.note("refused", "no preset %d" % preset)
            return
        ctx.notify(Message("/presets/setStatus", [preset], "i"))

    def on_get(self, ctx, part, live):
        # The unit keeps no parts of its own: any Part answers the whole preset.
        flag = live != 0
        if self.part is not None:
            # One datagram, so a preset arrives whole or not at all.
            msgs = self.part.answer(self.presets.content(flag))
            if self.short_answers > 0 and msgs:
                self.short_answers -= 1
                ctx.event("short-answer", left_out=msgs[-1].address)
                msgs = msgs[:-1]
            ctx.reply_bundle(msgs)
            return
        for address, (tags, args) in self.presets.content(flag).items():
            ctx.reply(Message(address, [flag] + list(args), ("T" if flag else "F") + tags))

    def on_edit_store(self, ctx):
        if not self.store_locked(ctx):
            self.presets.store_edit()

    def on_get_names(self, ctx):
        for i, name in enumerate(self.presets.names):
            ctx.reply(Message("/presets/edit/setName", [i + 1, name], "is"))

    def on_set_name(self, ctx, preset, name):
        if not self.presets.rename(preset, name):
            ctx.note("refused", "no preset %d" % preset)
            return
        ctx.notify(Message("/presets/edit/setName", [preset, name], "is"))

    def executing_message(self):
        return Message("/presets/edit/exec", [self.presets.executing + 1], "i")

    def on_exec(self, ctx, preset):
        if not self.presets.execute(preset):
            ctx.note("refused", "no preset %d" % preset)
            return
        ctx.reply(self.executing_message())
        ctx.notify(self.executing_message())

    def on_exec_get(self, ctx):
        ctx.reply(self.executing_message())

    def on_live_store(self, ctx, preset):
        if self.store_locked(ctx):
            return
        if not self.presets.live_store(preset):
            ctx.note("refused", "no preset %d" % preset)

    def on_live_push(self, ctx):
        self.presets.push()

    def on_live_pop(self, ctx):
        if not self.presets.pop():
            ctx.note("refused", "nothing pushed")

    def on_onstart_set(self, ctx, value):
        if not self.presets.set_onstart(value):
            ctx.note("refused", "on-start %d out of range" % value)
            return
        ctx.notify(Message("/presets/onstart/set", [value], "i"))

    def on_onstart_get(self, ctx):
        ctx.reply(Message("/presets/onstart/set", [self.presets.onstart], "i"))


def check_args(signature, msg):
    """Arguments converted per signature letter (n: numeric or Boolean, as an integer;
    s: string; b: blob), or None when the message does not match the signature."""
    if len(msg.args) != len(signature):
        return None
    out = []
    for want, tag, value in zip(signature, msg.tags, msg.args):
        if want == "n" and tag in "ifTF":
            out.append(as_int(tag, value))
        elif want == "s" and tag in "sS":
            out.append(value)
        elif want == "b" and tag == "b":
            out.append(value)
        else:
            return None
    return out


COMMANDS = {
    "/osc/fport": ("n", Unit.on_fport),
    "/osc/info": ("", Unit.on_info),
    "/osc/add": ("n", Unit.on_add),
    "/osc/del": ("n", Unit.on_del),
    "/osc/restart": ("n", Unit.on_restart),
    "/osc/update": ("nnnb", Unit.on_update),
    "/osc/disconnect": ("", Unit.on_disconnect),
    "/osc/setInfo": ("ss", Unit.on_set_info),
    "/osc/setNetInfo": ("nnnnn", Unit.on_set_net_info),
    "/osc/passSet": ("nn", Unit.on_pass_set),
    "/osc/passGet": ("", Unit.on_pass_get),
    "/osc/setOptions": ("n", Unit.on_set_options),
    "/osc/getOptions": ("", Unit.on_get_options),
    "/osc/setTimeStamp": ("nn", Unit.on_set_time_stamp),
    "/osc/write": ("nb", Unit.on_write),
    "/osc/read": ("nn", Unit.on_read),
    "/osc/pause": ("n", Unit.on_pause),
    "/presets/getStatus": ("", Unit.on_get_status),
    "/presets/setStatus": ("n", Unit.on_set_status),
    "/presets/get": ("nn", Unit.on_get),
    "/presets/edit/store": ("", Unit.on_edit_store),
    "/presets/edit/getNames": ("", Unit.on_get_names),
    "/presets/edit/setName": ("ns", Unit.on_set_name),
    "/presets/edit/exec": ("n", Unit.on_exec),
    "/presets/edit/exec/get": ("", Unit.on_exec_get),
    "/presets/live/store": ("n", Unit.on_live_store),
    "/presets/live/push": ("", Unit.on_live_push),
    "/presets/live/pop": ("", Unit.on_live_pop),
    "/presets/onstart/set": ("n", Unit.on_onstart_set),
    "/presets/onstart/get": ("", Unit.on_onstart_get),
}

# Messages whose arguments carry the access code (first argument): never logged in clear.
SECRET_ARG0 = {"/osc/passSet"}
