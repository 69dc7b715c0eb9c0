"""Firmware reception over "/osc/update" (Status, NumBytes, Ver_Addr, Data).

Status 1 begins a transfer of NumBytes firmware bytes for the area named by Ver_Addr (the
address value of the update file) with an empty blob. Each Status 2 message carries one record
of the update file: Ver_Addr is the record's 32-bit address (sent as a signed integer, so read
back as unsigned), NumBytes its length n, and the blob the record data padded to 16 bytes; the
first n bytes are written at the address. When NumBytes bytes have arrived the image is complete
and is written out as one flat file from its lowest to its highest address, gaps as erased flash
(0xFF).
"""

import os
import zlib

MAX_IMAGE = 16 * 1024 * 1024
ERASED = 0xFF


class UpdateError(ValueError):
    pass


class FirmwareReceiver:
    def __init__(self, out_path=None):
        self.out_path = out_path
        self.area = None        # Ver_Addr of the transfer in progress
        self.total = 0
        self.received = 0
        self.records = {}       # address -> bytes
        self.lo = self.hi = None  # span of the image so far
        self.completed = []     # descriptions of finished images

    @property
    def active(self):
        return self.area is not None

    def begin(self, total, area):
        if not 0 <= total <= MAX_IMAGE:
            raise UpdateError("image size %d refused" % total)
        self.area = area
        self.total = total
        self.received = 0
        self.records = {}
        self.lo = self.hi = None
        if total == 0:
            return self._finish()
        return None

    def record(self, address, count, blob):
        if not self.active:
            raise UpdateError("record without a transfer")
        address &= 0xFFFFFFFF
        if not 0 <= count <= len(blob):
            raise UpdateError("record length %d with %d data bytes" % (count, len(blob)))
        if self.received + count > self.total:
            raise UpdateError("record exceeds the announced %d bytes" % self.total)
        lo = address if self.lo is None else min(self.lo, address)
        hi = address + count if self.hi is None else max(self.hi, address + count)
        if hi - lo > MAX_IMAGE:
            raise UpdateError("image spans more than %d bytes" % MAX_IMAGE)
        old = self.records.get(address)
        self.received += count - (len(old) if old is not None else 0)
        self.records[address] = bytes(blob[:count])
        self.lo, self.hi = lo, hi
        if self.received >= self.total:
            return self._finish()
        return None

    def abort(self):
        """A restart in the middle of a transfer discards it; returns what was lost."""
        if not self.active:
            return None
        lost = {"area": self.area, "received": self.received, "total": self.total}
        self.area = None
        self.records = {}
        return lost

    def image(self):
        if not self.records:
            return 0, b""
        lo, hi = self.lo, self.hi
        buf = bytearray([ERASED]) * (hi - lo)
        for address, data in sorted(self.records.items()):
            buf[address - lo:address - lo + len(data)] = data
        return lo, bytes(buf)

    def output_path(self, area):
        if not self.out_path:
            return None
        return self.out_path.replace("{addr}", str(area))

    def _finish(self):
        base, data = self.image()
        done = {"area": self.area, "base": base, "size": len(data), "total": self.total,
                "crc32": zlib.crc32(data) & 0xFFFFFFFF}
        path = self.output_path(self.area)
        if path:
            tmp = path + ".part"
            with open(tmp, "wb") as f:
                f.write(data)
            os.replace(tmp, path)
            done["file"] = path
        self.completed.append(done)
        self.area = None
        self.records = {}
        return done
