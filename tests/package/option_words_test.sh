#!/bin/bash
# The usage text and the bash completion name every option word the
# command-line parser accepts, and the completion offers the option words in
# the letter case the word was begun in.
#
#   option_words_test.sh KESTREL OPTIONS_SOURCE COMPLETION TRANSFER_SOURCE
set -u
kestrel=$1
options=$2
completion=$3
transfer=$4
status=0

words=$(grep -o '"/[A-Z][A-Z0-9:]*"' "$options" | tr -d '"' | sort -u)
if [ -z "$words" ]; then
  echo "no option words found in $options"
  exit 1
fi
usage=$("$kestrel" --help)
# The transfer commands and their settings, as their parser names them.
transfer_words=$(grep -o '{"--[a-z]*"' "$transfer" | tr -d '{"' | sort -u)
if [ -z "$transfer_words" ]; then
  echo "no transfer words found in $transfer"
  exit 1
fi
for w in --each --info --replace $transfer_words; do
  grep -qF -- "$w" <<<"$usage" || { echo "kestrel --help does not name $w"; status=1; }
  grep -v '^ *#' "$completion" | grep -qF -- "$w" || { echo "$completion does not offer $w"; status=1; }
done
for w in $words; do
  if ! grep -qF -- "$w" <<<"$usage"; then
    echo "kestrel --help does not name $w"
    status=1
  fi
  if ! grep -v '^ *#' "$completion" | grep -qF -- "$w"; then
    echo "$completion does not offer $w"
    status=1
  fi
done

# The completion itself, where bash-completion is installed.
helpers=/usr/share/bash-completion/bash_completion
if [ -r "$helpers" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  touch "$scratch/prog.txt" "$scratch/prog3.txt"
  out=$(cd "$scratch" && bash -c '
    source "$1" && source "$2" || exit 1
    compopt() { :; }  # only meaningful inside readline
    offer() {
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      COMPREPLY=(); _kestrel
      echo "$*:$(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " ")"
    }
    offer kestrel /T4
    offer kestrel -app
    offer kestrel prog.txt /epp
    offer kestrel pro
    offer kestrel --
    offer kestrel prog.txt --
    offer kestrel --each /T4
    offer kestrel --info /T4
    offer kestrel --send --p
    offer kestrel --get --port x --check ""
    offer kestrel --finish --
  ' completion "$helpers" "$completion" 2>&1)
  expected='kestrel /T4:/T48:0 /T48:1 /T48:2 /T48:3
kestrel -app:-app -app: -appdel:
kestrel prog.txt /epp:/epp0: /epp1: /epp2: /epp3:
kestrel pro:prog.txt prog3.txt
kestrel --:--each --finish --get --help --info --list --send --serve --version
kestrel prog.txt --:
kestrel --each /T4:/T48:0 /T48:1 /T48:2 /T48:3
kestrel --info /T4:
kestrel --send --p:--packet --port
kestrel --get --port x --check :1 2 3
kestrel --finish --:--baud --check --packet --port --replace --timeout'
  if [ "$out" != "$expected" ]; then
    echo "completion offers"
    echo "$out"
    echo "instead of"
    echo "$expected"
    status=1
  fi
else
  echo "bash-completion not installed: the completion's offers are not checked"
fi

[ $status -eq 0 ] && echo "option words: $(echo "$words" | wc -l) named by --help and the completion"
exit $status
