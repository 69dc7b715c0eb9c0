"""plandek-cli report to a loopback SMTP sink (aiosmtpd), read back with Python's email."""
import email
import email.policy
import os
import socket
import subprocess
import sys
import tempfile
import time

import logging

from aiosmtpd.controller import Controller

sys.path.insert(0, os.path.dirname(__file__))
import tlsfix  # noqa: E402

CLI = os.environ["PLANDEK_CLI"]
SUCCESS = "The mail has been sent correctly. Thank you for helping us to improve our products"
FAILURE = ("Error sending the mail. This may be caused by firewall and/or antivirus filtering ports 25, 587, "
           "53 (UDP) and 53 (TCP).")


class Sink:
    def __init__(self):
        self.mails = []

    async def handle_DATA(self, server, session, envelope):
        self.mails.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content,
                           session.ssl is not None))
        return "250 OK"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(tls_ctx):
    sink = Sink()
    port = free_port()
    kw = {"tls_context": tls_ctx} if tls_ctx else {}
    c = Controller(sink, hostname="127.0.0.1", port=port, **kw)
    c.start()
    return c, sink, port


def report(relay, kind, title, body, env):
    t0 = time.monotonic()
    p = subprocess.run([CLI, "report", "--kind", kind, "--title", title, "--relay", relay],
                       input=body.encode("utf-8"), capture_output=True, timeout=60, env=env)
    return p.returncode, p.stdout.decode().strip(), p.stderr.decode().strip(), time.monotonic() - t0


def main():
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)  # the refused handshake is expected
    failures = []

    def check(name, cond, detail=""):
        if not cond:
            failures.append("%s: %s" % (name, detail))

    body = "First line\n.\n..two dots\nÄnderung: größer ✓\n\nend = done \nx" + "y" * 200 + "\n"
    with tempfile.TemporaryDirectory() as tmp:
        crt, key = tlsfix.make_cert(tmp, "local", ["IP:127.0.0.1", "DNS:localhost"])
        env = dict(os.environ, PLANDEK_EXTRA_CA_FILE=crt)
        tls, tls_sink, tls_port = start(tlsfix.server_context(crt, key))
        plain, plain_sink, plain_port = start(None)
        try:
            # Over STARTTLS: one Subject, no injected header, names, sender and body exact.
            rc, out, err, _ = report("127.0.0.1:%d" % tls_port, "bug", "a\r\nBcc: x@y.invalid", body, env)
            check("tls send", rc == 0 and out == SUCCESS, (rc, out, err))
            check("tls one mail", len(tls_sink.mails) == 1, len(tls_sink.mails))
            if tls_sink.mails:
                sender, rcpts, content, used_tls = tls_sink.mails[0]
                msg = email.message_from_bytes(content, policy=email.policy.default)
                check("tls used", used_tls)
                check("one recipient", rcpts == ["support@plandek.invalid"], rcpts)
                check("envelope sender", sender == "plandek_bug@plandek.invalid", sender)
                check("one subject", msg.get_all("Subject") == ["a Bcc: x@y.invalid"], msg.get_all("Subject"))
                check("no bcc", msg.get_all("Bcc") is None, msg.get_all("Bcc"))
                check("from", msg["From"].addresses[0].display_name == "Plandek App" and
                      msg["From"].addresses[0].addr_spec == "plandek_bug@plandek.invalid", msg["From"])
                check("to", msg["To"].addresses[0].display_name == "Developement Team", msg["To"])
                got = msg.get_content().replace("\r\n", "\n")
                check("body", got == body, repr(got))
                check("crlf lines", b"\n" not in content.replace(b"\r\n", b""), "bare LF in the message")

            # A feature request with a title that is not ASCII.
            title = "Größere Schrift ✓ — " + "lang " * 30
            rc, out, err, _ = report("127.0.0.1:%d" % tls_port, "feature", title, "ok\n", env)
            check("feature send", rc == 0, (rc, out, err))
            if len(tls_sink.mails) == 2:
                msg = email.message_from_bytes(tls_sink.mails[1][2], policy=email.policy.default)
                check("encoded subject", msg["Subject"] == title, repr(msg["Subject"]))
                check("feature sender", msg["From"].addresses[0].addr_spec == "plandek_feature@plandek.invalid",
                      msg["From"])

            # A sink that offers no STARTTLS still receives.
            rc, out, err, _ = report("127.0.0.1:%d" % plain_port, "bug", "plain", body, env)
            check("plain send", rc == 0 and len(plain_sink.mails) == 1, (rc, out, err))
            if plain_sink.mails:
                check("plain without tls", not plain_sink.mails[0][3])
                msg = email.message_from_bytes(plain_sink.mails[0][2], policy=email.policy.default)
                check("plain body", msg.get_content().replace("\r\n", "\n") == body)

            # STARTTLS offered with a certificate nobody vouches for: no silent fall back to plain.
            before = len(tls_sink.mails)
            rc, out, err, _ = report("127.0.0.1:%d" % tls_port, "bug", "untrusted", "x\n", dict(os.environ))
            check("untrusted refused", rc == 1 and out == FAILURE and len(tls_sink.mails) == before, (rc, out, err))
        finally:
            tls.stop()
            plain.stop()

        # Nobody listening: the failure text, at once.
        rc, out, err, took = report("127.0.0.1:%d" % free_port(), "bug", "closed", "x\n", env)
        check("closed port", rc == 1 and out == FAILURE and err, (rc, out, err))
        check("closed port time", took < 15, took)
        # A relay that is not host[:port].
        rc, out, err, _ = report("a:b:c", "bug", "bad relay", "x\n", env)
        check("bad relay", rc == 1 and out == FAILURE, (rc, out, err))

    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
