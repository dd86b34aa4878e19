#!/usr/bin/env bash
# Transfers between kestrel and C-Kermit over pseudo-terminal pairs made by
# socat. C-Kermit stands in for the calculator: a server with the settings
# the calculators need (no attribute packets, no sliding windows, every
# control byte prefixed, binary files, names as they are), or a client that
# sends, gets, asks for the directory and finishes while kestrel serves.
#
# The table: each direction (send, get, serve) with block checks 1, 2 and 3
# and packet lengths 90 and 40, over a set of files of every kind (a mode-3
# transfer file, a mode-0 file of every byte value, a binary object of every
# byte value, an empty file, 200 KiB); conversion on the way one row each
# way; the same over a noisy line (a relay between two pairs corrupting,
# dropping and doubling bytes from a fixed seed); and the failures: no peer,
# a peer's error packet, Ctrl-C in the middle, the line cut in the middle, a
# port that does not exist, one that is busy (and C-Kermit kept off the one
# kestrel holds), one this user may not open. Every file arrives byte for
# byte; every program runs under a time limit, so nothing can hang.
#
# Usage: kermit_peer_test.sh path/to/kestrel [path/to/relay [filter]]
#   relay: the noisy-line rows run only with it ("" to leave them out).
#   filter: run only the rows whose name contains it.
# With KESTREL_PEER_EMULATOR set (the Windows build's wine-run.sh), kestrel
# is kestrel.exe and runs under wine, talking through COM ports that the
# wine prefix maps to the pairs (its dosdevices/comN links).
set -u

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 path/to/kestrel [path/to/relay [filter]]" >&2
  exit 2
fi
for tool in kermit socat; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is not installed (Debian: ckermit, socat)" >&2
    exit 2
  fi
done

kestrel=$(readlink -f "$1")
relay=${2:+$(readlink -f "$2")}
filter=${3:-}
work=$(mktemp -d /tmp/kestrel-kermit-XXXXXX)
pids=()
runner=()
wine_prefix=
if [ -n "${KESTREL_PEER_EMULATOR:-}" ]; then
  runner=("$KESTREL_PEER_EMULATOR")
  # The prefix the emulator uses: the build tree's own.
  dir=$(cd "$(dirname "$kestrel")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  wine_prefix=${KESTREL_WINEPREFIX:-$dir/wineprefix}
  export KESTREL_WINEPREFIX=$wine_prefix
  # Made now, if it is not there yet, so that the first row's time is its own;
  # from the build tree, whose test drive the emulator maps beside the prefix.
  (cd "$dir" && "$KESTREL_PEER_EMULATOR" cmd /c exit 0 >/dev/null 2>&1)
fi
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -f "$work/coms" ] && while read -r c; do rm -f "$wine_prefix/dosdevices/$c"; done <"$work/coms"
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
ok() { passed=$((passed + 1)); }

wanted() { [ -z "$filter" ] || [[ $1 == *"$filter"* ]]; }

# --- files -------------------------------------------------------------------

files=$work/files
mkdir -p "$files"
every_byte() { local i; for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done; }
every_byte >"$work/every"
printf '%%%%HP: T(3)A(R)F(.);\r\n\\<< 1 2 + "a\\\\b" \\->  x \\<< x SQ \\>> \\>>\r\n' >"$files/prog3.txt"
{ printf '%%%%HP: T(0)A(R)F(.);\r\n"'; cat "$work/every"; printf '"\r\n'; } >"$files/bytes0.txt"
{ printf 'HPHP48-R'; cat "$work/every" "$work/every"; } >"$files/object.bin"
: >"$files/empty.txt"
# 200 KiB of every byte value in ever-changing order: 256 rotations of the
# 256 values make 64 KiB, taken three times and an eighth.
for i in $(seq 0 255); do tail -c +$((i + 1)) "$work/every"; head -c "$i" "$work/every"; done >"$work/rotations"
{ cat "$work/rotations" "$work/rotations" "$work/rotations"; head -c 8192 "$work/rotations"; } >"$files/big.bin"
kinds=(prog3.txt bytes0.txt object.bin empty.txt big.bin)

# The files of $1 are those of $files byte for byte ($2..: the names).
same_files() {
  local dir=$1 name bad=""
  shift
  for name in "$@"; do
    if [ ! -f "$dir/$name" ]; then
      bad+=" $name(missing)"
    elif ! cmp -s "$files/$name" "$dir/$name"; then
      bad+=" $name($(stat -c %s "$dir/$name") bytes, not $(stat -c %s "$files/$name"))"
    fi
  done
  [ -z "$bad" ] || { echo "$bad"; return 1; }
}

# Nothing but the named files in $1: no temporary, no partial file.
only_files() {
  local dir=$1 have
  shift
  have=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
  [ "$have" = "$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')" ]
}

# --- lines and peers ---------------------------------------------------------

# A pair of connected pseudo-terminals: $work/$1.a and $work/$1.b.
pair() {
  socat "pty,rawer,link=$work/$1.a" "pty,rawer,link=$work/$1.b" 2>/dev/null &
  pids+=($!)
  local i
  for i in $(seq 100); do
    [ -e "$work/$1.a" ] && [ -e "$work/$1.b" ] && return 0
    sleep 0.05
  done
  echo "socat made no pair" >&2
  return 1
}

# Two pairs with the relay between them, noisy with seed $2 (0: clean), at
# the speed $3 (none: as fast as the bytes come):
# the ends are $work/$1-1.a and $work/$1-2.b; the relay's counts go to
# $work/$1.counts when it is stopped (stop_relay).
relay_pid=
line_through_relay() {
  pair "$1-1" && pair "$1-2" || return 1
  local noise=()
  [ "$2" != 0 ] && noise=(--seed "$2" --corrupt 2000 --slip 5000)
  [ -n "${3:-}" ] && noise+=(--baud "$3")
  timeout 900 "$relay" "$work/$1-1.b" "$work/$1-2.a" "${noise[@]}" --trace "$work/$1.trace" --counts "$work/$1.counts" >"$work/$1.relay" &
  relay_pid=$!
  pids+=($relay_pid)
  local i
  for i in $(seq 100); do
    grep -q ready "$work/$1.relay" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the relay did not start" >&2
  return 1
}
stop_relay() {
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
}

# The settings of the calculator's stand-in, with block check $1 and the
# receive packet length $2. Without its name patterns off, C-Kermit sends a
# file named like text (*.txt) as text, a CR before every line feed; the
# calculator sends every file as its bytes.
kermit_settings() {
  cat <<EOF
set speed 9600
set carrier-watch off
set flow none
set parity none
set block-check $1
set attributes off
set window 1
set prefixing all
set file type binary
set file patterns off
set transfer mode manual
set file names literal
set receive packet-length $2
set retry-limit 20
EOF
}

# C-Kermit as a server on line $1 in directory $2, check $3, length $4;
# its packet log is $2.log beside the directory.
server_pid=
kermit_server() {
  { echo "set line $1"; kermit_settings "$3" "$4"; echo "cd $2"; echo "log packets $2.log"; echo server; } \
    >"$2.ksc"
  timeout 600 kermit "$2.ksc" </dev/null >"$2.out" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  sleep 0.3
}
stop_server() {
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
}

# C-Kermit as a client on line $1 in directory $2, check $3, length $4,
# doing the commands on standard input; its status is the last command's.
kermit_client() {
  { echo "set line $1"; kermit_settings "$3" "$4"; echo "cd $2"; echo "log packets $2.client.log"; cat; echo "exit \\v(status)"; } >"$2.client.ksc"
  timeout 600 kermit "$2.client.ksc" </dev/null >"$2.client.out" 2>&1
}

# kestrel with a time limit; stderr to $work/err.
run_kestrel() {
  timeout 600 "${runner[@]}" "$kestrel" "$@" 2>"$work/err"
}

# The word that names the pseudo-terminal $1 as kestrel's port: the path,
# or under wine a COM port of a number no other run uses, mapped to it.
port() {
  if [ -z "$wine_prefix" ]; then
    echo "$1"
    return
  fi
  local n
  for n in $(seq 20 200); do
    if ln -s "$(readlink -f "$1")" "$wine_prefix/dosdevices/com$n" 2>/dev/null; then
      echo "com$n" >>"$work/coms"
      echo "COM$n"
      return
    fi
  done
}

# Waits until the file being received has begun to arrive in $1 (its
# temporary is there), and a moment more.
arriving() {
  local i
  for i in $(seq 300); do
    [ -n "$(ls -A "$1")" ] && break
    sleep 0.05
  done
  sleep 1
}

# --- the table ---------------------------------------------------------------

# A fresh row: its directories $d/peer (C-Kermit's) and $d/here (kestrel's).
row=0
d=
fresh() {
  row=$((row + 1))
  d=$work/row$row
  mkdir -p "$d/peer" "$d/here"
}

for check in 1 2 3; do
  for len in 90 40; do
    name="send check $check packet $len"
    if wanted "$name"; then
      fresh
      pair "r$row" && kermit_server "$work/r$row.b" "$d/peer" "$check" "$len"
      (cd "$files" && run_kestrel --send --port "$(port "$work/r$row.a")" --check "$check" --packet "$len" \
        "${kinds[@]}")
      rc=$?
      stop_server
      if [ $rc -ne 0 ]; then
        fail "$name: exit $rc: $(cat "$work/err")"
      elif ! why=$(same_files "$d/peer" "${kinds[@]}"); then
        fail "$name:$why"
      else ok; fi
    fi

    name="get check $check packet $len"
    if wanted "$name"; then
      fresh
      cp "$files"/* "$d/peer/"
      pair "r$row" && kermit_server "$work/r$row.b" "$d/peer" "$check" "$len"
      (cd "$d/here" && run_kestrel --get --port "$(port "$work/r$row.a")" --check "$check" --packet "$len" "${kinds[@]}")
      rc=$?
      stop_server
      if [ $rc -ne 0 ]; then
        fail "$name: exit $rc: $(cat "$work/err")"
      elif ! why=$(same_files "$d/here" "${kinds[@]}"); then
        fail "$name:$why"
      elif ! only_files "$d/here" "${kinds[@]}"; then
        fail "$name: left $(ls -A "$d/here")"
      else ok; fi
    fi

    name="serve check $check packet $len"
    if wanted "$name"; then
      fresh
      mkdir -p "$d/store"
      pair "r$row"
      p=$(port "$work/r$row.a")
      (cd "$d" && timeout 600 "${runner[@]}" "$kestrel" --serve --port "$p" --dir "$d/here" --check "$check" \
        --packet "$len" 2>"$work/serve.err") &
      serve_pid=$!
      pids+=($serve_pid)
      sleep 0.3
      cp "$files"/* "$d/peer/"
      # The client sends everything, asks for the directory, gets it all back
      # under other names, then finishes: kestrel ends with 0.
      {
        for f in "${kinds[@]}"; do echo "send $f"; done
        echo "remote directory"
        for f in "${kinds[@]}"; do echo "get $f $d/store/$f"; done
        echo finish
      } | kermit_client "$work/r$row.b" "$d/peer" "$check" "$len"
      client=$?
      wait "$serve_pid"
      rc=$?
      if [ $rc -ne 0 ] || [ $client -ne 0 ]; then
        fail "$name: kestrel exit $rc, client $client: $(cat "$work/serve.err")"
      elif ! why=$(same_files "$d/here" "${kinds[@]}"); then
        fail "$name (stored):$why"
      elif ! why=$(same_files "$d/store" "${kinds[@]}"); then
        fail "$name (served):$why"
      elif ! grep -q big.bin "$d/peer.client.out"; then
        fail "$name: the directory listing did not arrive"
      else ok; fi
    fi
  done
done

# --- conversion on the way ---------------------------------------------------

name="send converting"
if wanted "$name"; then
  fresh
  printf '%%%%HP: T(3)A(R)F(.);\r\n\xc2\xab 1 2 + \xe2\x86\x92 x \xc2\xbb\r\n' >"$d/here/prog.u8"
  (cd "$d" && "${runner[@]}" "$kestrel" here/prog.u8 expected /FROMUTF8 /T48:3 >/dev/null)
  pair "r$row" && kermit_server "$work/r$row.b" "$d/peer" 3 90
  (cd "$d/here" && run_kestrel --send --port "$(port "$work/r$row.a")" prog.u8 /FROMUTF8 /T48:3)
  rc=$?
  stop_server
  if [ $rc -ne 0 ]; then
    fail "$name: exit $rc: $(cat "$work/err")"
  elif ! cmp -s "$d/expected" "$d/peer/prog.u8"; then
    fail "$name: the peer has other bytes than the conversion makes"
  elif ! only_files "$d/here" prog.u8; then
    fail "$name: left $(ls -A "$d/here")"
  else ok; fi
fi

name="get converting"
if wanted "$name"; then
  fresh
  cp "$files/prog3.txt" "$files/object.bin" "$d/peer/"
  cp "$files/prog3.txt" "$d/source.txt"
  (cd "$d" && "${runner[@]}" "$kestrel" source.txt expected /UTF8 >/dev/null)
  pair "r$row" && kermit_server "$work/r$row.b" "$d/peer" 3 90
  (cd "$d/here" && run_kestrel --get --port "$(port "$work/r$row.a")" prog3.txt object.bin /UTF8)
  rc=$?
  stop_server
  if [ $rc -ne 0 ]; then
    fail "$name: exit $rc: $(cat "$work/err")"
  elif ! cmp -s "$d/expected" "$d/here/prog3.txt"; then
    fail "$name: the transfer file is not what /UTF8 makes of it"
  elif ! cmp -s "$files/object.bin" "$d/here/object.bin"; then
    fail "$name: the binary object was changed"
  elif ! grep -q object.bin "$work/err"; then
    fail "$name: no line says the binary object was saved as it arrived"
  else ok; fi
fi

# --- a noisy line ------------------------------------------------------------

for way in send get; do
  name="$way over a noisy line"
  wanted "$name" && [ -n "$relay" ] || continue
  fresh
  line_through_relay "n$row" 31 && kermit_server "$work/n$row-2.b" "$d/peer" 3 90
  if [ $way = send ]; then
    (cd "$files" && run_kestrel --send --port "$(port "$work/n$row-1.a")" "${kinds[@]}")
    rc=$?
    got=$d/peer
  else
    cp "$files"/* "$d/peer/"
    (cd "$d/here" && run_kestrel --get --port "$(port "$work/n$row-1.a")" "${kinds[@]}")
    rc=$?
    got=$d/here
  fi
  stop_server
  stop_relay
  if [ $rc -ne 0 ]; then
    fail "$name: exit $rc: $(cat "$work/err")"
  elif ! why=$(same_files "$got" "${kinds[@]}"); then
    fail "$name:$why"
  elif ! grep -q "corrupted [1-9]" "$work/n$row.counts"; then
    fail "$name: the line was not noisy ($(cat "$work/n$row.counts" 2>/dev/null))"
  else ok; fi
done

# --- failures ----------------------------------------------------------------

name="no peer"
if wanted "$name"; then
  pair nopeer
  start=$(date +%s)
  run_kestrel --send --port "$(port "$work/nopeer.a")" --timeout 1 "$files/prog3.txt"
  rc=$?
  took=$(($(date +%s) - start))
  if [ $rc -ne 12 ]; then
    fail "$name: exit $rc, not 12"
  elif ! grep -q "no answer" "$work/err"; then
    fail "$name: says $(cat "$work/err")"
  elif [ $took -gt 30 ]; then
    fail "$name: took ${took}s"
  else ok; fi
fi

name="peer error packet"
if wanted "$name"; then
  fresh
  pair "r$row" && kermit_server "$work/r$row.b" "$d/peer" 3 90
  (cd "$d/here" && run_kestrel --get --port "$(port "$work/r$row.a")" no-such-file)
  rc=$?
  stop_server
  if [ $rc -ne 12 ]; then
    fail "$name: exit $rc, not 12"
  elif [ ! -s "$work/err" ]; then
    fail "$name: the peer's text was not shown"
  elif ! only_files "$d/here"; then
    fail "$name: left $(ls -A "$d/here")"
  else ok; fi
fi

name="ctrl-c in the middle"
if wanted "$name" && [ -n "$relay" ]; then
  fresh
  cp "$files/big.bin" "$files/prog3.txt" "$d/peer/"
  # Through a relay at 9600 baud, so that the transfer lasts: 200 KiB take
  # minutes there.
  line_through_relay "c$row" 0 9600 && kermit_server "$work/c$row-2.b" "$d/peer" 3 40
  p=$(port "$work/c$row-1.a")
  # timeout in the foreground passes the one SIGINT on and sends its
  # process group none of its own (a second Ctrl-C ends kestrel at once).
  (cd "$d/here" && exec timeout --foreground 600 "${runner[@]}" "$kestrel" --get --port "$p" --packet 40 big.bin \
    2>"$work/err") &
  k=$!
  # Interrupted once the file has begun to arrive.
  arriving "$d/here"
  kill -INT "$k"
  wait "$k"
  rc=$?
  left=$(ls -A "$d/here")
  # The server answers the next request.
  (cd "$d/here" && run_kestrel --get --port "$(port "$work/c$row-1.a")" prog3.txt)
  next=$?
  stop_server
  stop_relay
  if [ $rc -eq 0 ]; then
    fail "$name: the interrupted run ended with 0"
  elif [ -n "$left" ]; then
    fail "$name: left $left"
  elif [ $next -ne 0 ]; then
    fail "$name: the server did not answer after the interruption (exit $next: $(cat "$work/err"))"
  elif ! same_files "$d/here" prog3.txt >/dev/null; then
    fail "$name: the next file did not arrive whole"
  else ok; fi
fi

name="line cut in the middle"
if wanted "$name" && [ -n "$relay" ]; then
  fresh
  cp "$files/big.bin" "$d/peer/"
  line_through_relay "x$row" 0 9600
  # The pair kestrel's end is on: the first of the line's three processes.
  cable=${pids[${#pids[@]}-3]}
  kermit_server "$work/x$row-2.b" "$d/peer" 3 40
  (cd "$d/here" && run_kestrel --get --port "$(port "$work/x$row-1.a")" --packet 40 big.bin) &
  k=$!
  # The cable pulled once the file has begun to arrive: kestrel's end of the
  # line hangs up.
  arriving "$d/here"
  kill "$cable"
  wait "$k"
  rc=$?
  stop_server
  stop_relay
  if [ $rc -ne 12 ]; then
    fail "$name: exit $rc, not 12: $(cat "$work/err")"
  elif ! grep -q "line on .* failed" "$work/err"; then
    fail "$name: says $(cat "$work/err")"
  elif ! only_files "$d/here"; then
    fail "$name: left $(ls -A "$d/here")"
  else ok; fi
fi

name="port missing"
if wanted "$name"; then
  missing=$work/no-such-port
  [ -n "$wine_prefix" ] && missing=COM199
  run_kestrel --send --port "$missing" "$files/prog3.txt"
  rc=$?
  if [ $rc -ne 2 ]; then
    fail "$name: exit $rc, not 2"
  elif ! grep -q "$(basename "$missing")" "$work/err"; then
    fail "$name: says $(cat "$work/err")"
  else ok; fi
fi

name="port busy"
# Under wine the holder is a Linux program, whose locks wine does not see.
if wanted "$name" && [ -z "$wine_prefix" ]; then
  fresh
  pair "r$row" && kermit_server "$work/r$row.a" "$d/peer" 3 90
  # C-Kermit holds the very end kestrel is told to use.
  run_kestrel --send --port "$(port "$work/r$row.a")" "$files/prog3.txt"
  rc=$?
  stop_server
  if [ $rc -ne 2 ]; then
    fail "$name: exit $rc, not 2"
  elif [ -n "$(ls -A "$d/peer")" ]; then
    fail "$name: something reached the holder"
  else ok; fi
fi

name="port busy the other way"
# While kestrel holds a port, C-Kermit finds the lock file kestrel left and
# keeps off it.
if wanted "$name" && [ -z "$wine_prefix" ]; then
  fresh
  pair "r$row"
  timeout -s INT 20 "$kestrel" --serve --port "$work/r$row.a" --dir "$d/here" 2>"$work/err" &
  holder=$!
  pids+=($holder)
  sleep 0.5
  echo "remote directory" | kermit_client "$work/r$row.a" "$d/peer" 3 90
  rc=$?
  kill -INT "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  if [ $rc -eq 0 ]; then
    fail "$name: C-Kermit used the port kestrel holds"
  elif ! grep -q "Locked by process" "$d/peer.client.out"; then
    fail "$name: C-Kermit says $(head -c 300 "$d/peer.client.out")"
  else ok; fi
fi

name="port denied"
if wanted "$name" && [ "$(id -u)" = 0 ] && [ -z "$wine_prefix" ]; then
  pair denied
  chmod 600 "$(readlink -f "$work/denied.a")"
  cp "$kestrel" "$work/kestrel-copy"
  chmod 755 "$work" "$work/kestrel-copy" "$files" && chmod 644 "$files"/*
  setpriv --reuid=65534 --regid=65534 --clear-groups timeout 60 "$work/kestrel-copy" --send \
    --port "$work/denied.a" "$files/prog3.txt" 2>"$work/err"
  rc=$?
  if [ $rc -ne 2 ]; then
    fail "$name: exit $rc, not 2"
  elif ! grep -q "Permission denied" "$work/err"; then
    fail "$name: says $(cat "$work/err")"
  elif ! grep -q "group" "$work/err"; then
    fail "$name: no hint at the owning group: $(cat "$work/err")"
  else ok; fi
fi

echo "kermit peer: $passed passed, $failed failed"
[ $failed -eq 0 ]
