#!/usr/bin/env bash
# Fault runs against the built program: a full disk (also through a file-size
# limit, with SIGXFSZ ignored by the caller and at its default), a target
# directory that may not be written, an unreadable source, a source that is
# gone, a shared file whose owner the run cannot keep, symbolic links in a
# directory past the path limit, and SIGKILL in the middle of an in-place
# conversion. After each run the files
# it started from are byte for byte as they were (or, after SIGKILL, either
# that or completely converted), no temporary file is left, and the exit code
# is the number of the message shown.
#
# Usage: fault_runs.sh path/to/kestrel
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/kestrel" >&2
  exit 2
fi

work=$(mktemp -d /tmp/kestrel-faults-XXXXXX)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
# A copy that user nobody can run, wherever the build tree is.
bin="$work/kestrel"
cp "$1" "$bin"
chmod 755 "$work" "$bin"

passed=0
failed=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# As root the permission cases run as user nobody, for whom they count.
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# Message texts by number, as the console shows them.
messages=(
  ""
  "kann nicht überschrieben werden !"
  "kann nicht geöffnet werden !"
  "Ungültiger Header !"
  "Ungültige APP-Datei"
  "existiert bereits !"
  "existiert nicht !"
  "Ungültige Sequenz in Datei"
  "Ungültiger Umsetzungscode"
  "Ungültige Option"
  "Temporäre Datei kann nicht geöffnet werden !"
  "Syntax: kestrel quelldatei"
)

# --- sample files ------------------------------------------------------------

# Doubles the file until it holds at least $2 bytes.
grow() {
  local f=$1 size=$2
  while [ "$(stat -c %s "$f")" -lt "$size" ]; do
    cat "$f" "$f" >"$f.2" && mv "$f.2" "$f"
  done
}

samples="$work/samples"
mkdir "$samples"
# A mode 1 transfer file: strings with line breaks, codes from 128 up, a
# comment, a counted string.
printf '\xab \x8d x\r\n  \xab x SQ "x\xb2 =\r\n" SWAP + \xbb\r\n\xbb\r\n@ squares \x80 @ C$ 5 ab\r\ncd "a\\b" \xff\r\n' >"$samples/body"
grow "$samples/body" 200000
{ printf '%%%%HP: T(1)A(R)F(,);\r\n'; cat "$samples/body"; } >"$samples/f.txt"
# An APP file with a big variable B between A and a linked entry.
printf '"s\\010t" \\<< \\-> x @ c @ \\\\ \\>>\r\n' >"$samples/bbody"
grow "$samples/bbody" 200000
{
  printf '// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n/InstallDir\r\n/AutoExec\r\n'
  printf '//\r\n/Var A\r\n<< 1 >>\r\n//\r\n/Var B\r\n'
  cat "$samples/bbody"
  printf '//\r\n/Var {C D}\r\n/Link c.txt\r\n\x1a'
} >"$samples/lib.app"
# An HP 28 capture: a name line, code, a wrapped string, printer sequences.
printf '1 2 +\x04\x80\xa0\x82\x83\x92\\\n"xxxxxxxxxxxxxxxxxxxxxxx\ny\nz"\na\x1b\xa7b\x1b\xffc\n' >"$samples/cbody"
grow "$samples/cbody" 200000
{ printf 'PROG.TXT\n'; cat "$samples/cbody"; } >"$samples/cap.bin"

# The jobs: a name, the files they start from, their words ("@T" is the
# target word, left out of the in-place jobs).
jobs=(
  "in-place|f.txt|f.txt /T48:3"
  "new-file|f.txt|f.txt @T /T48:3"
  "app-new|f.txt|f.txt @T /APP"
  "app-merge|f.txt lib.app|f.txt @T /APP:NEW /MERGE"
  "app-merge-over|f.txt lib.app|f.txt @T /APP:A /MERGE /OVER"
  "app-link|f.txt lib.app|f.txt @T /APP:L /LINK"
  "appdel|lib.app|lib.app /APPDEL:A"
  "epp|lib.app|lib.app @T /EPP3:B"
  "t28|cap.bin|cap.bin @T /T28:3"
  "t28-pname|cap.bin|cap.bin /T28:3 /PNAME"
)
# The target word of a job with a new target, and of the merge jobs.
target_of() {
  case $1 in
    app-*) echo lib.app ;;
    *) echo out.txt ;;
  esac
}

# --- one case ------------------------------------------------------------------

case_no=0
# Lays out a fresh directory $dir with the job's files.
lay_out() {
  local f
  case_no=$((case_no + 1))
  dir="$work/case-$case_no"
  mkdir "$dir"
  for f in $1; do cp "$samples/$f" "$dir/$f"; done
}

# Runs the program in $dir with the words; sets $code and $out.
# $1: "user" to run as nobody when root, "self" otherwise; $2: a file size
# limit in KiB or "-"; then the words. $xfsz says whether the caller ignores
# SIGXFSZ ("ignore") or leaves it at its default ("default").
xfsz=ignore
run_in() {
  local who=$1 limit=$2
  shift 2
  local prefix=()
  [ "$who" = user ] && prefix=("${as_user[@]}")
  out=$(cd "$dir" && {
    if [ "$limit" != - ]; then
      # A write past the limit fails with EFBIG, as on a full disk; at its
      # default SIGXFSZ would end the run, unless the program ignores it.
      [ "$xfsz" = ignore ] && trap '' XFSZ
      ulimit -f "$limit"
    fi
    exec "${prefix[@]}" "$bin" "$@" </dev/null
  } 2>&1)
  code=$?
}

# The exit code is the expected message number and the console shows that
# message, and only it.
check_message() {
  local what=$1 want=$2 arg=${3:-}
  if [ "$code" != "$want" ]; then
    fail "$what: exit code $code, expected $want; output: $out"
    return 1
  fi
  local n
  for n in $(seq 1 11); do
    if [ "$n" = "$code" ]; then
      if [[ "$out" != *"${messages[$n]}"* ]]; then
        fail "$what: exit code $code without message $n; output: $out"
        return 1
      fi
    elif [[ "$out" == *"${messages[$n]}"* ]]; then
      fail "$what: exit code $code, but message $n shown; output: $out"
      return 1
    fi
  done
  if [ -n "$arg" ] && [[ "$out" != *"Datei $arg "* ]]; then
    fail "$what: the message does not name $arg; output: $out"
    return 1
  fi
  return 0
}

# The job's files are as they were, nothing else of the run is left but
# what $allowed names.
check_files() {
  local what=$1 files=$2 allowed=${3:-} f ok=0
  for f in $files; do
    if ! cmp -s "$samples/$f" "$dir/$f"; then
      fail "$what: $f was changed"
      ok=1
    fi
  done
  local left
  left=$(cd "$dir" && ls -A | grep '^\.kestrel-')
  if [ -n "$left" ]; then
    fail "$what: temporary file left: $left"
    ok=1
  fi
  for f in $(cd "$dir" && ls -A); do
    [[ " $files $allowed " == *" $f "* ]] && continue
    [[ "$f" == .kestrel-* ]] && continue
    fail "$what: stray file $f"
    ok=1
  done
  return $ok
}

pass() {
  passed=$((passed + 1))
  echo "ok: $1"
}

# The message and the files after the run just made.
verdict() {
  local what=$1 want=$2 arg=$3 files=$4 allowed=${5:-}
  check_message "$what" "$want" "$arg" && check_files "$what" "$files" "$allowed" && pass "$what (exit $code)"
}

words_for() {
  local words=$1 target=$2
  echo "${words//@T/$target}"
}

# --- the cases -------------------------------------------------------------------

for job in "${jobs[@]}"; do
  IFS='|' read -r name files words <<<"$job"
  target=$(target_of "$name")

  # A full disk: /dev/full as the target.
  if [[ "$words" == *@T* ]]; then
    lay_out "$files"
    # shellcheck disable=SC2046
    run_in self - $(words_for "$words" /dev/full)
    verdict "$name, /dev/full as target" 1 /DEV/FULL "$files"
  fi

  # A full disk under the file being written: the writes fail with EFBIG
  # past 64 KiB.
  for xfsz in ignore default; do
    lay_out "$files"
    # shellcheck disable=SC2046
    run_in self 64 $(words_for "$words" "$target")
    # No target is left half-written, and no new one is made.
    verdict "$name, disk full (SIGXFSZ $xfsz)" 1 "" "$files"
  done
  xfsz=ignore

  # The target's directory may not be written.
  lay_out "$files"
  if [ ${#as_user[@]} -gt 0 ]; then chown -R 65534:65534 "$dir"; fi
  chmod 555 "$dir"
  # shellcheck disable=SC2046
  run_in user - $(words_for "$words" "$target")
  chmod 755 "$dir"
  verdict "$name, read-only directory" 1 "" "$files"

  # An unreadable source.
  lay_out "$files"
  source=${words%% *}
  chmod 000 "$dir/$source"
  if [ ${#as_user[@]} -gt 0 ]; then chown -R 65534:65534 "$dir"; fi
  # shellcheck disable=SC2046
  run_in user - $(words_for "$words" "$target")
  chmod 644 "$dir/$source"
  verdict "$name, unreadable source" 2 "${source^^}" "$files"

  # An unreadable target that is merged into: never replaced by a new file.
  if [[ "$words" == *@T* && " $files " == *" $target "* ]]; then
    lay_out "$files"
    chmod 000 "$dir/lib.app"
    if [ ${#as_user[@]} -gt 0 ]; then chown -R 65534:65534 "$dir"; fi
    # shellcheck disable=SC2046
    run_in user - $(words_for "$words" "$target")
    chmod 644 "$dir/lib.app"
    verdict "$name, unreadable target" 2 LIB.APP "$files"
  fi

  # A source that is gone: deleted since the last run.
  lay_out "$files"
  rm "$dir/$source"
  # shellcheck disable=SC2046
  run_in self - $(words_for "$words" "$target")
  others=""
  for f in $files; do [ "$f" != "$source" ] && others="$others $f"; done
  verdict "$name, source gone" 2 "${source^^}" "$others"
done

# --- an existing target in a directory that takes no new file ---------------------

# No temporary can be made beside it: the finished result is copied into it,
# and a job that fails half-way leaves it as it was.
# A UTF-8 source that fails on a character the calculator lacks, far on.
{ printf '%%%%HP: T(0)A(R)F(,);\r\n'; head -c 100000 "$samples/body" | tr -c 'a-z \n' 'x'; printf '\xe4\xbd\xa0\r\n'; } >"$samples/cjk.txt"
lay_out "f.txt cjk.txt"
printf 'old' >"$dir/out.txt"
(cd "$dir" && cp f.txt expected.txt && "$bin" expected.txt /T48:3 >/dev/null)
if [ ${#as_user[@]} -gt 0 ]; then chown -R 65534:65534 "$dir"; fi
chmod 555 "$dir"
run_in user - cjk.txt out.txt /T48:3 /FROMUTF8
failed_code=$code
failed_left=$(cat "$dir/out.txt")
run_in user - f.txt out.txt /T48:3
chmod 755 "$dir"
if [ "$failed_code" = 7 ] && [ "$failed_left" = old ] && [ "$code" = 0 ] && cmp -s "$dir/out.txt" "$dir/expected.txt"; then
  pass "existing target in a read-only directory takes only a finished result"
else
  fail "existing target in a read-only directory: failed job exit $failed_code left ${#failed_left} bytes; exit $code; $out"
fi

# --- a shared file whose owner and group the run cannot keep -----------------------

# As a member of the file's group, but not its owner, the replacement would
# belong to the member: the run refuses and the file keeps its owner.
if [ "$(id -u)" = 0 ]; then
  lay_out "f.txt"
  chown 1234:4321 "$dir/f.txt"
  chmod 0660 "$dir/f.txt"
  chown 0:4321 "$dir"
  chmod 0770 "$dir"
  out=$(cd "$dir" && setpriv --reuid=65534 --regid=65534 --groups=4321 "$bin" f.txt /T48:3 </dev/null 2>&1)
  code=$?
  owner=$(stat -c %u:%g:%a "$dir/f.txt")
  chmod 755 "$dir"
  if [ "$owner" != 1234:4321:660 ]; then
    fail "shared file: now $owner, was 1234:4321:660"
  else
    verdict "shared file converted by a group member" 1 F.TXT "f.txt"
  fi
  # A shared file as a separate target takes the finished result in place
  # of its old content: it keeps its owner and group, and a failed job
  # leaves it as it was.
  lay_out "f.txt cjk.txt"
  printf 'old' >"$dir/out.txt"
  chown 1234:4321 "$dir/out.txt"
  chmod 0660 "$dir/out.txt"
  chown 0:4321 "$dir"
  chmod 0770 "$dir"
  out=$(cd "$dir" && setpriv --reuid=65534 --regid=65534 --groups=4321 "$bin" cjk.txt out.txt /T48:3 /FROMUTF8 </dev/null 2>&1)
  code=$?
  if [ "$code" != 7 ] || [ "$(cat "$dir/out.txt")" != old ]; then
    fail "shared file as a separate target, failed job: exit $code, $(stat -c %s "$dir/out.txt") bytes left"
  fi
  out=$(cd "$dir" && setpriv --reuid=65534 --regid=65534 --groups=4321 "$bin" f.txt out.txt /T48:3 </dev/null 2>&1)
  code=$?
  owner=$(stat -c %u:%g:%a "$dir/out.txt")
  chmod 755 "$dir"
  (cd "$dir" && cp f.txt expected.txt && "$bin" expected.txt /T48:3 >/dev/null)
  if [ "$code" = 0 ] && [ "$owner" = 1234:4321:660 ] && cmp -s "$dir/out.txt" "$dir/expected.txt"; then
    pass "shared file as a separate target"
  else
    fail "shared file as a separate target: exit $code, now $owner"
  fi
else
  echo "skipped: shared file converted by a group member (needs root to change user)"
fi

# --- symbolic links in a directory past the path limit ----------------------------

# The links are followed, the files they name are replaced, the links stay.
deep="$work/deep"
mkdir "$deep"
step=$(printf 'd%.0s' $(seq 200))
deep_out=$(
  cd "$deep" || exit 1
  for _ in $(seq 25); do mkdir "$step" && cd "$step" || exit 1; done
  cp "$samples/f.txt" real.txt
  cp "$samples/lib.app" real.app
  ln -s real.txt link.txt
  ln -s real.app link.app
  "$bin" link.txt /T48:3 >/dev/null
  echo "convert $?"
  "$bin" real.txt link.app /APP:NEW /MERGE >/dev/null
  echo "merge $?"
  for f in link.txt link.app; do [ -L "$f" ] && echo "$f is a link"; done
  cmp -s real.txt "$samples/f.txt" || echo "real.txt converted"
  grep -c '^/Var NEW' real.app
  ls -A | grep -c '^\.kestrel-'
  [ ${#PWD} -gt 4096 ] && echo "past the limit"
)
want=$'convert 0\nmerge 0\nlink.txt is a link\nlink.app is a link\nreal.txt converted\n1\n0\npast the limit'
if [ "$deep_out" = "$want" ]; then
  pass "links in a directory past the path limit"
else
  fail "links in a directory past the path limit: $deep_out"
fi
rm -rf "$deep"

# --- parallel runs on one APP file ------------------------------------------------

# Every run that reads the file and replaces it waits for the one before, so
# none loses what another added or removed.
conc="$work/conc"
mkdir "$conc" "$conc/rc"
printf '%%%%HP: T(1)A(R)F(,);\r\n\xab 1 \xbb\r\n' >"$conc/src.txt"
head='// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n/InstallDir\r\n/AutoExec\r\n'
printf "$head"'//\r\n/Var V0\r\n1\r\n' >"$conc/lib.app"
for i in $(seq 1 50); do
  (cd "$conc" && "$bin" src.txt lib.app "/APP:V$i" /MERGE >/dev/null 2>&1; echo $? >"rc/$i") &
done
wait
codes=$(cat "$conc"/rc/* | sort -u | tr '\n' ' ')
vars=$(grep -c '^/Var V' "$conc/lib.app")
distinct=$(grep '^/Var V' "$conc/lib.app" | sort -u | wc -l)
temps=$(cd "$conc" && ls -A | grep -c '^\.kestrel-')
if [ "$codes" = "0 " ] && [ "$vars" = 51 ] && [ "$distinct" = 51 ] && [ "$temps" = 0 ]; then
  pass "50 parallel merges keep all 51 variables"
else
  fail "50 parallel merges: exit codes $codes, $vars variables ($distinct distinct), $temps temporaries"
fi

rm -f "$conc"/rc/*
printf "$head"'//\r\n/Var V0\r\n1\r\n//\r\n/Var R\r\n2\r\n' >"$conc/lib.app"
for i in $(seq 1 20); do
  (cd "$conc" && "$bin" src.txt lib.app "/APP:W$i" /MERGE >/dev/null 2>&1; echo $? >"rc/$i") &
  [ "$i" = 10 ] && (cd "$conc" && "$bin" lib.app /APPDEL:R >/dev/null 2>&1; echo $? >rc/del) &
done
wait
codes=$(cat "$conc"/rc/* | sort -u | tr '\n' ' ')
if [ "$codes" = "0 " ] && ! grep -q '^/Var R' "$conc/lib.app" && [ "$(grep -c '^/Var [VW]' "$conc/lib.app")" = 21 ]; then
  pass "a removal beside 20 merges takes effect"
else
  fail "a removal beside merges: exit codes $codes; $(grep '^/Var' "$conc/lib.app" | tr '\r\n' '  ')"
fi

# --- SIGKILL during an in-place conversion -----------------------------------------

big="$work/big"
mkdir "$big"
printf '\xab \x8d x\r\n  \xab x SQ "x\xb2 =\r\n" SWAP + \xbb\r\n\xbb\r\n@ squares \x80 @ C$ 5 ab\r\ncd "a\\b" \xff\r\n' >"$big/body"
grow "$big/body" $((32 * 1024 * 1024))
{ printf '%%%%HP: T(1)A(R)F(,);\r\n'; cat "$big/body"; } >"$big/original"
rm "$big/body"
cp "$big/original" "$big/expected"
start=$(date +%s%N)
(cd "$big" && "$bin" expected /T48:3 >/dev/null)
took_ms=$((($(date +%s%N) - start) / 1000000))
if cmp -s "$big/original" "$big/expected"; then
  fail "the 32 MiB conversion changed nothing"
fi

intact=0
complete=0
temps_left=0
kills=24
for trial in $(seq 1 $kills); do
  cp "$big/original" "$big/f.txt"
  # Most kills fall early; a few near the end of the run, where the result
  # is synced and renamed over the file.
  if [ "$trial" -le 16 ]; then
    delay=$((RANDOM % 301))
  else
    delay=$((took_ms * 7 / 10 + RANDOM % (took_ms * 4 / 10 + 1)))
  fi
  (cd "$big" && exec "$bin" f.txt /T48:3 >/dev/null) &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if cmp -s "$big/original" "$big/f.txt"; then
    intact=$((intact + 1))
  elif cmp -s "$big/expected" "$big/f.txt"; then
    complete=$((complete + 1))
  else
    fail "SIGKILL after $delay ms: f.txt is neither the original nor the converted file"
  fi
  # A killed process cannot clean up after itself.
  left=$(cd "$big" && ls -A | grep '^\.kestrel-')
  if [ -n "$left" ]; then
    temps_left=$((temps_left + 1))
    (cd "$big" && rm -f .kestrel-*)
  fi
done
echo "SIGKILL: $kills trials (a full run takes $took_ms ms): $intact left intact, $complete fully converted, $temps_left left a temporary file"
[ $((intact + complete)) -eq $kills ] && pass "SIGKILL during an in-place conversion"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
