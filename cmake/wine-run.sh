#!/bin/sh
# wine-run.sh PROGRAM [ARGS...]
# Runs a Windows program under wine in the prefix of the build tree that
# holds the program (its wineprefix directory), creating the prefix on first
# use. No debug chatter, no desktop.
set -e
dir=$(cd "$(dirname "$1")" && pwd)
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
WINEPREFIX=${KESTREL_WINEPREFIX:-$dir/wineprefix}
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
WINE=${KESTREL_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One creator at a time; the others wait for it.
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || "$1" wineboot -i >/dev/null 2>&1' sh "$WINE"
fi
exec "$WINE" "$@"
