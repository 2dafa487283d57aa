#!/usr/bin/env python3
"""What measuring the loudness of a result costs the renderer.

Ten minutes of 48 kHz mono (a 1 kHz tone with noise, about -20 dBFS),
rendered with the default settings as a plain float WAV, as Broadcast Wave
files whose version 2 bext carried some or all loudness figures, and as a
24-bit FLAC with and without ReplayGain track tags; the files alternate,
ROUNDS times, and the medians of wall time and CPU time (user + system of
the render) are printed, with each against the plain WAV.

Usage: scripts/loudness-cost.py RENDERER [ROUNDS] [FOLDER]
  (defaults: 5 rounds, files in build/loudness-cost). Needs flac and
  metaflac for the FLAC files.
"""
import array
import math
import os
import random
import resource
import statistics
import struct
import subprocess
import sys
import time

RATE, SECONDS = 48000, 600
UNKNOWN = 0x7FFF


def one_second(bits):
    random.seed(1)
    values = [0.1 * math.sin(2 * math.pi * 1000 * i / RATE) + 0.02 * (random.random() - 0.5) for i in range(RATE)]
    if bits == 32:
        return array.array("f", values).tobytes()
    return b"".join(struct.pack("<i", int(v * 8388607))[:3] for v in values)


def bext(figures):
    body = bytearray(602)
    body[346] = 2  # version 2: the loudness figures follow at byte 412
    for i, figure in enumerate(figures):
        struct.pack_into("<h", body, 412 + 2 * i, figure)
    return bytes(body)


def write_wav(path, bits, bext_body):
    if os.path.exists(path):
        return
    data = one_second(bits) * SECONDS
    fmt = struct.pack("<HHIIHH", 3 if bits == 32 else 1, 1, RATE, RATE * bits // 8, bits // 8, bits)
    chunks = b""
    if bext_body:
        chunks += b"bext" + struct.pack("<I", len(bext_body)) + bext_body
    chunks += b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def main():
    renderer = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = sys.argv[3] if len(sys.argv) > 3 else "build/loudness-cost"
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)

    carried = [-2300, 500, UNKNOWN, -2000, -2100]  # I, LRA, (no true peak), M, S
    cases = {
        "float WAV, no bext": ("plain-f32.wav", lambda p: write_wav(p, 32, None)),
        "float WAV, bext v2 with I only": ("i-f32.wav", lambda p: write_wav(p, 32, bext([-2300] + [UNKNOWN] * 4))),
        "float WAV, bext v2 with I, LRA, M, S": ("ilms-f32.wav", lambda p: write_wav(p, 32, bext(carried))),
        "float WAV, bext v2 with all five": ("all-f32.wav", lambda p: write_wav(p, 32, bext([-2300, 500, -100, -2000, -2100]))),
        "24-bit FLAC": ("plain-24.flac", None),
        "24-bit FLAC with ReplayGain tags": ("rg-24.flac", None),
    }
    for name, make in cases.values():
        if make:
            make(at(name))
    if not os.path.exists(at("rg-24.flac")):
        write_wav(at("plain-24.wav"), 24, None)
        subprocess.run(["flac", "-s", "-f", "-o", at("plain-24.flac"), at("plain-24.wav")], check=True)
        subprocess.run(["cp", at("plain-24.flac"), at("rg-24.flac")], check=True)
        subprocess.run(["metaflac", "--set-tag=REPLAYGAIN_TRACK_GAIN=-4.00 dB", "--set-tag=REPLAYGAIN_TRACK_PEAK=0.5", at("rg-24.flac")], check=True)

    times = {label: ([], []) for label in cases}
    for _ in range(rounds):
        for label, (name, _) in cases.items():
            out = at("out" + os.path.splitext(name)[1])
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([renderer, "-q", at(name), out], check=True)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            times[label][0].append(wall)
            times[label][1].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)

    plain = statistics.median(times["float WAV, no bext"][0])
    for label, (walls, cpus) in times.items():
        wall = statistics.median(walls)
        print(f"{label:40s} wall {wall:.3f} s   CPU {statistics.median(cpus):.3f} s   {wall / plain:.2f} x plain")


if __name__ == "__main__":
    main()
