#!/usr/bin/env bash
# parallel_merges.sh WINE-RUN KESTREL.EXE
# Twenty kestrel.exe runs merging into one APP file at once, under wine:
# each waits for the one before, so none loses what another added.
set -u
run=$(realpath "$1")
bin=$(realpath "$2")
work=$(mktemp -d "$(dirname "$bin")/parallel-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/rc"
printf '%%%%HP: T(1)A(R)F(,);\r\n\xab 1 \xbb\r\n' >"$work/src.txt"
head='// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n/InstallDir\r\n/AutoExec\r\n'
printf "$head"'//\r\n/Var V0\r\n1\r\n' >"$work/lib.app"
for i in $(seq 1 20); do
  (cd "$work" && "$run" "$bin" src.txt lib.app "/APP:V$i" /MERGE >/dev/null 2>&1; echo $? >"rc/$i") &
done
wait
codes=$(cat "$work"/rc/* | sort -u | tr '\n' ' ')
vars=$(grep -c '^/Var V' "$work/lib.app")
distinct=$(grep '^/Var V' "$work/lib.app" | sort -u | wc -l)
temps=$(cd "$work" && ls -A | grep -c '^\.kestrel-')
if [ "$codes" = "0 " ] && [ "$vars" = 21 ] && [ "$distinct" = 21 ] && [ "$temps" = 0 ]; then
  echo "20 parallel merges keep all 21 variables"
  exit 0
fi
echo "20 parallel merges: exit codes $codes, $vars variables ($distinct distinct), $temps temporaries"
exit 1
