#!/usr/bin/env python3
"""Runs two builds of the renderer over a table of command lines and
compares what a person and a script see: stdout, stderr, the exit status
and the files left behind. A change to how the renderer reads its options,
handles signals or runs a batch must leave all of it as it was.

The table: the help, every option with its value missing, empty, malformed
and out of range in each spelling ("--name value", "--name=value", "-j4"),
every choice word and preset name, duplicates, options in the wrong mode,
control characters and names that are not UTF-8, and batches over a folder
of good, cut, damaged, missing and non-audio files; then a batch whose
first render alone is stopped by SIGTERM, SIGSEGV and SIGKILL. Each runs in
a fresh copy of a small fixture folder, at the same path for both builds;
how long a batch took is left out of the comparison.

Usage: scripts/compare-command-lines.py REFERENCE_RENDERER NEW_RENDERER
Prints each command line that differs and a summary; exits 1 when any does."""

import math
import os
import re
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

ref, new = (os.path.abspath(p) for p in sys.argv[1:3])


def write_wav(path, channels=1, frames=4800, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            v = int(8000 * math.sin(i * 0.05))
            for _ in range(channels):
                data += struct.pack("<h", v)
        w.writeframes(bytes(data))


def make_fixture(root):
    write_wav(os.path.join(root, "in.wav"))
    open(os.path.join(root, "notes.txt"), "w").write("not audio")
    open(os.path.join(root, "garbage.bin"), "w").write("VC2!garbage")
    os.mkdir(os.path.join(root, "sub"))
    os.makedirs(os.path.join(root, "takes/day2/deeper"))
    write_wav(os.path.join(root, "takes/a.wav"), 1, 9000)
    write_wav(os.path.join(root, "takes/day2/b.wav"), 2, 7000)
    subprocess.run([ref, "-q", os.path.join(root, "in.wav"), os.path.join(root, "takes/day2/deeper/c.flac")], check=True)
    write_wav(os.path.join(root, "loose.wav"), 1, 3000)
    open(os.path.join(root, "takes/notes.txt"), "w").write("wind")
    open(os.path.join(root, "takes/._a.wav"), "w").write("fork")
    open(os.path.join(root, "takes/day2/bad.wav"), "w").write("RIFF, then junk")
    # a WAV cut short: a warning from a render that succeeds
    data = open(os.path.join(root, "takes/a.wav"), "rb").read()
    open(os.path.join(root, "takes/day2/cut.wav"), "wb").write(data[: len(data) // 2])
    subprocess.run([ref, "-q", "--save-settings", os.path.join(root, "good.bin"), "--preset", "sport (close)"], check=True)
    os.makedirs(os.path.join(root, "other"))
    write_wav(os.path.join(root, "other/a.wav"), 1, 1000)
    open(os.path.join(root, "plain-file"), "w").write("x")
    write_wav(os.path.join(root, "eight.wav"), 8, 100)
    # a name from an older system, in Latin-1: its render refuses it
    os.makedirs(os.path.join(root, "latin"))
    write_wav(os.path.join(root, "latin/plain.wav"), 1, 2000)
    os.rename(os.path.join(root, "latin/plain.wav").encode(), os.path.join(root, "latin").encode() + b"/caf\xe9.wav")
    write_wav(os.path.join(root, "latin/plain.wav"), 1, 2000)


R = ["--response", "-"]
IO = ["in.wav", "out.wav"]
B = ["--output-dir", "eq"]

cases = [
    [], ["--help"], ["-h"], ["--help", "extra"], ["--preset", "bad", "--help"], ["--help", "--preset", "bad"],
    ["--help=x"], ["-h=1"], ["-h4"], ["--list-presets"], ["--list-presets=1"], ["-q"], ["--quiet"], ["--quiet=1"],
    ["-q4"], ["--frobnicate"], ["-x"], ["-"], ["--"], ["--", "--help"], ["--", "a", "b"], ["--", "a"], ["-x=3"],
    ["---preset=x"], ["--=5"], ["--Preset", "x"], ["-j"], ["-jx"], ["-j=4"], ["-j4"],
    ["--frobnicate", "--help"], ["--distance", "200", "--help"],
    ["bad\x1b[0mname\x7f"], ["--bad\x1b[0m"], ["--preset", "bad\x1b[0m"],
]
for option in ["--preset", "--microphone", "--wind-cover", "--low-cut", "--distance", "--aim", "--free-field",
               "--settings", "--save-settings", "--response", "--plot", "--spectrum", "--sample-rate", "--block-size",
               "--output-dir", "--suffix", "-j", "--jobs"]:
    cases += [[option], R + [option], [option + "="] + R, [option + "=x"] + R, [option, ""] + R, [option, "-"] + R]
for name in ["singbird (far)", "SINGBIRD (FAR)", "Sport (Close)", "Nightingale", "", " singbird (far)", "animal (close)"]:
    cases += [["--preset", name] + R, ["--preset=" + name] + R]
for value in ["A", "a", "B", "c", "C", "0", "1", "2", "3", "D", "", " A", "1.0", "Model A (Cardioid)", "-1"]:
    cases += [["--microphone", value] + R]
for value in ["none", "NONE", "Windjammer", "windjammer", "hwc", "HWC", "0", "1", "2", "3", "sock", ""]:
    cases += [["--wind-cover", value] + R]
for value in ["on", "off", "ON", "Off", "0", "1", "maybe", ""]:
    cases += [["--low-cut", value] + R]
for value in ["0", "100", "50.5", "150", "-1", "nan", "inf", "1e2", "1e3", " 50", "50 ", "0x10", "50%", "", "+5", ".5",
              "5.", "-0", "1e", "e5", "--5", "100.0001", "1e-300", "1e400", "١"]:
    cases += [["--distance", value] + R, ["--aim=" + value] + R, ["--free-field", value] + R]
for value in ["1000", "999", "768000", "768001", "44100.5", "-5", "abc", "48k", "", "inf"]:
    cases += [["--sample-rate", value] + R, ["--sample-rate", value] + IO]
for value in ["1", "0", "65536", "65537", "1.5", "0x10", "1e3", "512.0", "-1", "", "64"]:
    cases += [["--block-size", value] + R]
for value in ["0", "1", "4", "1024", "1025", "2.5", "x", "", "1e1"]:
    cases += [["-j", value] + IO, ["--jobs", value] + IO, ["-j" + value] + IO, ["--jobs=" + value] + IO,
              B + ["-j", value, "-q", "loose.wav"]]
cases += [
    ["--suffix", "a/b"] + B + ["loose.wav"], ["--suffix", ""] + B + ["loose.wav"], ["--suffix", "-eq"] + IO,
    ["--suffix=-eq"] + B + ["loose.wav"], ["--suffix", "a\\b"] + B + ["loose.wav"],
    ["--output-dir", ""], ["--output-dir", "", "loose.wav"], ["--output-dir=", "loose.wav"],
    B + ["--response", "r.csv", "loose.wav"], B + ["--plot", "p.png", "loose.wav"],
    B + ["--spectrum", "s.png", "loose.wav"], B + ["--save-settings", "s.bin", "loose.wav"],
    B + ["--save-settings", "s.bin", "--spectrum", "s.png", "loose.wav"],
    B + ["--spectrum", "s.png", "--save-settings", "s.bin", "loose.wav"],
    B + ["--sample-rate", "48000", "loose.wav"], B + ["--list-presets", "loose.wav"], B, B + [""], B + ["loose.wav", ""],
    B + ["--list-presets"], B + ["--sample-rate", "48000", "--list-presets"],
    ["--recursive"] + IO, ["--overwrite"] + IO, ["-j4"] + IO, ["--suffix", "x"] + IO, ["--recursive", "--jobs", "2"] + IO,
    ["--jobs", "2", "--recursive"] + IO, ["--recursive"], ["--recursive", "--response", "-"],
    ["--plot", "graph.jpg"], ["--plot", "graph.PNG"], ["--plot", ""], ["--plot", "graph.png", "--response", "r.csv"],
    ["--spectrum", "s.jpg"] + IO, ["--spectrum", "s.png"] + R, ["--spectrum", ""] + IO, ["--spectrum", "s.png"] + IO,
    ["--spectrum", "s.png", "--plot", "p.jpg"] + R, ["--spectrum", "s.jpg", "--plot", "p.jpg"] + R,
    ["in.wav"], IO + ["extra"], ["", "out.wav"], ["in.wav", ""], ["", ""], ["--sample-rate", "48000"] + IO,
    ["--settings="] + R, ["--save-settings", ""], ["--response", ""], ["--settings", "garbage.bin"] + R,
    ["--settings", "absent.bin"] + R, ["--settings", "good.bin"] + R, ["--settings", "good.bin", "--distance", "10"] + R,
    ["--save-settings", "s.bin"], ["--save-settings", "s.bin", "--preset", "singbird (far)", "--low-cut", "off"],
    ["--preset", "singbird (far)", "--preset", "nope"] + R, ["--preset", "nope", "--preset", "singbird (far)"] + R,
    ["--microphone", "A", "--microphone", "Z"] + R, ["--distance", "10", "--distance", "200"] + R,
    ["--distance", "10", "--distance", "90"] + R, ["--output-dir", "a", "--output-dir", "eq", "loose.wav"],
    ["--help", "--help"], ["-q", "-q"] + R, ["--response", "-", "--response", "-"], ["-h", "-q"],
    ["--microphone", "B", "--wind-cover", "hwc", "--low-cut", "off", "--distance", "10", "--aim", "20",
     "--free-field", "30"] + R, ["--sample-rate", "48000"] + R, ["--block-size", "64", "--sample-rate", "96000"] + R,
    ["--list-presets", "--response", "-"], ["--list-presets", "-q"],
    IO, ["-q"] + IO, ["--block-size", "7", "--preset", "animal (close)"] + IO, ["missing.wav", "out.wav"],
    ["sub", "out.wav"], ["in.wav", "sub"], ["notes.txt", "out.wav"], ["in.wav", "out.mp4"], ["in.wav", "nowhere/out.wav"],
    ["in.wav", "in.wav"], ["--", "in.wav", "out.wav"], ["--", "-q", "out.wav"], ["eight.wav", "out.flac"],
    [b"caf\xe9.wav", "out.wav"], ["--preset", b"\xff"], [b"--\xe9"],
    ["--spectrum", "s.png"], ["--plot", "p.png", "--spectrum", "s.png"], ["--plot", "p.PNG", "--spectrum", "s.Png"] + IO,
    B + ["--list-presets", "--response", "r", "loose.wav"], B + ["--list-presets", "--sample-rate", "48000", "x"],
    ["--recursive", "--output-dir=eq", "-j1", "--", "-x"], ["-j1", "--output-dir", "eq", "--suffix", "s", "--overwrite"],
    ["--preset", "sport (close)", "--plot", "p.png", "--save-settings", "s.bin", "--response", "r.csv"],
    ["--low-cut", "on", "--response", "-", "-j", "2"], ["-jq"] + IO, ["-jobs"] + IO, ["--j=4"] + IO,
    # batches
    B + ["takes"], B + ["takes/a.wav", "other/a.wav"], B + ["loose.wav", "loose.wav"],
    B + ["--recursive", "takes", "other/../takes"], ["--output-dir", "takes", "--recursive", "takes"],
    ["--output-dir", "takes/day2/new", "--recursive", "takes"], ["--output-dir", ".", "loose.wav"],
    ["--output-dir", "plain-file", "loose.wav"], ["loose.wav", "takes/a.wav", "out.wav"],
    B + ["-j", "1", "--recursive", "takes", "loose.wav"], B + ["-q", "-j", "1", "--recursive", "takes", "loose.wav"],
    B + ["-j", "2", "-q", "--recursive", "takes"], B + ["-j1", "missing.wav", "notes.txt", "sub", "loose.wav"],
    B + ["--recursive", "-j1", "missing.wav", "notes.txt", "sub", "loose.wav", "takes/day2/bad.wav"],
    B + ["-j", "1", "--preset", "singbird (far)", "--aim", "40", "--suffix", "-eq", "--recursive", "takes"],
    B + ["-j", "1", "--settings", "garbage.bin", "loose.wav"], B + ["-j", "1", "--settings", "absent.bin", "loose.wav"],
    B + ["-j", "1", "--block-size", "3", "takes/day2/cut.wav"], B + ["-j1", "eight.wav"],
    B + ["-j1", "--", "-q", "loose.wav"], B + ["-j1", "loose.wav", "--overwrite"], B + ["-j1", "--recursive", "latin"],
]


def tree(root):
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            result[os.path.relpath(path, root)] = open(path, "rb").read()
    return result


def run(binary, args, fixture):
    # one path for both binaries: messages may name the folder
    work = os.path.join(tempfile.gettempdir(), "clicmp-work-%d" % os.getpid())
    shutil.copytree(fixture, work, symlinks=True)
    p = subprocess.run([binary] + args, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    files = tree(work)
    shutil.rmtree(work)
    return p.returncode, p.stdout, p.stderr, files


def masked(err):
    # a batch's summary says how long it took
    return re.sub(rb" in \d+ (s|min \d+ s|h \d+ min)(;|\n)", rb" in T\2", err)


def write_long_wav(path, seconds):
    one = b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.05))) for i in range(48000))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(one * seconds)


def stopped_batch(binary, fixture, signo):
    """A batch of two long files, one at a time, whose first render alone is
    stopped by `signo` once it is writing."""
    work = os.path.join(tempfile.gettempdir(), "clicmp-work-%d" % os.getpid())
    shutil.copytree(fixture, work, symlinks=True)
    os.makedirs(os.path.join(work, "long"))
    for name in ("a.wav", "b.wav"):
        shutil.copy(os.path.join(fixture, "..", "long.wav"), os.path.join(work, "long", name))
    batch = subprocess.Popen([binary, "--block-size", "1", "-j1", "--output-dir", "eq", "--recursive", "long"], cwd=work,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    child = None
    for _ in range(2000):
        found = subprocess.run(["pgrep", "-P", str(batch.pid)], capture_output=True, text=True).stdout.split()
        partial = [n for _, _, names in os.walk(work) for n in names if ".tessaroeq-partial-" in n]
        if found and partial:
            child = int(found[0])
            break
        time.sleep(0.005)
    if child is not None:
        os.kill(child, signo)
    out, err = batch.communicate(timeout=300)
    # SIGKILL leaves the render's partial file, named after its process
    files = {re.sub(r"(\.tessaroeq-partial-)\d+", r"\1N", name): data for name, data in tree(work).items()}
    shutil.rmtree(work)
    return batch.returncode, out, masked(err).replace(work.encode(), b"WORK"), files


top = tempfile.mkdtemp(prefix="clicmp-fixture-")
fixture = os.path.join(top, "fixture")
os.mkdir(fixture)
make_fixture(fixture)
write_long_wav(os.path.join(top, "long.wav"), 120)
args_as_bytes = lambda a: [x if isinstance(x, bytes) else x.encode() for x in a]
same = differ = 0


def compare(what, a, b):
    global same, differ
    if a == b:
        same += 1
        return
    differ += 1
    print("DIFFERS:", what)
    for part, x, y in zip(("status", "stdout", "stderr", "files"), a, b):
        if x != y:
            x, y = (sorted(x), sorted(y)) if part == "files" else (x, y)
            print("   %s, new: %r\n   %s, reference: %r" % (part, x, part, y))


for args in cases:
    args = args_as_bytes(args)
    a, b = run(new, args, fixture), run(ref, args, fixture)
    compare(args, (a[0], a[1], masked(a[2]), a[3]), (b[0], b[1], masked(b[2]), b[3]))

for signo in (signal.SIGTERM, signal.SIGSEGV, signal.SIGKILL):
    compare("a batch whose first render is stopped by %s" % signo.name, stopped_batch(new, fixture, signo),
            stopped_batch(ref, fixture, signo))

shutil.rmtree(top)
print(f"{same + differ} command lines: {same} identical, {differ} differ")
sys.exit(1 if differ else 0)
