"""A unit's preset memory.

N stored presets (name and content), the live state the unit runs, the edit buffer (a working
copy of the preset chosen with "/presets/setStatus", written back by "/presets/edit/store"), the
preset last executed, the on-start choice and the live push/pop stack.

Content is generic: every message the unit does not know whose first argument is a Boolean is a
processing parameter, and that hidden first argument says where it goes (True: the live state,
False: the edit buffer). The unit keeps the latest arguments per address and answers
"/presets/get" with the same messages, so any device model can be driven without this module
knowing its blocks.
"""

MAX_PARAMS = 4096   # per preset; a unit's preset memory is finite
MAX_STACK = 8


def seed_content(index):
    """Factory content of stored preset `index` (0-based): distinct per preset."""
    return {"/test/value": ("f", [float(index + 1)])}


class PresetBank:
    def __init__(self, count, seed=seed_content):
        self.count = count
        self.names = ["Preset %d" % (i + 1) for i in range(count)]
        self.contents = [seed(i) for i in range(count)]
        self.edit = 0
        self.edit_buffer = dict(self.contents[0]) if count else {}
        self.executing = 0
        self.onstart = -1          # wire value: -2 last live state, -1/0 last executed, k preset k
        self.live = dict(self.contents[0]) if count else {}
        self.stack = []

    # Wire numbers are 1-based.
    def valid(self, wire_index):
        return 1 <= wire_index <= self.count

    def set_edit(self, wire_index):
        if not self.valid(wire_index):
            return False
        self.edit = wire_index - 1
        self.edit_buffer = dict(self.contents[self.edit])
        return True

    def store_edit(self):
        self.contents[self.edit] = dict(self.edit_buffer)

    def execute(self, wire_index):
        if not self.valid(wire_index):
            return False
        self.executing = wire_index - 1
        self.live = dict(self.contents[self.executing])
        return True

    def live_store(self, wire_index):
        if not self.valid(wire_index):
            return False
        self.contents[wire_index - 1] = dict(self.live)
        return True

    def push(self):
        self.stack.append(dict(self.live))
        del self.stack[:-MAX_STACK]

    def pop(self):
        if not self.stack:
            return False
        self.live = self.stack.pop()
        return True

    def rename(self, wire_index, name):
        if not self.valid(wire_index):
            return False
        self.names[wire_index - 1] = name
        return True

    def set_onstart(self, wire_value):
        if not -2 <= wire_value <= self.count:
            return False
        self.onstart = wire_value
        return True

    def apply(self, live, address, tags, args):
        """Stores a parameter; False when the preset memory is full."""
        target = self.live if live else self.edit_buffer
        if address not in target and len(target) >= MAX_PARAMS:
            return False
        target[address] = (tags, list(args))
        return True

    def content(self, live):
        return self.live if live else self.edit_buffer

    def boot(self):
        """What the unit runs after a start: the on-start preset, or the last executed one,
        or (-2) the live state it had."""
        self.stack.clear()
        if self.onstart >= 1:
            self.execute(self.onstart)
        elif self.onstart in (-1, 0) and self.count:
            self.execute(self.executing + 1)
        self.edit_buffer = dict(self.contents[self.edit]) if self.count else {}
