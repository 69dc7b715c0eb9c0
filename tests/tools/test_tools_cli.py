"""plandek-cli lan and osc2ascii: output forms and failures."""
import os
import subprocess
import sys
import tempfile

CLI = os.environ["PLANDEK_CLI"]
CORPUS = os.path.join(os.environ["PLANDEK_SOURCE_DIR"], "fuzz", "lan_file", "corpus")


def cli(*args):
    p = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    failures = []

    def check(name, cond, detail=""):
        if not cond:
            failures.append("%s: %s" % (name, detail))

    for text, want in [("", "-559038737"), ("Invalid IP or subnet mask.", "1420453274"),
                       ("Project is modified. Do you want to save it?", "1298603795")]:
        rc, out, err = cli("lan", "hash", text)
        check("hash %r" % text, rc == 0 and out == want + "\n", (rc, out, err))

    for name in ("utf16.lan", "utf8.lan"):
        rc, out, err = cli("lan", "check", os.path.join(CORPUS, name))
        check("check " + name, rc == 0 and out == "languages 2: Español;fr\nforms 1\nstrings 3\n", (rc, out, err))

    rc, out, err = cli("lan", "check", os.path.join(CORPUS, "duplicate.lan"))
    check("duplicate", rc == 1 and out == "" and 'Duplicated ID for "Ok" and "Options"' in err, (rc, out, err))
    with tempfile.TemporaryDirectory() as tmp:
        rc, out, err = cli("lan", "check", os.path.join(tmp, "none.lan"))
        check("missing file", rc == 1 and "Cannot open file" in err, (rc, out, err))
    rc, out, err = cli("lan", "hash")
    check("usage", rc == 2, (rc, out, err))

    # Both text forms of Tarvo commands, as an outside controller sends them. Ethernet: "/", the
    # address, ";", the type letters, ";" and the value of each argument with data, ";". Serial:
    # "#" ... "\\", "#" and "\\" escaped with "#", "0x" and two hex digits copied as one unit (with
    # "0x23" before it when the byte is "#" or "\\"), a shorter marker copied as it stands.
    tarvo = [
        (["4", "/out*/gain", "Channel=2", "Value=-3.5"],
         "//out2/gain;fFF;-3.50;", "#//out2/gain;fFF;-3.50;\\"),
        (["Tarvo", "/out*/gain", "Channel=1", "Value=0", "Muted=1"],
         "//out1/gain;fTF;0.00;", "#//out1/gain;fTF;0.00;\\"),
        (["4", "/out*/gain/value", "Channel=-1", "Value=6"],
         "//out-1/gain/value;f;6.00;", "#//out-1/gain/value;f;6.00;\\"),
        (["4", "/out*/eq/*", "Output=3", "Band=5", "Type=2", "Frequency=1000", "Gain=-6", "Q=1.41"],
         "//out3/eq/5;ifff;2;1000.00;-6.00;1.41;", "#//out3/eq/5;ifff;2;1000.00;-6.00;1.41;\\"),
        (["4", "/in*/eq/*", "Input=1", "Band=1", "Type=0", "Freq=80.5", "Gain=3", "Q=0.7"],
         "//in1/eq/1;ifff;0;80.50;3.00;0.70;", "#//in1/eq/1;ifff;0;80.50;3.00;0.70;\\"),
        (["4", "/out*/matrix/in*", "Output=4", "Input=2", "Value=-10", "Inverted=1"],
         "//out4/matrix/in2;fFT;-10.00;", "#//out4/matrix/in2;fFT;-10.00;\\"),
        (["4", "/out*/matrix/in*/mute", "Output=6", "Input=1", "Muted=1"],
         "//out6/matrix/in1/mute;T;", "#//out6/matrix/in1/mute;T;\\"),
        (["4", "/out*/setName", "Channel=1", 'NewName="Sub#Left"'],
         '//out1/setName;s;"Sub#Left";', '#//out1/setName;s;"Sub##Left";\\'),
        (["4", "Channels: Set Input Name", "Channel=2", 'NewName="Back\\Slash"'],
         '//in2/setName;s;"Back\\Slash";', '#//in2/setName;s;"Back#\\Slash";\\'),
        (["4", "/presets/edit/setName", "Preset=3", 'Name="A0x5Cb 0x2"'],
         '//presets/edit/setName;is;3;"A0x5Cb 0x2";', '#//presets/edit/setName;is;3;"A0x230x5Cb 0x2";\\'),
        (["4", "/presets/live/push"], "//presets/live/push;;", "#//presets/live/push;;\\"),
        (["4", "/osc/fport", "Port=9000"], "//osc/fport;i;9000;", "#//osc/fport;i;9000;\\"),
    ]
    for command, ethernet, serial in tarvo:
        args = ["osc2ascii", "--type", command[0], "--method", command[1]]
        for a in command[2:]:
            args += ["--arg", a]
        rc, out, err = cli(*args)
        check("tarvo %s" % (command,), rc == 0 and out == "ethernet: %s\nserial: %s\n" % (ethernet, serial), (rc, out, err))
    rc, out, err = cli("osc2ascii", "--type", "4", "--method", "/out*/gain", "--arg", "Nope=1")
    check("tarvo unknown parameter", rc == 1 and "Nope" in err, (rc, out, err))

    rc, out, err = cli("osc2ascii", "--type", "NoSuchUnit", "--method", "/osc/add")
    check("unknown type", rc == 1 and "unknown device type" in err, (rc, out, err))
    rc, out, err = cli("osc2ascii", "--type", "1")
    check("osc2ascii usage", rc == 2, (rc, out, err))

    # The program writes a template of its texts without opening a window.
    plandek = os.path.join(os.environ["PLANDEK_BINARY_DIR"], "app", "plandek")
    if os.path.exists(plandek):
        with tempfile.TemporaryDirectory() as tmp:
            out_file = os.path.join(tmp, "template.lan")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            p = subprocess.run([plandek, "--lan-template", out_file], capture_output=True, text=True,
                               timeout=60, env=env)
            check("template", p.returncode == 0 and os.path.exists(out_file), (p.returncode, p.stderr))
            x = subprocess.run(["xmllint", "--noout", out_file], capture_output=True, text=True)
            check("template xmllint", x.returncode == 0, x.stderr)
            rc, out, err = cli("lan", "check", out_file)
            check("template loads", rc == 0 and out.startswith("languages 0: \n"), (rc, out, err))

    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
