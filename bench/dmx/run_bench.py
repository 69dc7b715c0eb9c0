#!/usr/bin/python3
"""One run, one table: ArtDmx encoding beside memcpy, then N Art-Net senders changing a channel
44 times a second each (DMX512's full-frame rate), counted per Port-Address by an independent
receiver, and the same senders flat out. Runs in a private network namespace (loopback only).

  scripts/isolated /usr/bin/python3 bench/dmx/run_bench.py build/bench/dmx/bench_dmx
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = [sys.executable, os.path.join(HERE, "..", "..", "tests", "dmx", "artnet_peer.py")]
RATE = 44.0


def micro(binary):
    r = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                        "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
    rows = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"]] = b["cpu_time"]
    return rows


def load(binary, n, seconds, flat_out=False):
    rx = subprocess.Popen(PEER + ["recv", "--bind", "127.0.0.1", "--seconds", str(seconds + 2.5)] + (["--fast"] if flat_out else []),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    args = [binary, "--load", str(n), "--dest", "127.0.0.1", "--bind", "127.0.0.2", "--seconds", str(seconds)]
    if flat_out:
        args.append("--flat-out")
    start = time.monotonic()
    p = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    sender = json.loads(p.stdout.read())
    out, err = rx.communicate(timeout=seconds + 30)
    got = json.loads(out)
    cpu = (usage.ru_utime + usage.ru_stime) / wall
    return sender, got, cpu


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/dmx/bench_dmx"
    if os.environ.get("PLANDEK_ISOLATED") != "1":
        sys.exit("run this inside scripts/isolated")
    m = micro(binary)
    copy = m["BM_Memcpy530"]
    print("| measure | value | target | met |")
    print("|---|---|---|---|")
    for arg, name, target in (("128", "encode, master 128", 3.0), ("255", "encode, master 255", 1.5), ("511", "encode, black-out", None)):
        t = m[f"BM_EncodeArtDmx/{arg}"]
        ratio = t / copy
        print(f"| {name} ÷ memcpy 530 B ({t:.1f} ns ÷ {copy:.1f} ns) | {ratio:.2f}× | "
              f"{'≤ %.1f×' % target if target else '—'} | {('yes' if ratio <= target else 'NO') if target else '—'} |")
    seconds = 10.0
    for n in (1, 16, 64):
        sender, got, cpu = load(binary, n, seconds)
        counts = [got["frames"].get(str(pa), 0) for pa in range(n)]
        span = seconds
        per_universe = min(counts) / span / RATE if counts else 0
        max_gap = max(got["max_gap"].values(), default=0)
        print(f"| N = {n}: frames/s per universe ÷ 44 (lowest of {n}) | {per_universe:.3f} | ≥ 0.99 at N = 64 | "
              f"{'yes' if per_universe >= 0.99 else 'NO'} |")
        print(f"| N = {n}: largest gap between frames of one universe | {max_gap * 1000:.1f} ms | ≤ {2000 / RATE:.1f} ms | "
              f"{'yes' if max_gap <= 2 / RATE else 'NO'} |")
        print(f"| N = {n}: sender CPU share (sent {sender['sent']}, received {sum(counts)}, bad {len(got['bad'])}) | "
              f"{cpu * 100:.1f} % | — | — |")
    flat_seconds = 3.0
    sender, got, cpu = load(binary, 64, flat_seconds, flat_out=True)
    received = sum(got["frames"].values())
    ratio = received / sender["seconds"] / (RATE * 64)
    print(f"| flat out, N = 64: received frames/s ÷ (44 × 64) (sent {sender['sent']}, received {received}) | {ratio:.1f} | "
          f"≥ 10 | {'yes' if ratio >= 10 else 'NO'} |")
    sent_ratio = sender["sent"] / sender["seconds"] / (RATE * 64)
    print(f"| flat out, N = 64: sent frames/s ÷ (44 × 64) | {sent_ratio:.1f} | — | — |")
    print(f"| flat out: sender CPU share | {cpu * 100:.1f} % | — | — |")
    print(f"\nload average during the run: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPU(s)")


if __name__ == "__main__":
    main()
