#!/usr/bin/env bash
# Checks the Windows build under Wine:
#   - the VST3, the Standalone and the renderer link only Windows' own DLLs;
#   - Steinberg's VST3 validator for Windows, extensive mode: 0 failed;
#   - pluginval for Windows at strictness 10, editor tests included (Xvfb).
# Usage: scripts/validate-windows.sh [WINDOWS_BUILD_DIR]   (default: build-windows)
# The tools are named by PLUGINVAL_EXE and VST3_VALIDATOR_EXE (make passes them).
# Logs go to WINDOWS_BUILD_DIR/validate/; a failure names the check and the log.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-windows}" && pwd) || { echo "validate-windows: FAILED: no build folder ${1:-build-windows}" >&2; exit 1; }
artefacts="$build/plugin_host/TessaroEQ_artefacts/Release"
product=$("$root/scripts/identity.sh" PRODUCT_NAME)
vst3_bundle="$artefacts/VST3/$product.vst3"
vst3_dll="$vst3_bundle/Contents/x86_64-win/$product.vst3"
standalone="$artefacts/Standalone/$product.exe"
renderer="$build/tools/tessaroeq-render.exe"
wine=/usr/lib/wine/wine64

fail() { echo "validate-windows: FAILED: $*" >&2; exit 1; }
pass() { echo "validate-windows: ok: $*"; }

: "${PLUGINVAL_EXE:?validate-windows: set PLUGINVAL_EXE to pluginval.exe}"
: "${VST3_VALIDATOR_EXE:?validate-windows: set VST3_VALIDATOR_EXE to validator.exe}"
[ -f "$PLUGINVAL_EXE" ] || fail "pluginval.exe not found at $PLUGINVAL_EXE"
[ -f "$VST3_VALIDATOR_EXE" ] || fail "validator.exe not found at $VST3_VALIDATOR_EXE"
[ -x "$wine" ] || fail "Wine is not installed (scripts/install-deps.sh windows installs it)"
[ -f "$vst3_dll" ] || fail "no VST3 at $vst3_dll (make windows first)"
[ -f "$standalone" ] || fail "no Standalone at $standalone (make windows first)"
[ -f "$renderer" ] || fail "no renderer at $renderer (make windows first)"

logs="$build/validate"
rm -rf "$logs"
mkdir -p "$logs"
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Statically linked: nothing but Windows' own DLLs may be imported.
for file in "$vst3_dll" "$standalone" "$renderer"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  foreign=$(grep -viE '^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|winmm|ws2_32|wsock32|wininet|version|shlwapi|imm32|rpcrt4|uuid|winspool\.drv|msvcrt|opengl32|dwmapi|setupapi|iphlpapi|crypt32|bcrypt|dxgi|d2d1|dwrite|uxtheme|netapi32|userenv|dbghelp|mpr|psapi)\.dll$' <<<"$imports" || true)
  [ -z "$foreign" ] || fail "$(basename "$file") needs DLLs Windows does not have: $(tr '\n' ' ' <<<"$foreign")"
done
pass "the VST3, the Standalone and the renderer import only Windows' own DLLs"

echo "validate-windows: Steinberg's VST3 validator -e ..."
"$(dirname "$0")/wine-run.sh" "$VST3_VALIDATOR_EXE" -e "$vst3_bundle" >"$logs/validator.txt" 2>&1 || true
result=$(grep -E 'Result: [0-9]+ tests passed, [0-9]+ tests failed' "$logs/validator.txt" | tail -1 || true)
[ -n "$result" ] || fail "the VST3 validator gave no result (see $logs/validator.txt)"
grep -q ', 0 tests failed' <<<"$result" || fail "VST3 validator: $result (see $logs/validator.txt)"
pass "VST3 validator under Wine: ${result#*Result: }"

# A Wine server started without a display (the validator's) would also
# serve pluginval's windows, which then never appear: start afresh.
/usr/lib/wine/wineserver64 -k 2>/dev/null || true

echo "validate-windows: pluginval, strictness 10, VST3 ..."
if ! xvfb-run -a -s "-screen 0 1920x1080x24" \
     "$(dirname "$0")/wine-run.sh" "$PLUGINVAL_EXE" --strictness-level 10 --timeout-ms 300000 --validate "$vst3_bundle" \
     >"$logs/pluginval.txt" 2>&1; then
  fail "pluginval under Wine: $(grep -E '^!!! Test|FAILED' "$logs/pluginval.txt" | head -3) (see $logs/pluginval.txt)"
fi
pass "pluginval under Wine, strictness 10, editor tests included"
