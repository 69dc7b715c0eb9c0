"""plandek-cli project commands against the outside tools: unzip, zipfile, xmllint."""
import os
import subprocess
import sys
import tempfile
import zipfile

CLI = os.environ["PLANDEK_CLI"]
ENV = dict(os.environ, PLANDEK_TEST_DEVICE_TYPES="1")
failures = []


def run(*args, env=ENV):
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=env)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory() as t:
    p = lambda name: os.path.join(t, name)

    r = run("new", "--save", p("a.pkf"))
    check(r.returncode == 0, "new: " + r.stderr)
    check(run("tree", p("a.pkf")).stdout == "Project #1\n  New Group #1\n", "default tree")

    r = run("new", "--project", "Hall", "--group", "Front", "--group", "Back", "--group", "Back/Inner",
            "--device", "240@Front", "--device", "Test Device@Back/Inner", "--device", "0xF0@Front",
            "--save", p("p.pkf"))
    check(r.returncode == 0, "new with groups: " + r.stderr)
    tree = run("tree", p("p.pkf")).stdout
    check(tree == "Hall #1\n  Front #1\n    Test Device #1\n    Test Device #2\n  Back #2\n    Inner #1\n"
                  "      Test Device #1\n", "nested tree:\n" + tree)

    # The container: a sound zip with exactly the one deflated entry, holding well-formed XML.
    check(subprocess.run(["unzip", "-t", p("p.pkf")], capture_output=True).returncode == 0, "unzip -t")
    infos = zipfile.ZipFile(p("p.pkf")).infolist()
    check([i.filename for i in infos] == ["Plandek SavedFile.xml"], "entry names")
    check(infos[0].compress_type == zipfile.ZIP_DEFLATED, "deflated entry")
    xml = zipfile.ZipFile(p("p.pkf")).read("Plandek SavedFile.xml")
    check(xml[:2] == b"\xff\xfe", "UTF-16LE with BOM")
    with open(p("p.xml"), "wb") as f:
        f.write(xml)
    r = subprocess.run(["xmllint", "--noout", p("p.xml")], capture_output=True, text=True)
    check(r.returncode == 0, "xmllint: " + r.stderr)
    count = subprocess.run(["xmllint", "--xpath", "string(/Plandek_File/Projects/@ProjectsCount)", p("p.xml")],
                           capture_output=True, text=True).stdout.strip()
    check(count == "1", "ProjectsCount " + count)
    bad = subprocess.run(["xmllint", "--xpath", "count(//Childs[count(*) != @Count])", p("p.xml")],
                         capture_output=True, text=True).stdout.strip()
    check(bad == "0", "every Childs/@Count matches its children: " + bad)

    # Round trip through the plain form and back.
    check(run("load", p("p.pkf"), "--save", p("q.pkj")).returncode == 0, "load --save pkj")
    with open(p("q.pkj"), "rb") as f:
        check(f.read(2) == b"\xff\xfe", "plain file is UTF-16LE with BOM")
    check(subprocess.run(["xmllint", "--noout", p("q.pkj")]).returncode == 0, "xmllint pkj")
    check(run("load", p("q.pkj"), "--save", p("r.pkf")).returncode == 0, "load pkj --save pkf")
    check(run("tree", p("r.pkf")).stdout == tree, "tree after round trip")
    xml2 = zipfile.ZipFile(p("r.pkf")).read("Plandek SavedFile.xml")
    check(xml2 == xml or xml2.replace(b"\r", b"") == xml.replace(b"\r", b""), "same document after round trip")

    info = run("info", p("r.pkf")).stdout
    check("Projects: 1\nZones: 3\nDevices: 3\nSkipped: 0\n" in info, "info:\n" + info)

    # Without the test type registered its devices are counted as skipped, and reported.
    noenv = dict(os.environ, PLANDEK_TEST_DEVICE_TYPES="0")
    info = run("info", p("r.pkf"), env=noenv).stdout
    check("Devices: 0\nSkipped: 3\n" in info and "TTestDevice" in info, "skipped info:\n" + info)
    r = run("tree", p("r.pkf"), env=noenv)
    check(r.returncode == 0 and "3 element(s) of unknown type" in r.stderr, "skipped warning: " + r.stderr)
    # Saving such a load would drop the skipped elements: refused unless forced.
    r = run("load", p("r.pkf"), "--save", p("lossy.pkf"), env=noenv)
    check(r.returncode == 1 and "3 skipped" in r.stderr and "TTestDevice" in r.stderr, "lossy save refused: " + r.stderr)
    check(not os.path.exists(p("lossy.pkf")), "refused save wrote nothing")
    r = run("load", p("r.pkf"), "--save", p("lossy.pkf"), "--force", env=noenv)
    check(r.returncode == 0 and os.path.exists(p("lossy.pkf")), "forced save: " + r.stderr)
    check(run("info", p("lossy.pkf")).stdout.count("Devices: 0\n") == 1, "forced save holds no devices")

    # Load errors: exit 1 with the message.
    with open(p("bad.pkj"), "w") as f:
        f.write("<Plandek_File>")
    with open(p("p.pkf"), "rb") as f:
        data = f.read()
    with open(p("trunc.pkf"), "wb") as f:
        f.write(data[: len(data) // 2])
    for name in ("bad.pkj", "trunc.pkf", "missing.pkf"):
        for cmd in ("tree", "info", "load"):
            r = run(cmd, p(name))
            check(r.returncode == 1 and "Error while opening the file." in r.stderr, f"{cmd} {name}: {r.returncode} {r.stderr}")

    # Usage errors: exit 2.
    for args in (["new"], ["tree"], ["new", "--group", "a//b", "--save", p("x.pkf")], ["list-types", "extra"]):
        check(run(*args).returncode == 2, "usage " + " ".join(args))
    r = run("new", "--device", "999", "--save", p("x.pkf"))
    check(r.returncode == 1, "unknown device type fails")

    types = run("list-types").stdout
    check("240\tTest Device\tTest;Devices\n" in types, "list-types: " + types)
    types = run("list-types", env=noenv).stdout
    check("Test Device" not in types, "test type listed without the switch: " + types)
    check("4\tTarvo\tAudio Devices;Processors;Tarvo\n" in types, "the Tarvo is always listed: " + types)

    # COMMAND --help: that command's usage on stdout, exit 0.
    for args, usage in ((["new"], "new [--project"), (["load"], "load FILE"), (["list-types"], "list-types"),
                        (["xml"], "xml "), (["unit"], "unit --unit"), (["discover"], "discover"),
                        (["osc", "listen"], "osc listen --port"), (["osc", "send"], "osc send --to")):
        r = run(*args, "--help")
        check(r.returncode == 0 and r.stdout.startswith("usage: plandek-cli " + usage), f"{args} --help: {r.returncode} {r.stdout!r} {r.stderr!r}")

print("failures:", len(failures))
sys.exit(1 if failures else 0)
