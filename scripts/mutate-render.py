#!/usr/bin/env python3
"""Runs the renderer (an AddressSanitizer build, as `make asan` makes it) on
mutated copies of the fuzz corpus' audio files: chunk sizes, counts and
offsets set to values a damaged or crafted file holds, cuts, and copied or
zeroed stretches. Each run must exit 0, 1 or 2; say what went wrong in
lines of its own; leave no partial or stray file; leave its input as it
was; and bring no report from a sanitizer. A case that breaks any of these
is kept in the findings folder with its output.

Usage: scripts/mutate-render.py RENDERER CASES [SEED] [FINDINGS_DIR]
Exits 1 when a case failed."""

import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = [os.path.join(ROOT, "tests", "fuzz", "corpus", d) for d in ("wav_chunks", "aiff_chunks", "flac")]
INTERESTING = [0, 1, 2, 3, 4, 7, 8, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]


def chunk_fields(data):
    """Offsets of 32-bit fields that follow something shaped as a chunk id."""
    fields = []
    for i in range(len(data) - 8):
        head = data[i:i + 4]
        if all(32 <= b < 127 for b in head) and head != b"    ":
            fields.append(i + 4)
    return fields


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(6)
        fields = chunk_fields(data)
        if kind == 0 and fields:            # a chunk size, little or big endian
            at = rng.choice(fields)
            value = rng.choice(INTERESTING + [len(data) - at, len(data) - at - 4, rng.randrange(1 << 32)])
            data[at:at + 4] = struct.pack(rng.choice(["<I", ">I"]), value & 0xFFFFFFFF)
        elif kind == 1 and len(data) > 2:   # a count or offset somewhere
            at = rng.randrange(len(data) - 1)
            size = rng.choice([1, 2, 4]) if at + 4 <= len(data) else 1
            value = rng.choice(INTERESTING) & ((1 << (8 * size)) - 1)
            data[at:at + size] = value.to_bytes(size, rng.choice(["little", "big"]))
        elif kind == 2 and len(data) > 1:   # cut short
            del data[rng.randrange(1, len(data)):]
        elif kind == 3 and len(data) > 1:   # a stretch copied elsewhere
            start = rng.randrange(len(data))
            piece = data[start:start + rng.randint(1, 64)]
            at = rng.randrange(len(data))
            data[at:at] = piece
        elif kind == 4 and len(data) > 1:   # a stretch zeroed
            start = rng.randrange(len(data))
            end = min(len(data), start + rng.randint(1, 256))
            data[start:end] = bytes(end - start)
        else:                               # a byte flipped
            if data:
                at = rng.randrange(len(data))
                data[at] ^= 1 << rng.randrange(8)
    return bytes(data)


def limits():
    resource.setrlimit(resource.RLIMIT_CPU, (10, 12))


def run_case(renderer, source, data, output_ext, work):
    name = "in" + os.path.splitext(source)[1]
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    output = os.path.join(work, "out." + output_ext)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=1024",
               LSAN_OPTIONS="suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "sanitizers", "lsan.supp"),
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    try:
        result = subprocess.run([renderer, "-q", path, output], capture_output=True, timeout=60,
                                preexec_fn=limits, env=env)
    except subprocess.TimeoutExpired:
        return "no answer within 60 s", ""
    err = result.stderr.decode("utf-8", "replace")
    problems = []
    if result.returncode not in (0, 1, 2):
        problems.append("exit status %d" % result.returncode)
    if "Sanitizer" in err or "runtime error" in err:
        problems.append("a sanitizer report")
    for line in err.splitlines():
        if line and not line.startswith("tessaroeq-render: "):
            problems.append("a line not of its own: " + line[:80])
            break
    with open(path, "rb") as f:
        if f.read() != data:
            problems.append("the input changed")
    left = sorted(set(os.listdir(work)) - {name} - ({"out." + output_ext} if result.returncode == 0 else set()))
    if left:
        problems.append("files left: " + ", ".join(left))
    return "; ".join(problems), err


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    renderer, cases = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    findings = sys.argv[4] if len(sys.argv) > 4 else os.path.join(ROOT, "build-asan", "mutation-findings")
    rng = random.Random(seed)
    sources = sorted(os.path.join(d, f) for d in CORPUS for f in os.listdir(d))
    exits = {}
    failed = 0
    for case in range(cases):
        source = rng.choice(sources)
        with open(source, "rb") as f:
            data = mutate(f.read(), rng)
        work = tempfile.mkdtemp(prefix="tessaro-mutate-")
        try:
            problem, err = run_case(renderer, source, data, rng.choice(["wav", "aiff", "flac"]), work)
            if problem:
                failed += 1
                os.makedirs(findings, exist_ok=True)
                base = os.path.join(findings, "case-%d-%d%s" % (seed, case, os.path.splitext(source)[1]))
                with open(base, "wb") as f:
                    f.write(data)
                with open(base + ".txt", "w") as f:
                    f.write(problem + "\n" + err)
                print("mutate-render: FAILED: case %d (from %s): %s" % (case, os.path.basename(source), problem))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("mutate-render: %d cases, %d failed (seed %d)" % (cases, failed, seed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
