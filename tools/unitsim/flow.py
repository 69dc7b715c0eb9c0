"""The unit side of the "/osc/flow" reliability layer.

The controller numbers its reliable bundles and heads each with
"/osc/flow" (packet, expected, renegotiate=F, answer-required=T); it resends the same bundle,
same number, until the unit acknowledges with "/osc/flow" (own packet, next expected, F, F).
The unit keeps, per controller, the number it expects next:

- packet == expected: a new bundle; execute it, expect packet + 1;
- packet <  expected: a resend whose acknowledgement was lost; acknowledge, do not execute;
- packet >  expected: bundles were abandoned by the controller (it gives up after 5 tries and
  carries on numbering); take the new number and execute, otherwise the controller could never
  get through again without renegotiating;
- not negotiated yet (fresh start or after a reboot): take the number as well.

A renegotiation, "/osc/flow" (packet, expected, T, ...) sent plainly, resets the numbers to those
it carries: the unit then expects packet + 1 (the renegotiation itself used the number) and its
own counter becomes expected. Its answer is an acknowledgement like any other.
"""

from osc_codec import Message, as_bool, as_int

FLOW = "/osc/flow"

EXECUTED = "executed"
DUPLICATE = "duplicate"
RESYNC = "resync"
RENEGOTIATE = "renegotiate"


class FlowHeader:
    """The four arguments of a "/osc/flow" message, or None when the message is not one."""

    __slots__ = ("packet", "expected", "renegotiate", "answer")

    def __init__(self, packet, expected, renegotiate, answer):
        self.packet = packet
        self.expected = expected
        self.renegotiate = renegotiate
        self.answer = answer

    @classmethod
    def parse(cls, msg):
        # Exactly four arguments of the numeric/Boolean family, as the controller's own
        # dispatcher requires of the answer.
        if msg.address != FLOW or len(msg.args) != 4:
            return None
        if any(t not in "ifTF" for t in msg.tags):
            return None
        a = list(zip(msg.tags, msg.args))
        return cls(as_int(*a[0]), as_int(*a[1]), as_bool(*a[2]), as_bool(*a[3]))


class FlowPeer:
    """Packet numbering shared with one controller."""

    def __init__(self):
        self.expected = None  # next packet number expected from the controller
        self.tx = 0           # the unit's own packet number, reported in acknowledgements

    def renegotiate(self, header):
        self.expected = header.packet + 1
        self.tx = header.expected

    def accept(self, packet):
        """Classifies a numbered bundle and advances the numbering; True when it must run."""
        if self.expected is None or packet > self.expected:
            self.expected = packet + 1
            return RESYNC
        if packet == self.expected:
            self.expected = packet + 1
            return EXECUTED
        return DUPLICATE

    def ack(self):
        return Message(FLOW, [self.tx, self.expected if self.expected is not None else 0,
                              False, False], "iiFF")


def should_run(status):
    return status in (EXECUTED, RESYNC)


class FlowTable:
    """Flow state per controller address, bounded like a unit's small peer table."""

    def __init__(self, limit=16):
        self.limit = limit
        self.peers = {}

    def peer(self, key):
        state = self.peers.get(key)
        if state is None:
            if len(self.peers) >= self.limit:
                self.peers.pop(next(iter(self.peers)))  # forget the oldest controller
            state = self.peers[key] = FlowPeer()
        return state

    def reset(self):
        self.peers.clear()
