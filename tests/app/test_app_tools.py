#!/usr/bin/python3
"""The program's start and the tools, against an https update server started here (loopback only):
the silent check runs at start only with the network on and the check switched on; the menu
entries open their windows (test_app_tools, in process); "--lan-template" covers the main window.
Runs inside scripts/isolated (ctest's whole suite does)."""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET

BIN = os.environ["PLANDEK_BINARY_DIR"]
SRC = os.environ["PLANDEK_SOURCE_DIR"]
PLANDEK = os.path.join(BIN, "app", "plandek")
DRIVER = os.path.join(BIN, "tests", "app", "test_app_tools")
sys.path.insert(0, os.path.join(SRC, "tests", "tools"))
import tlsfix  # noqa: E402

DOC_PATH = "/productos/Docs/Software/version.xml"
REQUESTS = []
OFFERED = ["1.0.0.0"]  # older than the program: a silent check shows nothing


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        REQUESTS.append(self.path)
        if self.path != DOC_PATH:
            self.send_response(404)
            self.end_headers()
            return
        with open(os.path.join(SRC, "tests", "tools", "data", "version.xml"), "rb") as f:
            body = f.read().replace(b'NewVersion="2.2.0.0"', b'NewVersion="%s"' % OFFERED[0].encode())
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def write_options(shared, search):
    folder = os.path.join(shared, "Ondrel", "Plandek 2")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "options.ini"), "w") as f:
        f.write("[Default]\nSearchUpdates=%d\nUpdateServer=%s\n" % (search, BASE[0]))


BASE = [""]


def main():
    tmp = tempfile.mkdtemp(prefix="plandek-tools-")
    crt, key = tlsfix.make_cert(tmp, "local", ["IP:127.0.0.1", "DNS:localhost"])
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    srv.socket = tlsfix.server_context(crt, key).wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    BASE[0] = "https://127.0.0.1:%d" % srv.server_address[1]

    base_env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PLANDEK_EXTRA_CA_FILE=crt,
                    PLANDEK_APPDATA=os.path.join(tmp, "user"))
    base_env.pop("PLANDEK_NO_NETWORK", None)

    # The silent check at start: (extra arguments, environment, SearchUpdates, checked?)
    cases = [
        (["--no-network"], {}, 1, False),
        ([], {"PLANDEK_NO_NETWORK": "1"}, 1, False),
        ([], {}, 0, False),
        ([], {}, 1, True),
    ]
    for n, (args, extra, search, want) in enumerate(cases):
        shared = os.path.join(tmp, "shared%d" % n)
        write_options(shared, search)
        env = dict(base_env, PLANDEK_SHARED_APPDATA=shared, PLANDEK_QUIT_AFTER_MS="2500", **extra)
        REQUESTS.clear()
        try:
            p = subprocess.run([PLANDEK, *args], env=env, cwd=tmp, capture_output=True, text=True, timeout=60)
            rc = p.returncode
        except subprocess.TimeoutExpired:
            rc = "timeout"
        what = "%s %s SearchUpdates=%d" % (args, extra, search)
        check(rc == 0, "%s: exit %s" % (what, rc))
        check((DOC_PATH in REQUESTS) == want, "%s: requests %s, want checked=%s" % (what, REQUESTS, want))

    # The menu entries, in process; the server now offers a newer version.
    OFFERED[0] = "99.0.0.0"
    REQUESTS.clear()
    env = dict(base_env, PLANDEK_SHARED_APPDATA=os.path.join(tmp, "driver"), PLANDEK_TEST_UPDATE_SERVER=BASE[0])
    rc = subprocess.call([DRIVER], env=env, timeout=150)
    check(rc == 0, "test_app_tools exit %s" % rc)
    check(REQUESTS.count(DOC_PATH) == 1, "the menu's check only: %s" % REQUESTS)

    # The template lists the main window and its menu captions.
    out = os.path.join(tmp, "template.lan")
    p = subprocess.run([PLANDEK, "--lan-template", out], env=dict(base_env, PLANDEK_NO_NETWORK="1",
                       PLANDEK_SHARED_APPDATA=os.path.join(tmp, "tpl")), capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, "template exit %s %s" % (p.returncode, p.stderr))
    if p.returncode == 0:
        root = ET.parse(out).getroot()
        forms = [f.get("FormName") for f in root.find("Forms")]
        check("TFormMain" in forms and "TFormProgressManager" in forms, "template forms %s" % forms)
        strings = {s.get("Default") for s in root.find("Resourcestrings").find("Strings")}
        # Menu captions, and message texts never shown while the template is written.
        for text in ("Features && Bugs report", "OSC To ASCII Utility", "Open Sample Project",
                     "Project is modified. Do you want to save it?", "Error ocurred while updating the device.",
                     "Detected invalid OSC parameter: %s"):
            check(text in strings, "template lacks %r" % text)

    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
