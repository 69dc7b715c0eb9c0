"""Runs bench_tools with a loopback https server that trickles a 1,000 KiB update document and
a mail sink that answers slowly. Start it inside scripts/isolated:
    scripts/isolated /usr/bin/python3 bench/tools/run.py build/bench/tools/bench_tools
"""
import asyncio
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from aiosmtpd.controller import Controller

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "tools"))
import tlsfix  # noqa: E402


class Trickle(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        head = b'<U>\n<UpdateData NewVersion="2.2.0.0">\n<ChangesLog>\n<Versions Count="1">\n<Version0 Name="x">\n' \
               b'<Sections Count="1">\n<Section0 Name="s">\n'
        tail = b"</Section0>\n</Sections>\n</Version0>\n</Versions>\n</ChangesLog>\n</UpdateData>\n</U>\n"
        line = b"a change line of the log, long enough to fill the document quickly\n"
        body = head + line * ((1000 * 1024 - len(head) - len(tail)) // len(line)) + tail
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = 10 * 1024
        for i in range(0, len(body), step):  # about 2 s for the whole document
            self.wfile.write(body[i:i + step])
            self.wfile.flush()
            time.sleep(0.02)


class Slow:
    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(3)
        return "250 OK"


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        crt, key = tlsfix.make_cert(tmp, "local", ["IP:127.0.0.1"])
        srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Trickle)
        srv.socket = tlsfix.server_context(crt, key).wrap_socket(srv.socket, server_side=True)
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        sink = Controller(Slow(), hostname="127.0.0.1", port=port)
        sink.start()
        env = dict(os.environ, PLANDEK_EXTRA_CA_FILE=crt)
        url = "https://127.0.0.1:%d/version.xml" % srv.server_address[1]
        r = subprocess.run([exe, "--url", url, "--relay", "127.0.0.1:%d" % port], env=env)
        sink.stop()
        return r.returncode


if __name__ == "__main__":
    sys.exit(main())
