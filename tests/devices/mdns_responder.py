#!/usr/bin/python3
"""An independent mDNS responder announcing one "_osc._udp" unit (python3-zeroconf)."""
import argparse
import signal
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ip", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--txt", action="append", default=[], help="key=value")
    a = ap.parse_args()
    props = {}
    for kv in a.txt:
        k, _, v = kv.partition("=")
        props[k] = v
    # The unit's host name carries the instance name as its first label.
    info = ServiceInfo(
        "_osc._udp.local.",
        f"{a.name}._osc._udp.local.",
        addresses=[socket.inet_aton(a.ip)],
        port=a.port,
        properties=props,
        server=f"{a.name}.local.",
    )
    zc = Zeroconf(interfaces=[a.ip], ip_version=IPVersion.V4Only)
    zc.register_service(info)
    print("READY", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            time.sleep(1)
    finally:
        zc.close()


if __name__ == "__main__":
    main()
