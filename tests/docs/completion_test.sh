#!/usr/bin/env bash
# Loads the bash completion script into a clean bash and checks what it offers for a table
# of command lines, in a directory whose files are known.
set -euo pipefail

script=$(realpath "${1:?usage: completion_test.sh <completion script>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/docs"
touch "$work/files/report.pdf" "$work/files/readme.txt" "$work/files/tavrin.json"

# complete <command line ending where TAB is pressed>: prints COMPREPLY, sorted, one a line.
# The line is split the way readline splits it, "=" standing alone as a word.
cat >"$work/run.sh" <<'RUN'
source "$1" || exit 3
line=$2
read -ra COMP_WORDS <<<"${line//=/ = }"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
_tavrin
printf '%s\n' "${COMPREPLY[@]}" | sort
RUN

failures=0
check() {
  local line=$1 want=$2 got
  got=$(cd "$work/files" && bash --norc --noprofile "$work/run.sh" "$script" "$line" | paste -sd' ') ||
    got="(bash failed)"
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offered [$got], want [$want]"
    failures=$((failures + 1))
  fi
}

check "tavrin " "get send server"
check "tavrin se" "send server"
check "tavrin bogus -" ""
check "tavrin server " "-config"
check "tavrin send -" "-file -host -link"
check "tavrin get -" "-host -id -key -link"
check "tavrin get --" "--host --id --key --link"
check "tavrin get -id abc -" "-host -key -link"
check "tavrin get --key=abc -id abc -" "-host -link"
check "tavrin send -link -" "-file -host"
check "tavrin get -link " "-"
check "tavrin send -file " "docs readme.txt report.pdf tavrin.json"
check "tavrin send -file re" "readme.txt report.pdf"
check "tavrin send --file=rep" "report.pdf"
check "tavrin server -config tav" "tavrin.json"
check "tavrin send -host " "http://localhost:8080"
check "tavrin get -id " ""
check "tavrin get -key " ""

# Registered for the command itself.
registered=$(bash --norc --noprofile -c 'source "$1"; complete -p tavrin' _ "$script")
[[ $registered == "complete -F _tavrin tavrin" ]] || {
  echo "FAIL: registration is [$registered]"
  failures=$((failures + 1))
}

((failures == 0)) && echo "all completion cases pass"
exit $((failures > 0))
