#!/bin/sh
# The manual page formats without a single warning, also as man(1) shows it
# on a terminal and as mandoc reads it, and names every option word the
# program accepts.
#
#   manual_page_test.sh GROFF PAGE OPTIONS_SOURCE
set -u
groff=$1
page=$2
options=$3
status=0

out=$("$groff" -ww -z -man "$page" 2>&1)
if [ -n "$out" ]; then
  echo "groff -ww -z -man $page:"
  echo "$out"
  status=1
fi

# man formats for the terminal, where line breaking differs from groff's
# default device.
if command -v man >/dev/null 2>&1; then
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "man --warnings=w -l $page:"
    echo "$out"
    status=1
  fi
fi

# mandoc makes the HTML manual of the Windows zip; it must find nothing to
# remark either (an example block left open, say).
if command -v mandoc >/dev/null 2>&1; then
  out=$(mandoc -Tlint "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "mandoc -Tlint $page:"
    echo "$out"
    status=1
  fi
fi

# Every option word of the command-line parser must appear in the page's
# text (comment lines do not count).
words=$(grep -o '"/[A-Z][A-Z0-9:]*"' "$options" | tr -d '"' | sort -u)
if [ -z "$words" ]; then
  echo "no option words found in $options"
  status=1
fi
# The long words are written with escaped minus signs in the page.
for w in '\-\-each' '\-\-info'; do
  if ! grep -v '^\.\\"' "$page" | grep -qF -- "$w"; then
    echo "$page does not describe $w"
    status=1
  fi
done
for w in $words; do
  if ! grep -v '^\.\\"' "$page" | grep -qF -- "$w"; then
    echo "$page does not describe $w"
    status=1
  fi
done

[ $status -eq 0 ] && echo "manual page: renders cleanly, all $(echo "$words" | wc -l) option words described"
exit $status
