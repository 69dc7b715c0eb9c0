#!/usr/bin/python3
"""The program as a process: the start-up trace lines, a start file that cannot be opened, and
an idle program with a 1,000-device project and the device layer on (under 2 % of a core over
10 s). Runs inside scripts/isolated (ctest's whole suite does)."""
import os
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ["PLANDEK_BINARY_DIR"]
CLI = os.environ["PLANDEK_CLI"]
PLANDEK = os.path.join(BIN, "app", "plandek")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def env(**extra):
    e = dict(os.environ, QT_QPA_PLATFORM="offscreen", PLANDEK_TRACE="1", PLANDEK_TEST_DEVICE_TYPES="1")
    e.update(extra)
    return e


def start(args, **extra):
    return subprocess.Popen([PLANDEK, *args], env=env(**extra), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)


def wait_line(p, prefix, timeout=30):
    end = time.monotonic() + timeout
    lines = []
    # A program stuck in a dialog must not stall the test: reading ends when it is killed.
    watchdog = threading.Timer(timeout, p.kill)
    watchdog.start()
    while time.monotonic() < end:
        line = p.stderr.readline()
        if not line:
            break
        lines.append(line.rstrip())
        if line.startswith(prefix):
            watchdog.cancel()
            return line.strip(), lines
    watchdog.cancel()
    return None, lines


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def main():
    tmp = tempfile.mkdtemp(prefix="plandek-start-")
    big = os.path.join(tmp, "big.pkf")
    devices = []
    for _ in range(1000):
        devices += ["--device", "240"]
    subprocess.run([CLI, "new", "--project", "Big", *devices, "--save", big], check=True, env=env(),
                   stdout=subprocess.DEVNULL)

    # Trace lines; a ".txt" start file gives a new project (two items).
    for args, items in (([os.path.join(tmp, "x.txt"), "--no-network"], 2), (["--no-network"], 2)):
        p = start(args, PLANDEK_QUIT_AFTER_MS="3000")
        first, lines = wait_line(p, "plandek: first-paint")
        opened, more = wait_line(p, "plandek: opened")
        p.wait(timeout=30)
        check(first is not None, f"{args}: first-paint line: {lines}")
        check(opened == f"plandek: opened {items}", f"{args}: opened line {opened!r} {more}")
        check(p.returncode == 0, f"{args}: exit code {p.returncode}")

    # Idle with the big project and discovery running.
    p = start([big], PLANDEK_NO_NETWORK="0")
    opened, lines = wait_line(p, "plandek: opened", timeout=120)
    check(opened == "plandek: opened 1002", f"big project opened: {opened!r} {lines[-3:]}")
    time.sleep(2)  # settle (first discovery questions, layout)
    hz = os.sysconf("SC_CLK_TCK")
    t0, c0 = time.monotonic(), cpu_ticks(p.pid)
    time.sleep(10)
    t1, c1 = time.monotonic(), cpu_ticks(p.pid)
    share = (c1 - c0) / hz / (t1 - t0)
    print(f"idle CPU share over {t1 - t0:.1f} s: {share * 100:.2f} %", flush=True)
    check(share < 0.02, f"idle CPU {share * 100:.2f} % of a core")
    p.terminate()
    p.wait(timeout=30)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
