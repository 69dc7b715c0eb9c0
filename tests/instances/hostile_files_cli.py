"""plandek-cli against hostile project files: each one fails with a clear error, within a time
limit and a memory limit, and nothing is written where --save points."""
import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

CLI = os.environ["PLANDEK_CLI"]
ENV = dict(os.environ, PLANDEK_NO_NETWORK="1")
ENTRY = "Plandek SavedFile.xml"
MB = 1024 * 1024
TIME_LIMIT = 30  # seconds; the sound reader needs well under one
RSS_LIMIT = 700 * MB  # the largest case holds 64 MB of text twice over
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def sanitized():
    # AddressSanitizer reserves terabytes of address space: no --as limit there.
    with open(CLI, "rb") as f:
        return b"__asan_init" in f.read()


AS_LIMIT = None if sanitized() else 2048 * MB


def run_limited(*args):
    """(exit code, stderr, seconds, peak resident bytes) of the CLI under the limits."""
    cmd = [CLI, *args]
    if AS_LIMIT:
        cmd = ["prlimit", "--as=%d" % AS_LIMIT, "--"] + cmd
    start = time.monotonic()
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, env=ENV)
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > TIME_LIMIT:
                p.kill()
                os.wait4(p.pid, 0)
                return None, "timed out", TIME_LIMIT, 0
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    # ru_maxrss of this child alone (prlimit execs the CLI in place), in KB on Linux.
    return p.returncode, text, seconds, usage.ru_maxrss * 1024


def streamed_zip(path, chunks, declared_size=None):
    """A zip with the one entry, written from chunks; declared_size rewrites the sizes the
    archive states for the entry (a lying archive)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open(ENTRY, "w", force_zip64=False) as f:
            for c in chunks:
                f.write(c)
    if declared_size is not None:
        data = bytearray(open(path, "rb").read())
        # Local header: uncompressed size at offset 22; central header: at offset 24.
        struct.pack_into("<I", data, 22, declared_size)
        central = data.rfind(b"PK\x01\x02")
        struct.pack_into("<I", data, central + 24, declared_size)
        # A streamed entry also carries a data descriptor after its data.
        desc = data.rfind(b"PK\x07\x08", 0, central)
        if desc >= 0:
            struct.pack_into("<I", data, desc + 12, declared_size)
        open(path, "wb").write(bytes(data))


def repeated(unit, total):
    block = unit * (MB // len(unit))
    for _ in range(total // len(block)):
        yield block


def plain_zip(path, text):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(ENTRY, text)


with tempfile.TemporaryDirectory() as t:
    p = lambda name: os.path.join(t, name)

    # A sound project to build variants from.
    r = subprocess.run([CLI, "new", "--group", "Front", "--save", p("good.pkj")], capture_output=True, env=ENV)
    check(r.returncode == 0, "setup: %s" % r.stderr)
    good = open(p("good.pkj"), "rb").read().decode("utf-16")

    streamed_zip(p("newlines.pkf"), repeated(b"\n", 64 * MB))
    streamed_zip(p("huge.pkf"), repeated(b"\r\n", 300 * MB))
    streamed_zip(p("lying.pkf"), repeated(b"\r\n", 300 * MB), declared_size=1000)
    plain_zip(p("long_tag.pkf"), "<Plandek_File" + "\r\n" * 300000)
    plain_zip(p("long_tag_closed.pkf"), "<Plandek_File" + " \r\n" * 300000 + ">\r\n<File_Info/>\r\n")
    os.mkfifo(p("fifo.pkf"))
    for name, attr in (("hex", "0x1"), ("fraction", "1.0"), ("exponent", "1e0"), ("fullwidth", "\uff11"),
                       ("overflow", "99999999999999999999")):
        with open(p("count_%s.pkj" % name), "wb") as f:
            f.write(good.replace('<Childs Count="1">', '<Childs Count="%s">' % attr, 1).encode("utf-16"))
    check('<Childs Count="1">' in good, "the sound project has a one-child group list")

    # (file, a part of the error)
    cases = [
        ("newlines.pkf", "Invalid tags"),
        ("huge.pkf", "more than the 256 MB"),
        ("lying.pkf", ""),
        ("long_tag.pkf", "Invalid tags"),
        ("long_tag_closed.pkf", ""),
        ("fifo.pkf", "Not a regular file"),
        ("count_hex.pkj", 'The attribute "Count" of the element "Childs" is not a number: "0x1"'),
        ("count_fraction.pkj", '"1.0"'),
        ("count_exponent.pkj", '"1e0"'),
        ("count_fullwidth.pkj", '"Childs"'),
        ("count_overflow.pkj", '"99999999999999999999"'),
    ]
    for name, cause in cases:
        out = p("out_" + name + ".pkf")
        code, err, seconds, peak = run_limited("load", p(name), "--save", out)
        print("%-22s exit %s  %.2f s  %d MB  %s" % (name, code, seconds, peak // MB, err.strip()[:100]))
        check(code == 1, "%s: exit %s" % (name, code))
        check(err.startswith("plandek-cli: Error while opening the file.") or "Cannot open" in err,
              "%s: not a load error: %r" % (name, err))
        check(cause in err, "%s: cause %r not in %r" % (name, cause, err))
        check("terminate" not in err and "bad_alloc" not in err, "%s: an exception escaped: %r" % (name, err))
        check(seconds < TIME_LIMIT, "%s: %.1f s" % (name, seconds))
        # The address sanitizer's quarantine makes resident memory meaningless there.
        check(peak < RSS_LIMIT or not AS_LIMIT, "%s: peak %d MB" % (name, peak // MB))
        check(not os.path.exists(out), "%s: --save wrote a file" % name)

    # The sound project itself still loads and saves under the same limits.
    code, err, seconds, _ = run_limited("load", p("good.pkj"), "--save", p("again.pkf"))
    check(code == 0 and os.path.exists(p("again.pkf")), "sound project: %s" % err)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
