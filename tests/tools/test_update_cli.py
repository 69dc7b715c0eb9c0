"""plandek-cli update-check against an https server started here (loopback only)."""
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import tlsfix  # noqa: E402

CLI = os.environ["PLANDEK_CLI"]
DATA = os.path.join(os.path.dirname(__file__), "data")


def doc(version):
    with open(os.path.join(DATA, "version.xml"), "rb") as f:
        return f.read().replace(b'NewVersion="2.2.0.0"', b'NewVersion="%s"' % version.encode())


REQUESTS = []


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        REQUESTS.append(self.path)
        path = self.path
        if path.startswith("/v/"):
            body = doc(path[3:])
        elif path == "/malformed":
            body = b"<html><body>Oops</body></html>"
        elif path == "/big":
            body = b"<U>\n" + b"x" * (2 * 1024 * 1024) + b"\n</U>\n"
        elif path == "/big-chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.end_headers()
            try:
                for _ in range(64):
                    self.wfile.write(b"y" * 65536)
            except OSError:
                pass
            return
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "5000")
            self.end_headers()
            self.wfile.write(b"<U>\n")
            self.wfile.flush()
            time.sleep(8)
            return
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:1/v/9.0.0.0")
            self.end_headers()
            return
        else:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(ctx):
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    if ctx is not None:
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def run(url, current="2.1.0.1", env=None, timeout=20):
    t0 = time.monotonic()
    p = subprocess.run([CLI, "update-check", "--url", url, "--current", current],
                       capture_output=True, text=True, timeout=timeout, env=env)
    return p.returncode, p.stdout.strip(), p.stderr.strip(), time.monotonic() - t0


def main():
    failures = []

    def check(name, cond, detail=""):
        if not cond:
            failures.append("%s: %s" % (name, detail))

    with tempfile.TemporaryDirectory() as tmp:
        crt, key = tlsfix.make_cert(tmp, "local", ["IP:127.0.0.1", "DNS:localhost"])
        other_crt, other_key = tlsfix.make_cert(tmp, "other", ["DNS:other.invalid"])
        env = dict(os.environ, PLANDEK_EXTRA_CA_FILE=crt)
        env_other = dict(os.environ, PLANDEK_EXTRA_CA_FILE=other_crt)
        good = serve(tlsfix.server_context(crt, key))
        wrong = serve(tlsfix.server_context(other_crt, other_key))
        plain = serve(None)
        base = "https://127.0.0.1:%d" % good.server_address[1]

        # The version pairs, over the wire.
        for current, offered, want in [("2.1.0.1", "2.2.0.0", "offer 2.2.0.0"),
                                       ("2.1.0.1", "2.1.0.1", "none"),
                                       ("2.5.0.0", "2.4.9.0", "none"),
                                       ("2.4.9", "2.4.9.1", "offer 2.4.9.1")]:
            rc, out, err, _ = run(base + "/v/" + offered, current, env)
            check("pair %s/%s" % (current, offered), rc == 0 and out == want, (rc, out, err))

        # Failures: exit 1 with a cause, nothing printed on stdout, and no hang.
        cases = [
            ("malformed", base + "/malformed", env, 10),
            ("2 MiB", base + "/big", env, 10),
            ("2 MiB without a length", base + "/big-chunked", env, 10),
            ("stalled", base + "/stall", env, 6),
            ("not found", base + "/none", env, 10),
            ("redirect", base + "/redirect", env, 10),
            ("plain http", "http://127.0.0.1:%d/v/9.0.0.0" % plain.server_address[1], env, 10),
            ("certificate for another name",
             "https://127.0.0.1:%d/v/9.0.0.0" % wrong.server_address[1], env_other, 10),
            ("unknown authority", base + "/v/9.0.0.0", dict(os.environ), 10),
            ("closed port", "https://127.0.0.1:1/v/9.0.0.0", env, 10),
        ]
        for name, url, e, limit in cases:
            REQUESTS.clear()
            rc, out, err, took = run(url, env=e)
            check(name, rc == 1 and out == "" and err, (rc, out, err))
            check(name + " time", took < limit, "%.1f s" % took)
            if name == "plain http":
                check(name + " not fetched", REQUESTS == [], REQUESTS)
            if name == "redirect":
                check(name + " not followed", REQUESTS == ["/redirect"], REQUESTS)

        # Usage: a version that is not one.
        p = subprocess.run([CLI, "update-check", "--url", base + "/v/3", "--current", "x"],
                           capture_output=True, text=True, timeout=20)
        check("bad --current", p.returncode == 2, (p.returncode, p.stderr))

    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
