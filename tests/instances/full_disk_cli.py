"""plandek-cli saves onto a full filesystem: every save command fails with the system's cause and
leaves the file it would have replaced byte for byte, whether no space at all is left or one page
(so that part of the new file gets written first).

Runs itself again in a private mount namespace, where a 64 KB tmpfs stands in for the full disk."""
import os
import shutil
import subprocess
import sys
import tempfile

CLI = os.environ["PLANDEK_CLI"]
ENV = dict(os.environ, PLANDEK_NO_NETWORK="1")

if os.environ.get("PLANDEK_FULL_DISK_INNER") != "1":
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.insert(1, "--map-root-user")
    r = subprocess.run(unshare + [sys.executable, os.path.abspath(__file__)],
                       env=dict(os.environ, PLANDEK_FULL_DISK_INNER="1"))
    sys.exit(r.returncode)

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=ENV, timeout=120)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fill(folder, leave_free):
    """Fills the filesystem, then frees leave_free bytes again."""
    pad = os.path.join(folder, "pad")
    if leave_free:
        with open(pad, "wb") as f:
            f.write(b"p" * leave_free)
    try:
        with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
            while True:
                f.write(b"f" * 1024)
    except OSError:
        pass
    if leave_free:
        os.remove(pad)


with tempfile.TemporaryDirectory() as t:
    src = os.path.join(t, "src")
    disk = os.path.join(t, "disk")
    os.mkdir(src)
    os.mkdir(disk)
    s = lambda name: os.path.join(src, name)

    # Sources on the real disk: small files to stand as the old targets, and a project large
    # enough that its new file does not fit in one page in either form.
    groups = [a for i in range(400) for a in ("--group", "Zone%d" % i)]
    for name, args in (("small.pkf", []), ("small.pkj", []), ("big.pkf", groups), ("big.pkj", groups)):
        r = run("new", *args, "--save", s(name))
        check(r.returncode == 0, "setup %s: %s" % (name, r.stderr))
    check(len(read(s("big.pkf"))) > 2 * 4096, "big.pkf spans pages: %d" % len(read(s("big.pkf"))))

    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk], check=True)
    try:
        # (what, command with TARGET for the file written, the old file's source)
        cases = [
            ("new --save pkf", ["new", *groups, "--save", "TARGET.pkf"], "small.pkf"),
            ("new --save pkj", ["new", *groups, "--save", "TARGET.pkj"], "small.pkj"),
            ("load --save pkf", ["load", s("big.pkf"), "--save", "TARGET.pkf"], "small.pkf"),
            ("load --save pkj", ["load", s("big.pkf"), "--save", "TARGET.pkj"], "small.pkj"),
            ("xml cat --out", ["xml", "cat", s("big.pkj"), "--out", "TARGET.pkj"], "small.pkj"),
        ]
        for free in (0, 4096):
            for what, cmd, old in cases:
                label = "%s with %d bytes free" % (what, free)
                target = os.path.join(disk, "target" + old[-4:])
                shutil.copyfile(s(old), target)
                before = read(target)
                fill(disk, free)
                r = run(*[a.replace("TARGET", os.path.join(disk, "target")) for a in cmd])
                check(r.returncode == 1, "%s: exit %d" % (label, r.returncode))
                check("No space left on device" in r.stderr and "target" in r.stderr,
                      "%s: cause and file: %r" % (label, r.stderr))
                check(read(target) == before, "%s: the old file changed" % label)
                left = sorted(set(os.listdir(disk)) - {"filler", os.path.basename(target)})
                check(left == [], "%s: left behind %s" % (label, left))
                for name in os.listdir(disk):
                    os.remove(os.path.join(disk, name))

        # The settings file goes the same way.
        shared = os.path.join(disk, "shared")
        opt_env = dict(ENV, PLANDEK_SHARED_APPDATA=shared)
        r = subprocess.run([CLI, "options", "show"], capture_output=True, text=True, env=opt_env)
        check(r.returncode == 0, "options show: " + r.stderr)
        ini = subprocess.run([CLI, "options", "file"], capture_output=True, text=True, env=opt_env).stdout.strip()
        before = read(ini)
        fill(disk, 0)
        r = subprocess.run([CLI, "options", "set", "Default/UseBonjour", "1"], capture_output=True, text=True,
                           env=opt_env)
        check(r.returncode == 1 and "No space left on device" in r.stderr, "options set: %d %r" % (r.returncode, r.stderr))
        check(read(ini) == before, "options set: the old file changed")
        check(sorted(os.listdir(os.path.dirname(ini))) == ["options.ini"], "options set: left behind %s"
              % os.listdir(os.path.dirname(ini)))
        os.remove(os.path.join(disk, "filler"))

        # With room again the same save succeeds: the failures above were the disk's.
        r = run("load", s("big.pkf"), "--save", os.path.join(disk, "ok.pkf"))
        check(r.returncode == 0 and read(os.path.join(disk, "ok.pkf"))[:2] == b"PK", "save with room: " + r.stderr)
    finally:
        subprocess.run(["umount", disk])

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
