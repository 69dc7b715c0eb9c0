"""Processor units described as data: the block parameters a preset holds, the messages that set
them, channel names, meters and lock bits. A model (tarvo.py) is a `ProcessorModel` table plus a
few hooks; `ProcessorPart` runs one for a unit.

A preset's content is a dict: canonical address ("/out3/eq/5") -> (wire tags, values) in the
form the unit answers with (no live flag), kept in the model's whole-preset order, so the generic
preset memory (presets.py) copies, stores, pushes and pops it like any other content.
"""

import math
import re
import struct
from dataclasses import dataclass, field

from osc_codec import Message, as_bool, as_float, as_int

BOOL_SLOTS = "TF"      # in a table's tags, T and F both mean "a Boolean"
NUMERIC = "ifTF"


FLT_MAX = 3.4028234663852886e38


def f32(value):
    """The value as a single-precision float holds it (what travels on the wire); finite
    values beyond its range saturate."""
    if math.isfinite(value):
        value = max(-FLT_MAX, min(FLT_MAX, value))
    return struct.unpack(">f", struct.pack(">f", value))[0]


def wire_tags(tags, values):
    return "".join(("T" if v else "F") if t in BOOL_SLOTS else t for t, v in zip(tags, values))


class ArgError(ValueError):
    """Arguments that do not fit a parameter: the message is refused whole. `kind` is the
    log event: "bad-args" for the wrong shape, "refused" for values the unit will not keep."""

    def __init__(self, text, kind="bad-args"):
        super().__init__(text)
        self.kind = kind


def convert(tags, got_tags, args):
    """Received arguments as the values of a parameter with table tags `tags`. Numbers and
    Booleans convert among themselves as the program's dispatch allows; anything non-finite is
    refused (a unit keeps no NaN)."""
    if len(got_tags) != len(tags):
        raise ArgError("expects ,%s" % tags)
    out = []
    for want, tag, value in zip(tags, got_tags, args):
        if tag not in NUMERIC:
            raise ArgError("expects ,%s" % tags)
        if tag == "f" and not math.isfinite(value):
            raise ArgError("non-finite value", "refused")
        if want in BOOL_SLOTS:
            out.append(as_bool(tag, value))
        elif want == "i":
            out.append(as_int(tag, value))
        else:
            out.append(as_float(tag, value))
    return out


def parse_text_args(tags, texts):
    """Values typed on the sim's stdin for a parameter with table tags `tags`."""
    if len(texts) != len(tags):
        raise ArgError("expects %d values (%s)" % (len(tags), tags))
    out = []
    for want, text in zip(tags, texts):
        if want in BOOL_SLOTS:
            low = text.lower()
            if low not in ("t", "f", "true", "false", "1", "0"):
                raise ArgError("not a Boolean: %s" % text)
            out.append(low in ("t", "true", "1"))
        elif want == "i":
            out.append(int(text, 0))
        else:
            value = float(text)
            if not math.isfinite(value):
                raise ArgError("non-finite value")
            out.append(f32(value))
    return out


def json_values(tags, values, where):
    """Values from a content file, checked against the table tags."""
    if not isinstance(values, list) or len(values) != len(tags):
        raise ArgError("%s: expects a list of %d values (%s)" % (where, len(tags), tags))
    out = []
    for want, value in zip(tags, values):
        if want in BOOL_SLOTS:
            if not isinstance(value, bool):
                raise ArgError("%s: %r is not a Boolean" % (where, value))
            out.append(value)
        elif want == "i":
            if isinstance(value, bool) or not isinstance(value, int) \
                    or not -2 ** 31 <= value < 2 ** 31:
                raise ArgError("%s: %r is not a 32-bit integer" % (where, value))
            out.append(value)
        else:
            if isinstance(value, bool) or not isinstance(value, (int, float)) \
                    or not math.isfinite(value) or abs(value) > FLT_MAX:
                raise ArgError("%s: %r is not a finite number" % (where, value))
            out.append(f32(float(value)))
    return out


def pattern_regex(pattern):
    pieces = pattern.split("{}")
    return re.compile("^" + r"(-?[0-9]+)".join(re.escape(p) for p in pieces) + "$")


@dataclass
class Index:
    """One numbered wildcard of an address: its name (for refusals) and the wire numbers it
    takes."""
    name: str
    numbers: tuple


@dataclass
class Param:
    """A family of stored parameters: one per combination of its indices. The controller sends
    it with the live flag first ("T" + tags); the unit answers and notifies without it."""
    block: str          # block name, "%d" filled with the first index
    pattern: str        # address with "{}" per index
    indices: tuple      # Index per "{}"
    tags: str           # answered form; T or F stand for any Boolean
    default: object     # callable(*numbers) -> values
    lock: int = 0       # lock-flag bit that freezes it

    def __post_init__(self):
        self.regex = pattern_regex(self.pattern)

    def addresses(self):
        def walk(prefix, rest):
            if not rest:
                yield prefix
                return
            for n in rest[0].numbers:
                yield from walk(prefix + (n,), rest[1:])
        for numbers in walk((), tuple(self.indices)):
            yield self.pattern.format(*numbers), numbers


@dataclass
class Form:
    """Another message that changes stored parameters: a gain's value or mute alone, an
    increment, an equalizer reset. `apply(content, numbers, values)` changes the content and
    returns the addresses it changed. Unflagged forms act on the live state."""
    pattern: str
    indices: tuple
    tags: str
    apply: object
    lock: int = 0
    flagged: bool = False
    echo: bool = False   # listeners get this message itself, else the changed parameters

    def __post_init__(self):
        self.regex = pattern_regex(self.pattern)


def gain_forms(param):
    """The forms a gain-like parameter (value dB, mute, invert) also takes, none with the live
    flag: value alone and mute alone (told to listeners as they came), mute with fade (1 or 0)
    and an increment in dB (told as the whole gain)."""
    def change(kind):
        def apply(content, numbers, values):
            address = param.pattern.format(*numbers)
            current = list(content[address][1])
            if kind == "value":
                current[0] = values[0]
            elif kind == "mute":
                current[1] = values[0]
            elif kind == "fade":
                current[1] = values[0] != 0
            else:
                current[0] = f32(current[0] + values[0])
            content[address] = (wire_tags(param.tags, current), current)
            return [address]
        return apply
    base = param.pattern
    return [Form(base + "/value", param.indices, "f", change("value"), param.lock, echo=True),
            Form(base + "/mute", param.indices, "T", change("mute"), param.lock, echo=True),
            Form(base + "/fade", param.indices, "f", change("fade"), param.lock),
            Form(base + "/inc", param.indices, "f", change("inc"), param.lock)]


@dataclass
class Meters:
    request: str        # the controller asks with this (no arguments)
    answer: str         # the unit answers: N levels (dB) and the mute mask
    count: int
    floor: float = -100.0


@dataclass
class ProcessorModel:
    name: str
    devtype: int
    presets: int
    app_ver: str
    inputs: int
    outputs: int
    params: list                     # whole-preset order
    forms: list = field(default_factory=list)
    locks: dict = field(default_factory=dict)   # bit -> text
    meters: Meters = None


def match(pattern_owner, address):
    """Wire numbers of `address` against a Param or Form, or None when it does not match."""
    m = pattern_owner.regex.match(address)
    if m is None:
        return None
    return tuple(int(g) for g in m.groups())


def out_of_range(indices, numbers):
    for index, n in zip(indices, numbers):
        if n not in index.numbers:
            return "no %s %d" % (index.name, n)
    return None


class ProcessorPart:
    """The model-specific side of a unit: block parameters, channel names, meters."""

    def __init__(self, model, names_query=True):
        self.model = model
        self.names_query = names_query
        self.input_names = ["Input %d" % (k + 1) for k in range(model.inputs)]
        self.output_names = ["Output %d" % (k + 1) for k in range(model.outputs)]
        n = model.meters.count if model.meters else 0
        self.levels = [model.meters.floor if model.meters else 0.0] * n
        self.mutes = 0
        self._defaults = {}
        for param in model.params:
            for address, numbers in param.addresses():
                values = list(param.default(*numbers))
                self._defaults[address] = (wire_tags(param.tags, values), values)

    # -- content -------------------------------------------------------------------------------

    def defaults(self):
        return {a: (t, list(v)) for a, (t, v) in self._defaults.items()}

    def seed(self, _index):
        return self.defaults()

    def resolve(self, address):
        """(Param or Form, wire numbers) for an address, or (None, None)."""
        for param in self.model.params:
            numbers = match(param, address)
            if numbers is not None:
                return param, numbers
        for form in self.model.forms:
            numbers = match(form, address)
            if numbers is not None:
                return form, numbers
        return None, None

    @staticmethod
    def store(content, param, numbers, values):
        address = param.pattern.format(*numbers)
        content[address] = (wire_tags(param.tags, values), list(values))
        return address

    def answer(self, content):
        return [Message(address, list(values), tags) for address, (tags, values) in content.items()]

    @staticmethod
    def form_message(form, numbers, values):
        return Message(form.pattern.format(*numbers), list(values), wire_tags(form.tags, values))

    def message_for(self, content, address):
        tags, values = content[address]
        return Message(address, list(values), tags)

    def lock_reason(self, unit, bit):
        if bit and unit.lock_flags & bit:
            return "locked: %s" % self.model.locks.get(bit, hex(bit))
        return None

    # -- messages from controllers -------------------------------------------------------------

    def dispatch(self, unit, msg, ctx):
        """Runs one message meant for the model; False when it is not the model's."""
        model = self.model
        if model.meters and msg.address == model.meters.request:
            return self.on_get_levels(ctx, msg)
        if model.meters and msg.address == model.meters.answer:
            return self.on_set_levels(ctx, msg)
        if msg.address == "/ch/getNames":
            return self.on_get_names(ctx, msg)
        named = self.channel(msg.address)
        if named:
            return self.on_set_name(ctx, msg, *named)
        target, numbers = self.resolve(msg.address)
        if target is None:
            ctx.note("unknown", "not a %s parameter" % model.name)
            return False
        reason = out_of_range(target.indices, numbers)
        if reason:
            ctx.note("refused", reason)
            return True
        flagged = isinstance(target, Param) or target.flagged
        tags, args = msg.tags, msg.args
        live = True
        if flagged:
            if not tags or tags[0] not in BOOL_SLOTS:
                ctx.note("bad-args", "expects ,T%s (live flag first)" % target.tags)
                return True
            live, tags, args = tags[0] == "T", tags[1:], args[1:]
        try:
            values = convert(target.tags, tags, args)
        except ArgError as e:
            ctx.note(e.kind, str(e))
            return True
        reason = self.lock_reason(unit, target.lock)
        if reason:
            ctx.note("refused", reason)
            return True
        content = unit.presets.content(live)
        if isinstance(target, Param):
            changed = [self.store(content, target, numbers, values)]
            echo = None
        else:
            changed = target.apply(content, numbers, values)
            echo = self.form_message(target, numbers, values) if target.echo else None
        if live:
            if echo is not None:
                ctx.notify(echo)
            else:
                for address in changed:
                    ctx.notify(self.message_for(content, address))
        return True

    def on_get_levels(self, ctx, msg):
        if msg.args:
            ctx.note("bad-args", "expects no arguments")
            return True
        ctx.reply(self.levels_message())
        return True

    def levels_message(self):
        meters = self.model.meters
        mask = self.mutes - (1 << 32) if self.mutes >= 1 << 31 else self.mutes
        return Message(meters.answer, list(self.levels) + [mask], "f" * meters.count + "i")

    def on_set_levels(self, ctx, msg):
        # A controller sets the hardware mutes; the levels it sends are meter readings the
        # unit measures itself, so they are not taken.
        try:
            values = convert("f" * self.model.meters.count + "i", msg.tags, msg.args)
        except ArgError as e:
            ctx.note(e.kind, str(e))
            return True
        self.mutes = values[-1] & ((1 << self.model.meters.count) - 1)
        return True

    def channel(self, address):
        """("in" or "out", that direction's names, wire number) of a "/inK/setName" or
        "/outK/setName" address, else None."""
        m = re.match(r"^/(in|out)(-?[0-9]+)/setName$", address)
        if m is None:
            return None
        names = self.input_names if m.group(1) == "in" else self.output_names
        return m.group(1), names, int(m.group(2))

    def on_get_names(self, ctx, msg):
        if not self.names_query:
            ctx.note("unknown", "not a %s command" % self.model.name)
            return False
        for k, name in enumerate(self.input_names):
            ctx.reply(Message("/in%d/setName" % (k + 1), [name], "s"))
        for k, name in enumerate(self.output_names):
            ctx.reply(Message("/out%d/setName" % (k + 1), [name], "s"))
        return True

    def on_set_name(self, ctx, msg, prefix, names, number):
        if msg.tags not in ("s", "S"):
            ctx.note("bad-args", "expects ,s")
            return True
        if not 1 <= number <= len(names):
            ctx.note("refused", "no %sput %d" % (prefix, number))
            return True
        names[number - 1] = msg.args[0]
        ctx.notify(Message(msg.address, [msg.args[0]], "s"))
        return True

    # -- the front panel (stdin) ---------------------------------------------------------------

    def panel(self, unit, address, texts):
        """A change made on the unit itself, applied to the live state; returns the messages
        every listener is told. Raises ArgError when the change does not fit the model."""
        named = self.channel(address)
        if named:
            prefix, names, number = named
            if not 1 <= number <= len(names) or len(texts) != 1:
                raise ArgError("expects one name for %sput 1 to %d" % (prefix, len(names)))
            names[number - 1] = texts[0]
            return [Message("/%s%d/setName" % (prefix, number), [texts[0]], "s")]
        target, numbers = self.resolve(address)
        if target is None:
            raise ArgError("not a %s parameter: %s" % (self.model.name, address))
        reason = out_of_range(target.indices, numbers)
        if reason:
            raise ArgError(reason)
        values = parse_text_args(target.tags, texts)
        content = unit.presets.live
        if isinstance(target, Param):
            return [self.message_for(content, self.store(content, target, numbers, values))]
        changed = target.apply(content, numbers, values)
        if target.echo:
            return [self.form_message(target, numbers, values)]
        return [self.message_for(content, a) for a in changed]

    def set_levels(self, texts):
        count = self.model.meters.count if self.model.meters else 0
        if not count:
            raise ArgError("%s has no meters" % self.model.name)
        if len(texts) != count + 1:
            raise ArgError("expects %d levels and a mute mask" % count)
        levels = parse_text_args("f" * count, texts[:count])
        mask = int(texts[count], 0)
        if not 0 <= mask < 1 << count:
            raise ArgError("mute mask outside %d bits" % count)
        self.levels, self.mutes = levels, mask

    # -- content files and state dumps ---------------------------------------------------------

    def content_values(self, data, where):
        """A {address: values} object from a file as a partial content dict."""
        if not isinstance(data, dict):
            raise ArgError("%s: expects an object of address: values" % where)
        out = {}
        for address, values in data.items():
            param, numbers = self.resolve(address)
            if not isinstance(param, Param) or out_of_range(param.indices, numbers):
                raise ArgError("%s: not a %s parameter: %s" % (where, self.model.name, address))
            checked = json_values(param.tags, values, "%s %s" % (where, address))
            out[param.pattern.format(*numbers)] = (wire_tags(param.tags, checked), checked)
        return out

    def dump_content(self, content):
        return {address: list(values) for address, (_tags, values) in content.items()}


# -- the whole unit as JSON: content files (--content) and `state` dumps ----------------------


def load_content(unit, data):
    """Seeds a unit from a content object (the `state` dump's form; every key optional).
    Raises ArgError naming what does not fit."""
    part, bank = unit.part, unit.presets
    if not isinstance(data, dict):
        raise ArgError("content: expects a JSON object")
    known = {"model", "names", "channels", "presets", "live", "edit", "executing", "onstart",
             "levels", "mutes", "lock_flags"}
    unknown = sorted(set(data) - known)
    if unknown:
        raise ArgError("content: unknown keys %s" % ", ".join(unknown))
    if data.get("model", part.model.name) != part.model.name:
        raise ArgError("content: made for %s, not %s" % (data["model"], part.model.name))

    def preset_number(key, where, low=1):
        if isinstance(key, bool) or not isinstance(key, int) or not low <= key <= bank.count:
            raise ArgError("%s: no preset %r" % (where, key))
        return key

    names = data.get("names", [])
    if not isinstance(names, list) or len(names) > bank.count \
            or not all(isinstance(n, str) for n in names):
        raise ArgError("names: expects at most %d texts" % bank.count)
    bank.names[:len(names)] = names

    channels = data.get("channels", {})
    if not isinstance(channels, dict) or set(channels) - {"inputs", "outputs"}:
        raise ArgError("channels: expects an object with inputs and outputs")
    for key, target in (("inputs", part.input_names), ("outputs", part.output_names)):
        given = channels.get(key, [])
        if not isinstance(given, list) or len(given) > len(target) \
                or not all(isinstance(n, str) for n in given):
            raise ArgError("channels.%s: expects at most %d texts" % (key, len(target)))
        target[:len(given)] = given

    presets = data.get("presets", {})
    if not isinstance(presets, dict):
        raise ArgError("presets: expects an object keyed by preset number or *")
    everywhere = part.content_values(presets.get("*", {}), "presets.*")
    for k in range(bank.count):
        bank.contents[k].update({a: (t, list(v)) for a, (t, v) in everywhere.items()})
    for key, values in presets.items():
        if key == "*":
            continue
        if not key.isdigit():
            raise ArgError("presets: no preset %r" % key)
        k = preset_number(int(key), "presets")
        bank.contents[k - 1].update(part.content_values(values, "presets.%s" % key))

    bank.executing = preset_number(data.get("executing", 1), "executing") - 1
    bank.live = {a: (t, list(v)) for a, (t, v) in bank.contents[bank.executing].items()}
    bank.live.update(part.content_values(data.get("live", {}), "live"))
    edit = data.get("edit", {})
    if not isinstance(edit, dict) or set(edit) - {"preset", "params"}:
        raise ArgError("edit: expects an object with preset and params")
    bank.edit = preset_number(edit.get("preset", 1), "edit.preset") - 1
    bank.edit_buffer = {a: (t, list(v)) for a, (t, v) in bank.contents[bank.edit].items()}
    bank.edit_buffer.update(part.content_values(edit.get("params", {}), "edit.params"))
    onstart = data.get("onstart", bank.onstart)
    if isinstance(onstart, bool) or not isinstance(onstart, int) or not bank.set_onstart(onstart):
        raise ArgError("onstart: expects -2 to %d" % bank.count)

    if "levels" in data:
        count = part.model.meters.count if part.model.meters else 0
        part.levels = json_values("f" * count, data["levels"], "levels")
    mutes = data.get("mutes", part.mutes)
    count = part.model.meters.count if part.model.meters else 0
    if isinstance(mutes, bool) or not isinstance(mutes, int) or not 0 <= mutes < 1 << count:
        raise ArgError("mutes: expects a mask of %d bits" % count)
    part.mutes = mutes
    flags = data.get("lock_flags", unit.lock_flags)
    if isinstance(flags, bool) or not isinstance(flags, int) or not 0 <= flags <= 0xFFFFFFFF:
        raise ArgError("lock_flags: expects an unsigned 32-bit word")
    unit.lock_flags = flags


def dump_state(unit):
    part, bank = unit.part, unit.presets
    return {
        "model": part.model.name,
        "names": list(bank.names),
        "channels": {"inputs": list(part.input_names), "outputs": list(part.output_names)},
        "presets": {str(k + 1): part.dump_content(c) for k, c in enumerate(bank.contents)},
        "executing": bank.executing + 1,
        "onstart": bank.onstart,
        "live": part.dump_content(bank.live),
        "edit": {"preset": bank.edit + 1, "params": part.dump_content(bank.edit_buffer)},
        "levels": list(part.levels),
        "mutes": part.mutes,
        "lock_flags": unit.lock_flags,
    }
