#!/usr/bin/env bash
# Checks tessaroeq-render.exe, the renderer built for Windows, under Wine:
#   - the example recording rendered by it and by the Linux renderer with a
#     table of settings, and FLAC and AIFF results written and read back by
#     each: bit for bit, or else the largest difference, which must stay
#     below -120 dB re the signal (its RMS); the loudness figures of a
#     Broadcast Wave result and a FLAC result's ReplayGain tags alike;
#   - what it promises about files, as far as Windows allows: refusals, the
#     input never written, no partial file left, Ctrl+C (Wine turns SIGINT
#     into the console's Ctrl+C event), leftovers of a stopped run removed
#     while those of a running one are kept, names in any script, and a
#     batch with its child processes, interrupted too.
# Usage: scripts/windows-render-check.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
#   (defaults: build-windows and build). Skipped, with a message, when the
#   Linux renderer has not been built. The files are kept in
#   WINDOWS_BUILD_DIR/render-check/; a failure names the check.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win_build=$(cd "${1:-build-windows}" && pwd) || { echo "windows-render-check: FAILED: no build folder ${1:-build-windows}" >&2; exit 1; }
linux_build=${2:-build}
exe="$win_build/tools/tessaroeq-render.exe"
linux="$(cd "$linux_build" 2>/dev/null && pwd || echo "$linux_build")/tools/tessaroeq-render"
wine=/usr/lib/wine/wine64

fail() { echo "windows-render-check: FAILED: $*" >&2; exit 1; }
pass() { echo "windows-render-check: ok: $*"; }

[ -x "$wine" ] || fail "Wine is not installed (scripts/install-deps.sh windows installs it)"
[ -f "$exe" ] || fail "no renderer at $exe (make windows first)"
command -v python3 >/dev/null || fail "python3 is not installed"
if [ ! -x "$linux" ]; then
  echo "windows-render-check: SKIPPED: no Linux renderer at $linux to compare with (make build builds it)"
  exit 0
fi

export WINEPREFIX="${WINEPREFIX:-$win_build/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work="$win_build/render-check"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Through the launcher that starts a program again when Wine gives up on it
# before it runs (see wine-run.sh); the interruptions below start Wine
# themselves, to send it their signals.
export WINE_RUN_NOTES="$work/wine-run-notes.txt"
win() { "$root/scripts/wine-run.sh" "$exe" "$@"; }
lin() { "$linux" "$@"; }

# compare WHAT REFERENCE RESULT: WAV files (integer samples) alike bit for
# bit, or within -120 dB of the reference's RMS.
compare() {
  if cmp -s "$2" "$3"; then
    pass "$1: bit-identical"
    return
  fi
  local verdict
  verdict=$(python3 - "$2" "$3" <<'EOF'
import math, sys, wave

def samples(path):
    with wave.open(path) as w:
        width, data = w.getsampwidth(), w.readframes(w.getnframes())
    if width == 1:
        return [(b - 128) / 128.0 for b in data]
    scale = float(1 << (8 * width - 1))
    return [int.from_bytes(data[i:i + width], "little", signed=True) / scale for i in range(0, len(data), width)]

a, b = samples(sys.argv[1]), samples(sys.argv[2])
if len(a) != len(b):
    print("lengths differ: %d and %d samples" % (len(a), len(b)))
    sys.exit(0)
rms = math.sqrt(sum(x * x for x in a) / len(a))
worst = max(abs(x - y) for x, y in zip(a, b))
print("%.1f" % (20 * math.log10(worst / rms)) if worst > 0 and rms > 0 else "headers differ, samples alike")
EOF
)
  case "$verdict" in
    -*) awk -v d="$verdict" 'BEGIN { exit !(d < -120) }' || fail "$1: largest difference $verdict dB re the signal (limit -120 dB)"
        pass "$1: largest difference $verdict dB re the signal" ;;
    *) fail "$1: $verdict" ;;
  esac
}

# expect_status WHAT STATUS COMMAND...: runs it with stderr in err.txt.
expect_status() {
  local what=$1 expected=$2 status=0
  shift 2
  "$@" 2>err.txt >/dev/null || status=$?
  [ "$status" = "$expected" ] || fail "$what: exit status $status, not $expected: $(cat err.txt)"
}

# wait_for_partial NAME: until the render has created NAME.tessaroeq-partial-N.
wait_for_partial() {
  for _ in $(seq 200); do
    compgen -G "$1.tessaroeq-partial-*" >/dev/null && return 0
    sleep 0.05
  done
  fail "no partial file of $1 appeared"
}

no_partials_left() {
  local left
  left=$(find . -name '*.tessaroeq-partial-*')
  [ -z "$left" ] || fail "$1: partial files left: $left"
}

cp "$root/examples/dish-recording.wav" take.wav
take_sum=$(sha256sum <take.wav)

# ------------------------------------------------------------- the audio
settings=(
  ""
  "--preset|Singbird (Far)"
  "--microphone|C|--wind-cover|hwc|--distance|90"
  "--low-cut|off"
)
for i in "${!settings[@]}"; do
  args=()
  [ -z "${settings[$i]}" ] || IFS='|' read -r -a args <<<"${settings[$i]}"
  win -q "${args[@]}" take.wav "w$i.wav" || fail "Windows render with ${args[*]:-the default settings}"
  lin -q "${args[@]}" take.wav "l$i.wav"
  compare "${args[*]:-default settings}" "l$i.wav" "w$i.wav"
done

# A result in another format, and that file read back (both by the renderer
# of the same system).
for format in flac aiff; do
  win -q --preset "Singbird (Far)" take.wav "w.$format" || fail "Windows render to $format"
  lin -q --preset "Singbird (Far)" take.wav "l.$format"
  cmp -s "l.$format" "w.$format" && bytes="byte-identical files" || bytes="files differ in bytes"
  win -q --low-cut off "w.$format" "w-$format-back.wav" || fail "Windows render of its own $format"
  lin -q --low-cut off "l.$format" "l-$format-back.wav"
  compare "$format written and read back ($bytes)" "l-$format-back.wav" "w-$format-back.wav"
done

# Loudness figures, measured beside the writing on threads of their own:
# a Broadcast Wave recording that carries all five (the true peak among
# them) and a FLAC recording with ReplayGain track tags get the same
# figures from both renderers.
python3 - <<'EOF'
import struct

def riff_chunks(data):
    at, chunks = 12, []
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
        chunks.append((cid, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return chunks

bext = bytearray(602)
bext[346] = 2
body = b'WAVE'
for cid, chunk in [(b'bext', bytes(bext))] + riff_chunks(open('take.wav', 'rb').read()):
    body += cid + struct.pack('<I', len(chunk)) + chunk + b'\0' * (len(chunk) & 1)
open('take-bext.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)

flac = open('l.flac', 'rb').read()
at, blocks = 4, []
while True:
    head, size = flac[at], int.from_bytes(flac[at + 1:at + 4], 'big')
    blocks.append((head & 0x7f, flac[at + 4:at + 4 + size]))
    at += 4 + size
    if head & 0x80:
        break
entries = [b'TITLE=take', b'REPLAYGAIN_TRACK_GAIN=-1.00 dB', b'REPLAYGAIN_TRACK_PEAK=0.5']
comments = struct.pack('<I', 6) + b'vendor' + struct.pack('<I', len(entries)) + b''.join(struct.pack('<I', len(e)) + e for e in entries)
blocks = [b for b in blocks if b[0] != 4] + [(4, comments)]
out = b'fLaC'
for i, (kind, data) in enumerate(blocks):
    out += bytes([kind | (0x80 if i == len(blocks) - 1 else 0)]) + len(data).to_bytes(3, 'big') + data
open('take-rg.flac', 'wb').write(out + flac[at:])
EOF
win -q take-bext.wav w-bext.wav || fail "Windows render of a Broadcast Wave recording"
lin -q take-bext.wav l-bext.wav
cmp -s l-bext.wav w-bext.wav || fail "the loudness figures (bext) differ from the Linux renderer's"
pass "loudness figures of a bext, true peak included: byte-identical files"
win -q take-rg.flac w-rg.flac || fail "Windows render of a FLAC recording with ReplayGain tags"
lin -q take-rg.flac l-rg.flac
replaygain() { grep -a -o 'REPLAYGAIN_TRACK_[A-Z]*=[-+0-9. dB]*' "$1"; }
[ -n "$(replaygain l-rg.flac)" ] || fail "no ReplayGain tags in the Linux renderer's FLAC result"
[ "$(replaygain l-rg.flac)" = "$(replaygain w-rg.flac)" ] || fail "the ReplayGain figures differ from the Linux renderer's"
pass "ReplayGain figures of a FLAC result: the same"

# --response to stdout: the bytes of the file, "\n" and all.
win --response - --preset "Singbird (Far)" >w-response.csv
lin --response - --preset "Singbird (Far)" >l-response.csv
cmp -s l-response.csv w-response.csv || fail "--response - differs from the Linux renderer's"
pass "--response - gives the Linux renderer's bytes"

# ------------------------------------------------------------- the files
ln take.wav take-hard-link.wav
mkdir folder
# status|part of the one line on stderr|arguments
refusals=(
  "1|'take-hard-link.wav' is the INPUT file|take.wav|take-hard-link.wav"
  "1|is the INPUT file|take.wav|TAKE.WAV"
  "2|--response 'take-hard-link.wav' is the INPUT file|--response|take-hard-link.wav|take.wav|out.wav"
  "1|OUTPUT 'NUL' is not a regular file|take.wav|NUL"
  "1|OUTPUT 'CON' is not a regular file|take.wav|CON"
  "1|--response 'con.csv' is not a regular file|--response|con.csv"
  "1|'o?.wav' is not a file name this system allows|take.wav|o?.wav"
  "1|input 'missing.wav' does not exist|missing.wav|out.wav"
  "1|input 'folder' is a folder|folder|out.wav"
  "1|OUTPUT 'folder' is a folder|take.wav|folder"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r -a fields <<<"$refusal"
  expect_status "${fields[*]:2}" "${fields[0]}" win "${fields[@]:2}"
  grep -qF -- "${fields[1]}" err.txt || fail "${fields[*]:2}: said $(cat err.txt)"
  [ "$(wc -l <err.txt)" = 1 ] || fail "${fields[*]:2}: more than one line: $(cat err.txt)"
done
[ ! -e out.wav ] || fail "a refused render wrote out.wav"
pass "refusals: the input by hard link and by another spelling, device names, a name Windows refuses, missing, folders (one line, exit 1 or 2)"

# A result replaces the file there, which no reader has locked.
echo "previous result" >replaced.wav
win -q take.wav replaced.wav || fail "replacing an existing result"
cmp -s l0.wav replaced.wav || fail "the replaced result differs"
pass "an existing result is replaced"

# Names in any script, on the command line, in the files and in messages.
cp take.wav "Vogel-ä-日本.wav"
win "Vogel-ä-日本.wav" "Ergebnis-ö-日本.wav" 2>err.txt || fail "non-ASCII names: $(cat err.txt)"
grep -qF "wrote 'Ergebnis-ö-日本.wav'" err.txt || fail "non-ASCII names: said $(cat err.txt)"
cmp -s l0.wav "Ergebnis-ö-日本.wav" || fail "non-ASCII names: the result differs"
pass "non-ASCII names"

# Paths in the literal "\\?\" form (Windows' way past 260 characters),
# for a result, a settings file and a batch's DIR.
literal="\\\\?\\Z:$(pwd | tr / '\\\\')"
win -q take.wav "$literal\\literal.wav" 2>err.txt || fail "a literal-form OUTPUT: $(cat err.txt)"
cmp -s l0.wav literal.wav || fail "a literal-form OUTPUT: the result differs"
win -q --save-settings "$literal\\literal.bin" 2>err.txt || fail "a literal-form settings file: $(cat err.txt)"
lin -q --save-settings linux.bin && cmp -s linux.bin literal.bin || fail "a literal-form settings file differs from Linux's"
win -q --output-dir "$literal\\eq-literal" take.wav 2>err.txt || fail "a literal-form DIR: $(cat err.txt)"
cmp -s l0.wav eq-literal/take.wav || fail "a literal-form DIR: the result differs"
pass "paths in the literal \\\\?\\ form: OUTPUT, --save-settings, --output-dir"

# Plain paths past 260 characters: the renderer's manifest says it takes
# them, which Windows then allows where its long-path setting is on (Wine
# always does).
grep -qa "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>" "$exe" \
  || fail "the renderer's manifest does not say it takes long paths"
deep=$(printf 'archive-folder-%02d/' $(seq 1 15))
mkdir -p "$deep"
cp take.wav "${deep}take.wav"
plain="Z:$(pwd | tr / '\\')\\$(printf '%s' "$deep" | tr / '\\')"
[ ${#plain} -gt 300 ] || fail "the deep folder's path is only ${#plain} characters"
win -q "${plain}take.wav" "${plain}take-eq.wav" 2>err.txt || fail "a path past 260 characters: $(cat err.txt)"
cmp -s l0.wav "${deep}take-eq.wav" || fail "a path past 260 characters: the result differs"
win -q --output-dir "${plain}eq" "${plain}take.wav" 2>err.txt || fail "a batch into a DIR past 260 characters: $(cat err.txt)"
cmp -s l0.wav "${deep}eq/take.wav" || fail "a batch into a DIR past 260 characters: the result differs"
pass "plain paths past 260 characters (${#plain}), and the manifest that asks Windows for them"

# Ctrl+C while the result is being written: the partial file goes, the old
# result stays. Meanwhile the partial file of a render still running is
# kept by another run, and removed once that render has ended. The render
# is held (SIGSTOP) from its first partial file on, so that it cannot
# finish first however fast or slow this machine is.
python3 -c "
import struct
n = 48000 * 600 * 2
open('long.wav', 'wb').write(b'RIFF' + struct.pack('<I', 36 + n) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 48000, 96000, 2, 16) + b'data' + struct.pack('<I', n) + bytes(n))
"
echo "previous result" >out.wav
"$wine" "$exe" --block-size 1 long.wav out.wav 2>interrupted.txt &
render=$!
wait_for_partial out.wav
kill -STOP "$render"
running=$(compgen -G "out.wav.tessaroeq-partial-*")
running=${running##*-}
echo "still being written" >"other.wav.tessaroeq-partial-$running"
win -q take.wav other.wav || fail "a render beside the partial file of a running one"
[ -f "other.wav.tessaroeq-partial-$running" ] || fail "the partial file of a running render was removed"
kill -INT "$render"
kill -CONT "$render"
status=0
wait "$render" || status=$?
[ "$status" = 130 ] || fail "Ctrl+C: exit status $status, not 130: $(cat interrupted.txt)"
grep -q "interrupted by SIGINT; '.*out.wav' was left as it was" interrupted.txt || fail "Ctrl+C: said $(cat interrupted.txt)"
[ "$(cat out.wav)" = "previous result" ] || fail "Ctrl+C: out.wav was changed"
[ -z "$(compgen -G "out.wav.tessaroeq-partial-*")" ] || fail "Ctrl+C: the partial file is left"
pass "Ctrl+C: exit 130, the partial file removed, the old result kept"

win take.wav other.wav 2>err.txt || fail "a render beside a leftover partial file"
grep -q "removed 1 unfinished file of 'other.wav' left by a run that was stopped" err.txt || fail "leftover: said $(cat err.txt)"
[ ! -e "other.wav.tessaroeq-partial-$running" ] || fail "the leftover of an ended render was not removed"
pass "the partial file of a running render is kept, that of an ended one removed"

# ------------------------------------------------------------- batches
mkdir -p takes/day1 takes/day2
cp take.wav takes/day1/a.wav
cp take.wav "takes/day1/b ä.wav"
cp take.wav takes/day2/c.wav
echo "not audio" >takes/day2/bad.wav
expect_status "batch" 1 win --preset "Singbird (Far)" -j 2 --output-dir eq-win --recursive --suffix -eq takes
grep -qF 'error: takes\day2\bad.wav: ' err.txt || fail "batch: no line for the bad file: $(cat err.txt)"
grep -q "rendered 3 of 4 files .*; 1 failed" err.txt || fail "batch: summary $(tail -1 err.txt)"
expect_status "Linux batch" 1 lin --preset "Singbird (Far)" -j 2 --output-dir eq-linux --recursive --suffix -eq takes
for result in "day1/a-eq.wav" "day1/b ä-eq.wav" "day2/c-eq.wav"; do
  cmp -s "eq-linux/takes/$result" "eq-win/takes/$result" || fail "batch: $result differs from the Linux batch's"
done
[ "$(find eq-win -type f | wc -l)" = 3 ] || fail "batch: stray files $(find eq-win -type f)"
expect_status "batch again" 1 win --preset "Singbird (Far)" --output-dir eq-win --recursive --suffix -eq takes
grep -q "rendered 0 of 4 files .*; 3 skipped (result exists); 1 failed" err.txt || fail "batch again: summary $(tail -1 err.txt)"
pass "batch of child processes: results bit-identical to Linux's, a failure reported, results kept on a second run"

# What only Windows makes of names: letter case, '\\' and ':', other
# spellings of a folder. Each refused before any work, nothing written.
mkdir -p n1 n2 n3 n4 long-named-takes
cp take.wav n1/take.wav
cp take.wav n2/TAKE.wav
cp take.wav n3/Запись.wav
cp take.wav n4/запись.wav
cp take.wav long-named-takes/a.wav
short=$("$root/scripts/wine-run.sh" cmd /c 'for %I in (long-named-takes) do @echo %~sI' | tr -d '\r')
[ -n "$short" ] && [ "$short" != long-named-takes ] || fail "no short name for a folder: '$short'"
batch_refusals=(
  "--suffix: '\\..\\..\\x' must not contain '\\'|--output-dir|eq-refused|--suffix|\\..\\..\\x|take.wav"
  "--suffix: ':eq' must not contain ':'|--output-dir|eq-refused|--suffix|:eq|take.wav"
  "would both be written to|--output-dir|eq-refused|n1\\take.wav|n2\\TAKE.wav"
  "would both be written to|--output-dir|eq-refused|n3\\Запись.wav|n4\\запись.wav"
  "cannot create folder 'eq-refused?dir'|--output-dir|eq-refused?dir|take.wav"
  "is inside INPUT folder|--output-dir|TAKES\\day1\\eq|--recursive|takes"
  "is inside INPUT folder|--output-dir|$short\\eq|--recursive|long-named-takes"
)
for refusal in "${batch_refusals[@]}"; do
  IFS='|' read -r -a fields <<<"$refusal"
  expect_status "${fields[*]:1}" 2 win "${fields[@]:1}"
  grep -qF -- "${fields[0]}" err.txt || fail "${fields[*]:1}: said $(cat err.txt)"
done
[ -z "$(find . -name 'eq-refused*' -o -name 'x.wav' -o -name '*:eq*' -o -path './takes/day1/eq' -o -path './long-named-takes/eq')" ] || fail "a refused batch wrote $(find . -name 'eq-refused*' -o -name 'x.wav')"
pass "batch refusals: a separator or ':' in --suffix, results one by letter case (Latin and Cyrillic), a DIR Windows cannot make, DIR in a walked folder by another spelling"

# A walk passes by what Windows marks hidden or system, and links to folders.
mkdir -p card/takes 'card/$RECYCLE.BIN'
cp take.wav card/takes/t1.wav
cp take.wav card/takes/hidden.wav
cp take.wav 'card/$RECYCLE.BIN/deleted.wav'
ln -s .. card/takes/up
"$root/scripts/wine-run.sh" cmd /c 'attrib +h card\takes\hidden.wav & attrib +h +s card\$RECYCLE.BIN' >/dev/null 2>&1
expect_status "walk" 0 win -q --output-dir eq-card --recursive card
[ "$(cd eq-card && find . -type f)" = "./card/takes/t1.wav" ] || fail "walk: rendered $(cd eq-card && find . -type f | tr '\n' ' ')"
pass "a walk passes by hidden and system files and folders, and links to folders"

# Ctrl+C reaches every process of the console: here the batch's process
# group, which its renders share. It is sent once both renders in flight
# have their partial files: Wine drops a SIGINT that comes while a process
# is still starting.
mkdir long-takes
for i in 1 2 3; do cp long.wav "long-takes/t$i.wav"; done
setsid "$wine" "$exe" --block-size 1 -j 2 --output-dir eq-long --recursive long-takes 2>interrupted.txt &
batch=$!
wait_for_partial eq-long/long-takes/t1.wav
wait_for_partial eq-long/long-takes/t2.wav
group=$(ps -o pgid= -p "$batch" | tr -d ' ')
[ "$group" = "$batch" ] || fail "the batch is not in a process group of its own"
kill -STOP -- "-$group"
kill -INT -- "-$group"
kill -CONT -- "-$group"
status=0
wait "$batch" || status=$?
[ "$status" = 130 ] || fail "batch Ctrl+C: exit status $status, not 130: $(cat interrupted.txt)"
grep -q "interrupted by SIGINT after 0 of 3 files; the files in flight were left as they were" interrupted.txt \
  || fail "batch Ctrl+C: said $(cat interrupted.txt)"
[ ! -e eq-long ] || fail "batch Ctrl+C: the folders it made are left: $(find eq-long)"
pass "batch Ctrl+C: exit 130, no partial file, the folders it made removed"

no_partials_left "after every check"
[ "$(sha256sum <take.wav)" = "$take_sum" ] || fail "the input take.wav was changed"
pass "the input was never written"
if [ -s "$WINE_RUN_NOTES" ]; then
  echo "windows-render-check: note: Wine gave up on $(wc -l <"$WINE_RUN_NOTES") start(s) before the program ran; each was started again:"
  cat "$WINE_RUN_NOTES"
fi
