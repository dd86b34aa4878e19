#!/bin/sh
# wine-run.sh PROGRAM [ARGS...]
# Runs a Windows program under wine in the prefix of the build tree that
# holds the program (its wineprefix directory), creating the prefix on first
# use, with drive Q mapped to the build tree's wine-drive-q directory (the
# tests learn its letter from KESTREL_TEST_DRIVE). No debug chatter, no
# desktop.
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
  # The first run waits until wine has finished setting the prefix up
  # (wineserver -w), so that no test starts against a half-made one.
  flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { "$1" wineboot -i && "$2" -w; } >/dev/null 2>&1' \
    sh "$WINE" "${KESTREL_WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
fi
# A second drive for the tests: Q is a directory of the build tree.
if [ ! -e "$WINEPREFIX/dosdevices/q:" ]; then
  mkdir -p "$dir/wine-drive-q"
  ln -sfn "$dir/wine-drive-q" "$WINEPREFIX/dosdevices/q:"
fi
KESTREL_TEST_DRIVE=Q
export KESTREL_TEST_DRIVE
exec "$WINE" "$@"
