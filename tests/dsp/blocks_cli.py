"""plandek-cli with the test processor: new, tree, get, set, --print-osc, bad pairs, --dry-run,
no rewrite, ambiguous names, the flat response; the stored file checked with xmllint and the
gain's dB read back from its hex double."""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

CLI = os.environ["PLANDEK_CLI"]
ENV = dict(os.environ, PLANDEK_TEST_DEVICE_TYPES="1")
failures = []


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=ENV)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def raw(path):
    with open(path, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as t:
    p = lambda name: os.path.join(t, name)
    r = run("new", "--group", "Hall", "--group", "Foyer", "--device", "241@Hall", "--device", "Test Processor@Foyer",
            "--save", p("a.pkf"))
    check(r.returncode == 0, "new: " + r.stderr)
    tree = run("tree", p("a.pkf")).stdout
    names = (["Input EQ 1", "Input EQ 2", "Input Gains", "Delays In"] + ["Output EQ %d" % k for k in range(1, 7)]
             + ["XOver %d" % k for k in range(1, 7)] + ["Comp / Lim %d" % k for k in range(1, 7)]
             + ["Mixer", "Outputs", "Delays Out"])
    blocks = "".join("      %s\n" % b for b in names)
    check(tree == "Project #1\n  Hall #1\n    Test Processor #1\n" + blocks + "  Foyer #2\n    Test Processor #1\n"
          + blocks, "tree:\n" + tree)

    # The same tree line twice: the name is ambiguous and the paths are listed.
    r = run("get", p("a.pkf"), "--device", "Test Processor #1")
    check(r.returncode == 1 and "Project #1/Hall #1/Test Processor #1" in r.stderr
          and "Project #1/Foyer #2/Test Processor #1" in r.stderr, "ambiguous name: %d %s" % (r.returncode, r.stderr))
    r = run("get", p("a.pkf"), "--device", "Nowhere #1")
    check(r.returncode == 1 and "Project #1/Hall #1/Test Processor #1" in r.stderr, "unknown name")
    dev = "Project #1/Hall #1/Test Processor #1"

    r = run("get", p("a.pkf"), "--device", dev)
    lines = r.stdout.splitlines()
    check(r.returncode == 0 and len(lines) == 562, "get all: %d lines" % len(lines))
    check(lines[0] == "Channels.Input1.Name=Input 1", "first key " + (lines[0] if lines else ""))
    check("Delays Out.Delay1.Samples=1" in lines and "Outputs.Master.Value=0" in lines
          and "Mixer.Out6.In2.Invert=false" in lines, "defaults")
    r = run("get", p("a.pkf"), "--device", dev, "Outputs.Gain2.Mute", "Delays In.Delay1.Ms")
    check(r.stdout == "Outputs.Gain2.Mute=false\nDelays In.Delay1.Ms=0\n", "given keys in order: " + r.stdout)

    before = raw(p("a.pkf"))
    for bad in ["Outputs.Gain3.Value=11", "Outputs.Gain3.Value=nan", "Outputs.Gain3.Value=abc", "Outputs.Gain9.Value=1",
                "Outputs.Gain3.Mute=1", "Outputs.Master.Invert=true", "Delays Out.Delay1.Samples=inf", "novalue"]:
        r = run("set", p("a.pkf"), "--device", dev, "Outputs.Gain1.Value=-3", bad)
        check(r.returncode == 1 and bad.split("=")[0] in r.stderr, "bad pair %s: %d %s" % (bad, r.returncode, r.stderr))
        check(raw(p("a.pkf")) == before, "file unchanged after " + bad)

    r = run("set", p("a.pkf"), "--device", dev, "Outputs.Gain3.Value=-6", "--print-osc", "--dry-run")
    check(r.returncode == 0 and r.stdout == "/out3/gain ,TfFF -6.0000005\n", "print-osc: " + r.stdout + r.stderr)
    check("Outputs.Gain3.Value: -6 stored as -6.0000005" in r.stderr, "stored otherwise: " + r.stderr)
    check(raw(p("a.pkf")) == before, "dry run leaves the file")

    r = run("set", p("a.pkf"), "--device", dev, "Outputs.Gain3.Value=-6", "Mixer.Out2.In1.Invert=true",
            "Channels.Output1.Name=\"Sub\\nLeft\"", "Delays Out.Delay2.Ms=1", "--print-osc")
    check(r.returncode == 0, "set: " + r.stderr)
    check(r.stdout.splitlines() == ["/out3/gain ,TfFF -6.0000005", "/out2/matrix/in1 ,TfFT 0", '/out1/setName ,s "Sub\\nLeft"',
                                    "/out2/delay ,Tf 1"], "sent:\n" + r.stdout)
    r = run("get", p("a.pkf"), "--device", dev, "Outputs.Gain3.Value", "Mixer.Out2.In1.Invert", "Channels.Output1.Name",
            "Delays Out.Delay2.Samples")
    check(r.stdout == 'Outputs.Gain3.Value=-6.0000005\nMixer.Out2.In1.Invert=true\nChannels.Output1.Name="Sub\\nLeft"\n'
                      "Delays Out.Delay2.Samples=48\n", "after set: " + r.stdout)
    other = run("get", p("a.pkf"), "--device", "Project #1/Foyer #2/Test Processor #1", "Outputs.Gain3.Value").stdout
    check(other == "Outputs.Gain3.Value=0\n", "the other device unchanged: " + other)

    # Setting what is already stored rewrites nothing.
    saved = raw(p("a.pkf"))
    mtime = os.stat(p("a.pkf")).st_mtime_ns
    r = run("set", p("a.pkf"), "--device", dev, "Outputs.Gain3.Value=-6.0000005")
    check(r.returncode == 0 and raw(p("a.pkf")) == saved and os.stat(p("a.pkf")).st_mtime_ns == mtime, "no rewrite")

    # The stored file: well-formed, and the gain's dB in its hex double.
    xml = zipfile.ZipFile(p("a.pkf")).read("Plandek SavedFile.xml")
    with open(p("a.xml"), "wb") as f:
        f.write(xml)
    r = subprocess.run(["xmllint", "--noout", p("a.xml")], capture_output=True, text=True)
    check(r.returncode == 0, "xmllint: " + r.stderr)
    hexval = subprocess.run(["xmllint", "--xpath", "string((//*[@Class='TGains' and @Name='Outputs'])[1]/Gains/Gain2/@Value)",
                             p("a.xml")], capture_output=True, text=True).stdout.strip()
    check(hexval == "00000020000018C0", "hex of -6 dB: " + hexval)
    if len(hexval) == 16:
        db = struct.unpack("<d", bytes.fromhex(hexval))[0]
        check(abs(db + 6) < 1e-6, "dB from the hex double: %r" % db)

    # A file holding an element this program cannot load is not rewritten by set.
    check(run("new", "--device", "241", "--device", "240", "--save", p("u.pkj")).returncode == 0, "new pkj")
    with open(p("u.pkj"), "rb") as f:
        text = f.read().decode("utf-16")
    with open(p("u.pkj"), "wb") as f:
        f.write(text.replace('Class="TTestDevice"', 'Class="TNoSuchDevice"').encode("utf-16"))
    before = raw(p("u.pkj"))
    r = run("set", p("u.pkj"), "--device", "Test Processor #1", "Outputs.Gain1.Value=-1")
    check(r.returncode == 1 and raw(p("u.pkj")) == before, "skipped elements: not saved: %d %s" % (r.returncode, r.stderr))

    # A flat channel: gain offsets only, on a grid made here.
    r = run("response", p("a.pkf"), "--device", dev, "--output", "3", "--points", "20")
    rows = [list(map(float, l.split())) for l in r.stdout.splitlines()]
    check(r.returncode == 0 and len(rows) == 20, "response rows %d %s" % (len(rows), r.stderr))
    check(rows and abs(rows[0][0] - 20) < 1e-3 and abs(rows[-1][0] - 24000) < 1, "grid ends")
    check(all(abs(row[1] + 6) < 1e-5 and row[2] == 0 for row in rows), "flat -6 dB, no phase")
    # The input's equalizer evaluates at 48 kHz: another rate is refused, naming it.
    r = run("response", p("a.pkf"), "--device", dev, "--input", "1", "--fs", "96000", "--points", "50")
    check(r.returncode == 1 and "96000" in r.stderr, "input at 96 kHz: %d %s" % (r.returncode, r.stderr))
    r = run("response", p("a.pkf"), "--device", dev, "--input", "1", "--fs", "48000", "--points", "50")
    rows = [list(map(float, l.split())) for l in r.stdout.splitlines()]
    check(len(rows) == 50 and abs(rows[-1][0] - 24000) < 1 and all(row[1] == 0 for row in rows), "input at 48 kHz")
    check(run("response", p("a.pkf"), "--device", dev, "--output", "7").returncode == 1, "no output 7")
    check(run("response", p("a.pkf"), "--device", dev, "--output", "1", "--points", "5").returncode == 2, "points range")

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
