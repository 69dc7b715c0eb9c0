#!/usr/bin/python3
"""Runs bench_response, checks its summed responses against scipy.signal.sosfreqz on the same
coefficients, times scipy on the same evaluation, and prints the timing table with ratios.

usage: compare.py BENCH_BINARY [extra benchmark args]
Exit status 1 when the results disagree (|dB| > 1e-3 where the level is above -60 dB, or the
phase differs modulo 2 pi by more than 1e-4 rad).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import signal


def load(path):
    raw = open(path, "rb").read()
    assert raw[:4] == b"PLDR", "not a response dump"
    points, channels, sections = np.frombuffer(raw, "<i4", 3, 4)
    data = np.frombuffer(raw, "<f4", offset=16)
    off = 0

    def take(n):
        nonlocal off
        part = data[off:off + n]
        off += n
        return part

    hw = take(points)
    freq = take(points)
    coef = take(channels * sections * 5).reshape(channels, sections, 5)
    dB = take(channels * points).reshape(channels, points)
    phase = take(channels * points).reshape(channels, points)
    return hw, freq, coef, dB, phase


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "resp.bin")
        out = subprocess.run([binary, "--dump", dump, "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"] + sys.argv[2:],
                             check=True, capture_output=True, text=True).stdout
        hw, freq, coef, dB, phase = load(dump)
    results = {b["run_name"]: b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"}

    w = hw.astype(np.float64)
    sos = [np.column_stack([c[:, 0], c[:, 1], c[:, 2], np.ones(len(c)), -c[:, 3], -c[:, 4]]).astype(np.float64)
           for c in coef]

    def scipy_eval():
        return [signal.sosfreqz(s, worN=w)[1] for s in sos]

    h = scipy_eval()
    runs = []
    for _ in range(20):
        t = time.perf_counter()
        scipy_eval()
        runs.append(time.perf_counter() - t)
    scipy_ms = float(np.median(runs)) * 1e3

    worst_db = worst_ph = 0.0
    for ch in range(len(sos)):
        ref = 20 * np.log10(np.abs(h[ch]))
        mask = ref > -60
        worst_db = max(worst_db, float(np.max(np.abs(dB[ch][mask] - ref[mask]), initial=0)))
        d = (phase[ch][mask] - np.angle(h[ch][mask]) + np.pi) % (2 * np.pi) - np.pi
        worst_ph = max(worst_ph, float(np.max(np.abs(d), initial=0)))
    live = sum(int(np.sum(20 * np.log10(np.abs(x)) > -60)) for x in h)
    agree = worst_db < 1e-3 and worst_ph < 1e-4 and live > len(h) * len(w) // 2

    def ms(name):
        return results[name]["real_time"] / 1e3 if name in results else float("nan")

    full = ms("FullRecompute/real_time")
    single = ms("SingleThread/real_time")
    per_table = ms("PerSectionCalls/1/real_time")
    per_trig = ms("PerSectionCalls/0/real_time")
    drag = ms("DragStep/real_time")
    evals = coef.shape[0] * coef.shape[1] * len(w)
    single_cpu = results["SingleThread/real_time"]["cpu_time"] / 1e3 if "SingleThread/real_time" in results else float("nan")
    print(f"{coef.shape[0]} channels x {coef.shape[1]} sections x {len(w)} points = {evals} evaluations")
    print(f"{'variant':58s} {'ms':>8s}")
    print(f"{'full recompute, workers, one hand-off':58s} {full:8.3f}")
    print(f"{'same, calling thread alone':58s} {single:8.3f}  ({single * 1e6 / evals:.1f} ns/eval)")
    print(f"{'same, its CPU time (unaffected by other load)':58s} {single_cpu:8.3f}  ({single_cpu * 1e6 / evals:.1f} ns/eval)")
    print(f"{'one call per section through the workers, trig tables':58s} {per_table:8.3f}")
    print(f"{'one call per section, sin/cos per point':58s} {per_trig:8.3f}")
    print(f"{'drag step (subtract + add one section)':58s} {drag:8.3f}")
    print(f"{'scipy.signal.sosfreqz, same coefficients':58s} {scipy_ms:8.3f}")
    print(f"scipy / full recompute = {scipy_ms / full:.1f}x (goal >= 5)")
    print(f"full recompute / (single thread / 2 cores) = {full / (single / 2):.2f} (goal <= 1.5)")
    print(f"drag step {drag:.3f} ms (goal < 0.3)")
    print(f"agreement with sosfreqz: max |dB| {worst_db:.2e} (level > -60 dB), max |phase| {worst_ph:.2e} rad")
    print("PASS" if agree else "FAIL")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
