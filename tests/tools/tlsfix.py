"""Certificates made at test time: a self-signed one for 127.0.0.1/localhost (the test's own
authority, handed to the program with PLANDEK_EXTRA_CA_FILE) and one for another name."""
import os
import ssl
import subprocess


def make_cert(folder, name, names):
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".pem")
    san = ",".join(names)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + names[0].split(":", 1)[1], "-keyout", key, "-out", crt,
                    "-addext", "subjectAltName=" + san,
                    "-addext", "basicConstraints=critical,CA:TRUE"],
                   check=True, capture_output=True)
    return crt, key


def server_context(crt, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    return ctx
