#!/usr/bin/env bash
# Makes the Wine prefix that the Windows build's tests run in, once, before
# anything else starts a Windows program in it. Two Wine programs started at
# the same moment on a prefix that does not exist yet both set it up, and
# then neither finds kernel32.dll (status c0000135); a prefix left half made
# by an interrupted run fails the same way. So: make it alone, check that a
# program starts in it, and make it again from nothing if one does not.
# Usage: scripts/wine-prefix.sh PREFIX
set -eu
prefix=$1
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

starts() { [ -f "$prefix/system.reg" ] && "$wine" cmd /c exit 0 >/dev/null 2>&1; }

starts && exit 0
for attempt in 1 2; do
  "$server" -k 2>/dev/null || true
  rm -rf "$prefix"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$server" -w
  if starts; then
    echo "wine-prefix: made $prefix"
    exit 0
  fi
done
echo "wine-prefix: FAILED: Windows programs do not start under Wine in $prefix" >&2
exit 1
