#!/usr/bin/python3
"""plandek-cli options: the settings file read back by configparser, show and set, and the
path functions exported by name from both executables."""
import configparser
import os
import subprocess
import sys
import tempfile

CLI = os.environ["PLANDEK_CLI"]
BIN = os.environ.get("PLANDEK_BINARY_DIR", "")
EXPORTS = ["GetGenericAppDataPath", "GetGenericSharedAppDataPath", "GetAppDataPath", "GetSharedAppDataPath",
           "AddDirToPath"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def cli(shared, *args):
    env = dict(os.environ, PLANDEK_SHARED_APPDATA=shared)
    p = subprocess.run([CLI, "options", *args], capture_output=True, text=True, env=env)
    return p.returncode, p.stdout, p.stderr


def parser(path, lower_keys=False):
    """A strict reader: a key or section written twice fails it."""
    p = configparser.ConfigParser(interpolation=None, strict=True)
    if not lower_keys:
        p.optionxform = str
    with open(path, encoding="utf-8") as f:
        p.read_file(f)
    return p


def file_entries(path):
    """SECTION/KEY=VALUE of every entry, in file order."""
    section, out = None, []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            s = line.strip()
            if not s or s[0] in ";#":
                continue
            if s.startswith("[") and s.endswith("]"):
                section = s[1:-1]
            elif "=" in s:
                k, v = s.split("=", 1)
                out.append(f"{section}/{k}={v}")
    return out


def test_fresh_file():
    with tempfile.TemporaryDirectory() as d:
        shared = os.path.join(d, "shared")  # not even the base folder exists yet
        rc, out, err = cli(shared, "file")
        path = out.strip()
        check(rc == 0 and path == os.path.join(shared, "Ondrel", "Plandek 2", "options.ini"), f"file: {rc} {out!r}")
        rc, out, err = cli(shared, "show")
        check(rc == 0, f"show on a fresh machine: {rc} {err!r}")
        check(os.path.isfile(path), "show writes the defaults when the file is missing")
        p = parser(path)
        check(p["Default"]["DefaultFreqPointCount"] == "500", "configparser reads the point count")
        defaults = {"Language": "", "SearchUpdates": "1", "EnableHardwareAccel": "1", "UseBonjour": "0",
                    "ForceMCastResponse": "0", "DefaultFreqPointCount": "500"}
        check(dict(p["Default"]) == defaults, f"defaults: {dict(p['Default'])}")
        check(dict(p["ReopenProjects"]) == {"ReopenProjectsMax": "5"}, f"recent: {dict(p['ReopenProjects'])}")
        check(out.splitlines() == file_entries(path), f"show follows the file: {out!r}")


def test_set_on_a_hand_written_file():
    with tempfile.TemporaryDirectory() as d:
        folder = os.path.join(d, "Ondrel", "Plandek 2")
        os.makedirs(folder)
        path = os.path.join(folder, "options.ini")
        text = ("; kept as it is\n"
                "[Default]\n"
                "usebonjour=true\n"
                "Vendor-Key=50% off: kept\n"
                "DefaultFreqPointCount=300\n"
                "[Mine]\n"
                "color=blue\n"
                "[ReopenProjects]\n"
                "ReopenProjectsMax=4\n"
                "ReopenProject0=/home/u/100% sure:a.pkf\n"
                "ReopenProjectName0=Sala grande \u00e9t\u00e9\n"
                "ReopenProject1=/home/u/b.pkj\n"
                "ReopenProjectName1=B\n")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

        rc, out, err = cli(d, "show")
        check(rc == 0 and out.splitlines() == file_entries(path), f"show, hand-written: {rc} {out!r} {err!r}")
        check("Default/Vendor-Key=50% off: kept" in out.splitlines(), f"unknown keys shown: {out!r}")

        ino = os.stat(path).st_ino
        rc, out, err = cli(d, "set", "default/USEBONJOUR", "0")
        check(rc == 0 and out == "Default/UseBonjour=0\n", f"set in any case: {rc} {out!r} {err!r}")
        check(os.stat(path).st_ino != ino, "the file is replaced, not rewritten in place")
        check(sorted(os.listdir(folder)) == ["options.ini"], f"no temporary left: {os.listdir(folder)}")

        # Lower-cased keys in strict mode: a key written twice in two spellings would fail here.
        try:
            low = parser(path, lower_keys=True)
            check(low["Default"]["usebonjour"] == "0", "one UseBonjour, the new value")
        except configparser.Error as e:
            check(False, f"configparser after set: {e}")
        p = parser(path)
        check(p["Default"]["Vendor-Key"] == "50% off: kept", "unknown key kept")
        check(p["Mine"]["color"] == "blue", "unknown section kept")
        check(p["Default"]["DefaultFreqPointCount"] == "300", "other settings kept")
        check(p["ReopenProjects"]["ReopenProject0"] == "/home/u/100% sure:a.pkf", "recent file kept")
        check(p["ReopenProjects"]["ReopenProjectName0"] == "Sala grande \u00e9t\u00e9", "recent name kept (UTF-8)")
        check(p["ReopenProjects"]["ReopenProject1"] == "/home/u/b.pkj", "second recent file kept")
        with open(path, encoding="utf-8") as f:
            check(f.read().startswith("; kept as it is\n"), "comment kept")

        rc, out, _ = cli(d, "set", "Default/DefaultFreqPointCount", "1000")
        check(rc == 0 and parser(path)["Default"]["DefaultFreqPointCount"] == "1000", f"point count: {rc} {out!r}")
        rc, out, _ = cli(d, "set", "Default/MailRelay", "127.0.0.1:2525")
        check(rc == 0 and parser(path)["Default"]["MailRelay"] == "127.0.0.1:2525", f"relay: {rc} {out!r}")
        rc, out, _ = cli(d, "set", "ReopenProjects/ReopenProjectsMax", "1")
        p = parser(path)
        check(rc == 0 and "ReopenProject1" not in p["ReopenProjects"], "a smaller maximum cuts the list")
        check(p["ReopenProjects"]["ReopenProject0"] == "/home/u/100% sure:a.pkf", "the newest entry stays")

        # Refused: the file stays byte for byte.
        with open(path, "rb") as f:
            before = f.read()
        refused = [
            (["Default/Colour", "red"], 1, 'unknown key "Default/Colour"'),
            (["Nowhere", "1"], 1, 'unknown key "Nowhere"'),
            (["ReopenProjects/ReopenProject0", "/x.pkf"], 1, "unknown key"),
            (["Default/UseBonjour", "yes"], 1, "0, 1, true or false"),
            (["Default/DefaultFreqPointCount", "19"], 1, "from 20 to 1000"),
            (["ReopenProjects/ReopenProjectsMax", "0"], 1, "from 1 up"),
            (["Default/UpdateServer", "http://127.0.0.1:8080"], 1, "https"),
            (["Default/MailRelay", "me:pw@127.0.0.1:25"], 1, "without user or password"),
            (["Default/UseBonjour"], 2, "usage"),
            ([], 2, "usage"),
        ]
        for args, code, text in refused:
            rc, out, err = cli(d, "set", *args)
            check(rc == code and text in err and out == "", f"set {args}: {rc} {out!r} {err!r}")
            with open(path, "rb") as f:
                check(f.read() == before, f"set {args} left the file alone")
        rc, _, err = cli(d, "frobnicate")
        check(rc == 2, f"unknown sub-command: {rc} {err!r}")


def test_unwritable_folder():
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "Ondrel"), "w") as f:
            f.write("a file where the folder should be")
        for args in (["show"], ["set", "Default/UseBonjour", "1"]):
            rc, out, err = cli(d, *args)
            check(rc == 1 and "options.ini" in err, f"{args} without a usable folder: {rc} {out!r} {err!r}")


def test_exports():
    programs = [CLI]
    gui = os.path.join(BIN, "app", "plandek")
    if BIN and os.path.exists(gui):
        programs.append(gui)
    for prog in programs:
        p = subprocess.run(["nm", "-D", "--defined-only", prog], capture_output=True, text=True)
        names = {line.split()[-1] for line in p.stdout.splitlines() if line.split()[-2:-1] == ["T"]}
        missing = [n for n in EXPORTS if n not in names]
        check(p.returncode == 0 and not missing, f"{os.path.basename(prog)} does not export {missing}")


def main():
    test_fresh_file()
    test_set_on_a_hand_written_file()
    test_unwritable_folder()
    test_exports()
    for f in failures:
        print("FAIL:", f)
    print("options cli:", "ok" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
