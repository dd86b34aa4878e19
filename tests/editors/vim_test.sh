#!/usr/bin/env bash
# The vim plugin in headless vim and neovim, on the example programs and a
# mixed one in every mode: the buffer shows the calculator's characters as
# Unicode, an unchanged buffer writes the file back as kestrel writes it in
# its own mode, an edited one as /FROMUTF8 makes it, a character the
# calculator lacks is refused with the file untouched, and an APP file
# lists its variables and extracts one; without the program it says so.
#
#   vim_test.sh KESTREL SOURCE_DIR
set -uo pipefail
K=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The plugin as a package, found where vim and neovim look for packages;
# kestrel on the PATH as the package installs it.
mkdir -p "$work/pack/kestrel/start" "$work/bin"
ln -s "$src/editors/vim" "$work/pack/kestrel/start/kestrel"
ln -s "$K" "$work/bin/kestrel"
export PATH="$work/bin:$PATH"

# Runs an editor on the commands given, in the working directory.
edit() {
  local editor=$1
  shift
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  if [ "$editor" = vim ]; then
    (cd "$work/files" && vim -Nu NONE -i NONE -es --cmd "set packpath=$work" --cmd 'packloadall!' "${args[@]}" -c 'qall!' </dev/null)
  else
    (cd "$work/files" && nvim --headless -u NONE -i NONE --cmd "set packpath=$work" --cmd 'packloadall!' "${args[@]}" -c 'qall!' </dev/null 2>/dev/null)
  fi
}

mkdir "$work/fixtures" "$work/files"
mixed='%%HP: T(1)A(R)F(,);\r\n\xab \x8d x y @ a \\ comment @\r\n  "line one\r\nline two \x80 \\\\ \xb2" C$ 3 a\xbbb SWAP\r\n  { \x85 \x89 } '"'"'\xac(x)'"'"' \xbb\r\n'
printf '%b' "$mixed" >"$work/mixed.txt"
# A line break inside a string before any other.
printf '%%%%HP: T(1)A(D)F(.);\r\n"one\r\ntwo \262"\r\n' >"$work/string.txt"
for f in "$src/examples/square.txt" "$src/examples/area3.txt" "$work/mixed.txt" "$work/string.txt"; do
  b=$(basename "$f" .txt)
  for m in 0 1 2 3; do
    "$K" "$f" "$work/fixtures/$b-$m.txt" /T48:$m >/dev/null
  done
  # The same with LF alone, as an editor on Linux writes it.
  sed 's/\r$//' "$work/fixtures/$b-3.txt" >"$work/fixtures/$b-3lf.txt"
done

# The text a buffer should hold: the UTF-8 form without its header line and CRs.
expected_text() { "$K" - /UTF8 <"$1" | tail -n +2 | sed 's/\r$//'; }
mode_of() { "$K" --info "$1" | sed -n 's/.*mode \([0-3]\).*/\1/p'; }

for editor in vim nvim; do
  for f in "$work"/fixtures/*.txt; do
    name=$(basename "$f")
    what="$editor $name"
    mode=$(mode_of "$f")
    own="$work/own-$name"
    "$K" "$f" "$own" /T48:$mode >/dev/null

    # Opened: the buffer's text; written unchanged: the file in its own mode.
    cp "$f" "$work/files/$name"
    edit "$editor" "edit $name" "call writefile(getline(1, '\$'), '../buffer')" \
      "call writefile([kestrel#status()], '../status')" write
    cmp -s <(expected_text "$f") "$work/buffer" || fail "$what: the buffer's text"
    grep -qx "kestrel T($mode)A([RD])F([.,])" "$work/status" || fail "$what: the status line says $(cat "$work/status")"
    cmp -s "$own" "$work/files/$name" || fail "$what: written unchanged"

    # Edited: what /FROMUTF8 makes of the edited UTF-8 text.
    cp "$f" "$work/files/$name"
    edit "$editor" "edit $name" '%s/SWAP/π SWAP ∑/ge' '$put =\"« 1 2 + »\"' write
    "$K" - /UTF8 <"$f" | sed '1!s/SWAP/π SWAP ∑/g' >"$work/edited.u8"
    if grep -q $'\r$' "$f"; then printf '\xc2\xab 1 2 + \xc2\xbb\r\n'; else printf '\xc2\xab 1 2 + \xc2\xbb\n'; fi >>"$work/edited.u8"
    "$K" "$work/edited.u8" "$work/edited.txt" /FROMUTF8 /T48:$mode >/dev/null
    cmp -s "$work/edited.txt" "$work/files/$name" || fail "$what: written edited"

    # Refused: a character the calculator lacks; the file stays, the buffer modified.
    cp "$f" "$work/files/$name"
    edit "$editor" "edit $name" '$put =\"😀\"' 'write' \
      "call writefile([&modified] + split(execute('messages'), \"\\n\"), '../state')"
    cmp -s "$f" "$work/files/$name" || fail "$what: a refused write changed the file"
    [ "$(head -n 1 "$work/state")" = 1 ] || fail "$what: the buffer is no longer modified"
    # kestrel's line names the file and the buffer's line, the header not counted.
    line=$(($(expected_text "$f" | grep -c '') + 1))
    grep -qx "kestrel: $name: line $line: the character U+1F600 has no calculator code" "$work/state" &&
      grep -qx "kestrel: \"$name\" not written" "$work/state" || fail "$what: kestrel's line is not shown: $(cat "$work/state")"
  done

  # :KestrelMode: the same text written in another mode.
  cp "$work/fixtures/square-1.txt" "$work/files/sq.txt"
  edit "$editor" "edit sq.txt" "KestrelMode 3" write
  cmp -s "$work/fixtures/square-3.txt" "$work/files/sq.txt" || fail "$editor: :KestrelMode 3"
  cp "$work/fixtures/square-1.txt" "$work/files/sq.txt"
  edit "$editor" "edit sq.txt" "KestrelMode 0 G ," "KestrelMode 4" "call writefile([kestrel#status()], '../status')" write
  "$K" - /UTF8 <"$work/fixtures/square-1.txt" | sed '1s/A(D)F(.)/A(G)F(,)/' >"$work/grads.u8"
  "$K" "$work/grads.u8" "$work/grads.txt" /FROMUTF8 /T48:0 >/dev/null
  cmp -s "$work/grads.txt" "$work/files/sq.txt" || fail "$editor: :KestrelMode 0 G ,"
  [ "$(cat "$work/status")" = "kestrel T(0)A(G)F(,)" ] || fail "$editor: after :KestrelMode 4 the status says $(cat "$work/status")"

  # Where no status line shows (one window, 'laststatus' 1), the mode is
  # said on opening; :KestrelMode alone says it; 'laststatus' 2 shows it.
  messages="call writefile(split(execute('messages'), \"\\n\"), '../messages')"
  cp "$work/fixtures/square-1.txt" "$work/files/sq.txt"
  edit "$editor" "set laststatus=1" "edit sq.txt" "sleep 20m" "$messages"
  grep -q '^kestrel T(1)A(D)F(\.), written back so' "$work/messages" || fail "$editor: the mode is not said on opening: $(cat "$work/messages")"
  edit "$editor" "set laststatus=2" "edit sq.txt" "sleep 20m" "KestrelMode 3" "KestrelMode" "$messages"
  [ "$(grep -c '^kestrel T(' "$work/messages")" = 1 ] && grep -q '^kestrel T(3)A(D)F(\.)' "$work/messages" ||
    fail "$editor: with a status line, only :KestrelMode says the mode: $(cat "$work/messages")"

  # An APP file: its list, read-only; a variable extracted into a new buffer.
  "$K" "$work/fixtures/square-1.txt" "$work/files/lib.app" /APP:SQ >/dev/null
  "$K" "$work/fixtures/mixed-0.txt" "$work/files/lib.app" /APP:MIX /MERGE >/dev/null
  "$K" "$work/fixtures/area3-3.txt" "$work/files/lib.app" $'/APP:\x8dX' /MERGE >/dev/null
  edit "$editor" "edit lib.app" "call writefile(getline(1, '\$') + [&modifiable, &readonly], '../list')" \
    "KestrelExtract MIX" "call writefile(getline(1, '\$') + [kestrel#status()], '../extracted')" \
    "write" "wincmd j" "2" "KestrelExtract" "call writefile([bufname('%')], '../second')"
  edit "$editor" "edit lib.app" "KestrelExtract →X" "call writefile(getline(1, '\$'), '../arrow')" \
    "wincmd j" "KestrelExtract →😀" "$messages"
  # The names as the calculator shows them, 141 as →.
  (cd "$work/files" && "$K" --info lib.app | LC_ALL=C sed $'s/\x8d/\xe2\x86\x92/' && printf '0\n1\n') >"$work/list.want"
  cmp -s "$work/list.want" "$work/list" || fail "$editor: the APP file's list"
  grep -q '^  →X  ' "$work/list" || fail "$editor: →X is not in the list"
  (cd "$work/files" && "$K" lib.app - $'/EPP3:\x8dX' /UTF8 | tail -n +2 | sed 's/\r$//') >"$work/arrow.want"
  cmp -s "$work/arrow.want" "$work/arrow" || fail "$editor: :KestrelExtract →X"
  grep -q 'no variable can be named "→😀"' "$work/messages" || fail "$editor: a name the calculator cannot hold: $(cat "$work/messages")"
  (cd "$work/files" && "$K" lib.app - /EPP3:MIX /UTF8 | tail -n +2 | sed 's/\r$//' && echo 'kestrel T(3)A(D)F(.)') >"$work/extracted.want"
  cmp -s "$work/extracted.want" "$work/extracted" || fail "$editor: the extracted variable"
  (cd "$work/files" && "$K" lib.app "$work/mix.want" /EPP3:MIX >/dev/null)
  cmp -s "$work/mix.want" "$work/files/MIX.txt" || fail "$editor: the extracted variable written"
  grep -q 'SQ.txt$' "$work/second" || fail "$editor: the variable on the cursor's line: $(cat "$work/second")"
  rm -f "$work/files/MIX.txt" "$work/files/lib.app"

  # Without the program, the file is vim's own, and the plugin says so once.
  cp "$work/fixtures/square-1.txt" "$work/files/sq2.txt"
  edit "$editor" "let g:kestrel_program = '$work/none/kestrel'" "edit sq.txt" "edit sq2.txt" "$messages" \
    "call writefile([exists('b:kestrel_mode'), getline(1)], '../missing')"
  [ "$(grep -c 'kestrel: the program ".*" was not found; put it on the PATH or set g:kestrel_program' "$work/messages")" = 1 ] ||
    fail "$editor: a missing program is not said once: $(cat "$work/messages")"
  grep -qx '0' "$work/missing" && grep -q '^%%HP:' "$work/missing" || fail "$editor: without the program: $(cat "$work/missing")"

  # A file that is no transfer file is vim's own.
  printf 'plain \xe9 text\r\n' >"$work/files/plain.txt"
  edit "$editor" "edit plain.txt" "call writefile([exists('b:kestrel_mode')], '../plain')"
  [ "$(cat "$work/plain")" = 0 ] || fail "$editor: a plain text taken as a transfer file"
done

# :help kestrel, from the tags shipped beside the help, which are the ones
# :helptags makes of it.
cp -r "$src/editors/vim/doc" "$work/doc"
rm "$work/doc/tags"
vim -Nu NONE -i NONE -es -c "helptags $work/doc" -c 'qall!' </dev/null
cmp -s "$work/doc/tags" "$src/editors/vim/doc/tags" || fail "editors/vim/doc/tags is not what :helptags makes"
for editor in vim nvim; do
  edit "$editor" 'help kestrel' "call writefile([expand('%:t'), getline('.')], '../help')"
  [ "$(head -n 1 "$work/help")" = kestrel.txt ] || fail "$editor: :help kestrel opens $(cat "$work/help")"
done

[ "$failures" -eq 0 ] && echo "vim and neovim: all passed"
exit $((failures > 0))
