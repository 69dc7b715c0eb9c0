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
