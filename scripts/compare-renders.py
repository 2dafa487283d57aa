#!/usr/bin/env python3
"""Renders a table of inputs with two builds of the renderer and compares
what they give: the bytes of every output file (audio, settings, response,
plot, spectrum), stdout, stderr and the exit status. A change to how the
renderer is organised must leave all of it as it was.

The inputs: WAV files of every sample size and several channel counts with
the chunks field recorders write (bext of both versions, iXML, cue points,
labels, an odd-sized chunk, chunks after the audio), RF64, AIFF with
markers, comments and texts, FLAC with comments and a picture, Ogg Vorbis,
cut copies of each, the example recording, and the audio files of the fuzz
corpus (crafted and damaged chunk lists). Each is rendered to WAV, AIFF,
FLAC and Ogg Vorbis.

Usage: scripts/compare-renders.py REFERENCE_RENDERER NEW_RENDERER [WORK_DIR]
Prints one line per difference and a summary; exits 1 when any differs."""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000


def sine(frames, channels, freq=997.0, level=0.7):
    return [[level * math.sin(2 * math.pi * freq * (c + 1) * i / RATE + c) for i in range(frames)] for c in range(channels)]


def pcm_bytes(channels, bits, floating, big_endian=False):
    out = bytearray()
    frames = len(channels[0])
    for i in range(frames):
        for ch in channels:
            v = ch[i]
            if floating:
                out += struct.pack(">f" if big_endian else "<f", v)
                continue
            full = max(-(1 << (bits - 1)), min((1 << (bits - 1)) - 1, int(round(v * ((1 << (bits - 1)) - 1)))))
            if bits == 8 and not big_endian:
                out.append((full + 128) & 0xFF)
            else:
                raw = (full & ((1 << bits) - 1)).to_bytes(bits // 8, "big" if big_endian else "little")
                out += raw
    return bytes(out)


def chunk(cid, body, big_endian=False):
    size = struct.pack(">I" if big_endian else "<I", len(body))
    return cid + size + body + (b"\0" if len(body) & 1 else b"")


def bext(version):
    body = bytearray(602)
    body[0:12] = b"Dish take 1 "
    body[256:268] = b"FieldRecordr"
    body[320:330] = b"2026-06-01"
    body[330:338] = b"05:12:00"
    body[338:346] = struct.pack("<Q", 123456789)
    body[346:348] = struct.pack("<H", version)
    if version >= 2:
        body[412:422] = struct.pack("<hhhhh", -2300, 700, -100, -1500, -1800)
    return bytes(body) + b"A=PCM,F=48000,W=24,M=mono,T=recorder\r\n"


def wav(channels, bits, floating=False, extras_before=(), extras_after=(), rf64=False, extensible=False):
    n = len(channels)
    frame_bytes = n * bits // 8
    if extensible:
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, n, RATE, RATE * frame_bytes, frame_bytes, bits, 22, bits, 0)
        fmt += struct.pack("<IHH", 3 if floating else 1, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    else:
        fmt = struct.pack("<HHIIHH", 3 if floating else 1, n, RATE, RATE * frame_bytes, frame_bytes, bits)
    data = pcm_bytes(channels, bits, floating)
    body = b"WAVE"
    if rf64:
        body += chunk(b"ds64", struct.pack("<QQQI", 0, len(data), len(channels[0]), 0))
    body += chunk(b"fmt ", fmt) + b"".join(extras_before) + chunk(b"data", data) + b"".join(extras_after)
    if rf64:
        return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body
    return b"RIFF" + struct.pack("<I", len(body)) + body


def extended(rate):
    exponent = 16383 + int(math.floor(math.log2(rate)))
    mantissa = int(rate * (1 << (63 - int(math.floor(math.log2(rate))))))
    return struct.pack(">HQ", exponent, mantissa)


def aiff(channels, bits, extras=()):
    n, frames = len(channels), len(channels[0])
    comm = struct.pack(">hIh", n, frames, bits) + extended(RATE)
    ssnd = struct.pack(">II", 0, 0) + pcm_bytes(channels, bits, False, big_endian=True)
    body = b"AIFF" + chunk(b"COMM", comm, True) + b"".join(extras) + chunk(b"SSND", ssnd, True)
    return b"FORM" + struct.pack(">I", len(body)) + body


def recorder_chunks():
    cue = struct.pack("<I", 2) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 4800) + struct.pack("<II4sIII", 2, 0, b"data", 0, 0, 9600)
    labl = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"bird\0") + chunk(b"labl", struct.pack("<I", 2) + b"wind\0")
    ixml = b'<?xml version="1.0"?><BWFXML><PROJECT>dish</PROJECT></BWFXML>'
    return [chunk(b"bext", bext(1)), chunk(b"iXML", ixml), chunk(b"odd ", b"abc"), chunk(b"cue ", cue)], [chunk(b"LIST", labl), chunk(b"zzzz", b"after")]


def aiff_chunks():
    mark = struct.pack(">H", 2) + struct.pack(">HI", 1, 4800) + bytes([4]) + b"bird" + b"\0" + struct.pack(">HI", 2, 9600) + bytes([3]) + b"owl"
    comt = struct.pack(">H", 1) + struct.pack(">IHH", 0, 1, 11) + b"dish aimed!" + b"\0"
    return [chunk(b"MARK", mark, True), chunk(b"NAME", b"Take 3", True), chunk(b"COMT", comt, True), chunk(b"APPL", b"tsro" + b"x" * 5, True)]


def make_inputs(folder, renderer):
    files = {}
    before, after = recorder_chunks()
    mono = sine(4801, 1)
    stereo = sine(3000, 2)
    for bits, floating in ((8, False), (16, False), (24, False), (32, False), (32, True)):
        files["wav%d%s-mono.wav" % (bits, "f" if floating else "")] = wav(mono, bits, floating, before, after)
        files["wav%d%s-stereo.wav" % (bits, "f" if floating else "")] = wav(stereo, bits, floating)
    for n in (3, 6, 10):
        files["wav24-%dch.wav" % n] = wav(sine(1000, n), 24, extensible=True)
    files["wav16-bext2.wav"] = wav(mono, 16, extras_before=[chunk(b"bext", bext(2))])
    files["rf64-16.wav"] = wav(mono, 16, extras_before=before[:2], rf64=True)
    files["loud-clips.wav"] = wav([[1.5 * x for x in mono[0]]], 32, True)
    for bits in (8, 16, 24):
        files["aiff%d.aiff" % bits] = aiff(mono, bits, aiff_chunks())
    files["aiff16-stereo-plain.aiff"] = aiff(stereo, 16)
    for name in list(files):
        data = files[name]
        files["cut-" + name] = data[: int(len(data) * 0.6)]
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    # Compressed inputs, made by the reference renderer from the ones above
    # (FLAC then gets comments and a picture through metaflac when present).
    for source, target in (("wav16-stereo.wav", "flac16.flac"), ("wav24-mono.wav", "flac24.flac"), ("wav16-stereo.wav", "vorbis.ogg")):
        subprocess.run([renderer, "-q", os.path.join(folder, source), os.path.join(folder, target)], check=True)
    metaflac = shutil.which("metaflac")
    if metaflac:
        tagged = os.path.join(folder, "flac16-tagged.flac")
        shutil.copy(os.path.join(folder, "flac16.flac"), tagged)
        subprocess.run([metaflac, "--set-tag=TITLE=Dish", "--set-tag=REPLAYGAIN_TRACK_GAIN=-3 dB", "--set-tag=ARTIST=Field",
                        "--import-picture-from=3|image/png|cover|1x1x24/0|" + os.path.join(ROOT, "docs", "screenshot.png"), tagged], check=False)
    for name in ("flac16.flac", "flac24.flac", "vorbis.ogg"):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, "cut-" + name), "wb") as f:
            f.write(data[: int(len(data) * 0.6)])

    inputs = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    inputs.append(os.path.join(ROOT, "examples", "dish-recording.wav"))
    for corpus in ("wav_chunks", "aiff_chunks", "flac"):
        d = os.path.join(ROOT, "tests", "fuzz", "corpus", corpus)
        inputs += sorted(os.path.join(d, n) for n in os.listdir(d))
    findings = os.path.join(os.path.dirname(ROOT), "shared", "findings")
    if os.path.isdir(findings):
        inputs += sorted(os.path.join(findings, n) for n in os.listdir(findings) if not n.endswith(".md"))
    return inputs


def without_serial(data):
    """An Ogg stream with each page's serial number and checksum zeroed: the
    encoder picks the serial number at random, so two runs of the same build
    differ there and only there."""
    data = bytearray(data)
    at = data.find(b"OggS")
    while at >= 0 and at + 27 <= len(data):
        data[at + 14:at + 18] = b"\0" * 4
        data[at + 22:at + 26] = b"\0" * 4
        segments = data[at + 26]
        if at + 27 + segments > len(data):
            break
        at += 27 + segments + sum(data[at + 27:at + 27 + segments])
    return bytes(data)


def run(renderer, folder, args):
    os.makedirs(folder)
    result = subprocess.run([renderer] + args, cwd=folder, capture_output=True, timeout=120)
    outputs = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            outputs[name] = without_serial(f.read()) if name.endswith(".ogg") else f.read()
    return result.returncode, result.stdout, result.stderr.replace(folder.encode(), b"DIR"), outputs


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    reference, candidate = (os.path.abspath(p) for p in sys.argv[1:3])
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="tessaro-compare-")
    inputs_dir = os.path.join(work, "inputs")
    os.makedirs(inputs_dir, exist_ok=True)
    inputs = make_inputs(inputs_dir, reference)

    jobs = []
    for path in inputs:
        for ext in ("wav", "aiff", "flac", "ogg"):
            jobs.append((path, ["--preset", "Singbird (Far)", path, "out." + ext]))
    example = os.path.join(ROOT, "examples", "dish-recording.wav")
    jobs.append((example, ["--distance", "80", "--aim", "3", "--low-cut", "on", "--block-size", "37", example, "out.wav",
                           "--save-settings", "s.tessaro", "--response", "r.csv", "--plot", "p.png", "--spectrum", "sp.png"]))
    jobs.append((example, ["--preset", "Speech (Close)", "--plot", "p.png", "--response", "-"]))

    differing = 0
    table = {}
    for index, (path, args) in enumerate(jobs):
        ref = run(reference, os.path.join(work, "ref", str(index)), args)
        new = run(candidate, os.path.join(work, "new", str(index)), args)
        same = ref == new
        kind = os.path.splitext(path)[1] + "->" + args[-1].split(".")[-1] if args[-1].startswith("out.") else "side outputs"
        row = table.setdefault(kind, [0, 0, 0])
        row[0 if same else 1] += 1
        row[2] += 1 if ref[0] == 0 and ref[3] else 0
        if not same:
            differing += 1
            what = [w for w, a, b in (("status", ref[0], new[0]), ("stdout", ref[1], new[1]), ("stderr", ref[2], new[2]), ("files", ref[3], new[3])) if a != b]
            print("DIFFERS (%s): %s %s" % (", ".join(what), os.path.basename(path), " ".join(args[:-1][-2:] + [args[-1]])))

    print("%-18s %9s %9s %9s" % ("input -> output", "identical", "differing", "rendered"))
    for kind in sorted(table):
        print("%-18s %9d %9d %9d" % (kind, table[kind][0], table[kind][1], table[kind][2]))
    print("%d runs, %d identical, %d differing (work folder %s)" % (len(jobs), len(jobs) - differing, differing, work))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
