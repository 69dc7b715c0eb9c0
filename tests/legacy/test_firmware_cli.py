#!/usr/bin/python3
"""plandek-cli firmware check against update files built here with zlib's CRC-32."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

CLI = os.environ["PLANDEK_CLI"]


def update_file(ftype, records, total=None):
    body = b""
    for addr, data in records:
        body += struct.pack(">IB", addr, len(data)) + data + b"\0" * (-len(data) % 16)
    if total is None:
        total = sum(len(d) for _, d in records)
    f = struct.pack("<I", total) + body + struct.pack("<HH", ftype, 0) + b"\0\0\0\0"
    return f[:-4] + struct.pack("<I", zlib.crc32(f) & 0xFFFFFFFF)


def run(*args):
    p = subprocess.run([CLI, "firmware", *args], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        good = os.path.join(d, "updater.dest")
        with open(good, "wb") as f:
            f.write(update_file(8, [(0x1000, bytes(range(20))), (0x2000, bytes(200))]))
        files = {
            "badcrc.dest": bytearray(update_file(8, [(0x1000, bytes(range(20)))])),
            "empty.dest": b"",
            "short.dest": update_file(8, [(0x1000, bytes(range(20)))])[:30],
            "size.dest": update_file(8, [(0x1000, bytes(range(20)))], total=99),
        }
        files["badcrc.dest"][-2] ^= 0xFF
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(bytes(data))

        rc, out, _ = run("check", good)
        check(rc == 0 and "valid (type 8, 220 data bytes in 2 records)" in out, f"good file: {rc} {out!r}")
        rc, out, _ = run("check", "--type", "8", good)
        check(rc == 0, f"good file with its type: {rc} {out!r}")
        rc, out, _ = run("check", "--type", "2", good)
        check(rc == 1 and "file type is 8, expected 2" in out, f"wrong type: {rc} {out!r}")

        paths = [good] + [os.path.join(d, n) for n in files] + [os.path.join(d, "missing.dest")]
        rc, out, _ = run("check", *paths)
        lines = out.splitlines()
        check(rc == 1, f"any invalid file fails the command: {rc}")
        check(len(lines) == len(paths), f"one line per file: {lines}")
        expect = {
            "updater.dest": ": valid",
            "badcrc.dest": "invalid: CRC mismatch",
            "empty.dest": "invalid: empty file",
            "short.dest": "invalid: CRC mismatch",
            "size.dest": "invalid: size field says 99 data bytes",
            "missing.dest": "invalid: file not found",
        }
        for line in lines:
            name = os.path.basename(line.split(":")[0])
            check(expect.get(name, "\0") in line, f"{name}: {line!r}")

        # A file named as the update names it is checked against the type the update expects;
        # --type overrides; other names take any type.
        tagged = os.path.join(d, "tagged")
        os.mkdir(tagged)
        cases = [  # (name, type in the file, --type or None, the type it is refused for or None)
            ("updater.dest", 8, None, None), ("updater.dest", 2, None, 8),
            ("updaterB.dest", 2, None, None), ("updaterB.dest", 8, None, 2),
            ("updater4.dest", 4, None, None), ("updater4.dest", 8, None, 4),
            ("updater4_3.dest", 4, None, None), ("updater4_3.dest", 3, None, 4),
            ("updater17.dest", 17, None, None), ("updater17.dest", 4, None, 17),
            ("updaterB.dest", 8, "8", None), ("updater4.dest", 2, "2", None), ("updater4.dest", 4, "2", 2),
            # names the update never looks for take any type
            ("updater04.dest", 9, None, None), ("updater4_0.dest", 9, None, None),
            ("updater300.dest", 9, None, None), ("other.dest", 9, None, None),
        ]
        for i, (name, ftype, forced, refused) in enumerate(cases):
            sub = os.path.join(tagged, str(i))
            os.mkdir(sub)
            path = os.path.join(sub, name)
            with open(path, "wb") as f:
                f.write(update_file(ftype, [(0x1000, bytes(range(32)))]))
            rc, out, _ = run("check", *(["--type", forced] if forced else []), path)
            what = f"{name} of type {ftype}, --type {forced}: {rc} {out!r}"
            if refused is None:
                check(rc == 0 and f"valid (type {ftype}," in out, what)
            else:
                check(rc == 1 and f"file type is {ftype}, expected {refused}" in out, what)

        rc, _, err = run("check")
        check(rc == 2, f"no file named is a usage error: {rc} {err!r}")
        rc, _, err = run("frobnicate")
        check(rc == 2, f"unknown sub-command is a usage error: {rc}")

        env = dict(os.environ, PLANDEK_FIRMWARE_DIR=d)
        p = subprocess.run([CLI, "firmware", "folder"], capture_output=True, text=True, env=env)
        check(p.stdout.strip() == d, f"folder from the environment: {p.stdout!r}")

    for f in failures:
        print("FAIL:", f)
    print("firmware cli:", "ok" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
