#!/usr/bin/env bash
# Checks that the README and the documents it leads to point at what exists: every relative
# link names a file of the repository, and every #anchor a heading of the page it points
# into, the way GitHub derives anchors from headings.
set -uo pipefail

root=$(realpath "${1:?usage: links_test.sh <source dir>}")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# GitHub's anchor of each heading: lower case, punctuation but "-" and "_" dropped, spaces
# as "-".
anchors() {
  grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ //' | tr '[:upper:]' '[:lower:]' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

pages=(README.md docs/operating.md docs/design.md)
for page in "${pages[@]}"; do
  [[ -f $root/$page ]] || {
    fail "$page is missing"
    continue
  }
  # Fenced code holds no links; leave it out so shell and nginx text cannot look like one.
  links=$(awk '/^```/ { code = !code; next } !code' "$root/$page" |
    grep -oE '\]\([^)[:space:]]+\)' | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:')
  for link in $links; do
    target=${link%%#*}
    anchor=${link#"$target"}
    anchor=${anchor#\#}
    file=$page
    if [[ -n $target ]]; then
      file=$(realpath -m --relative-to="$root" "$(dirname "$root/$page")/$target")
      [[ -e $root/$file ]] || {
        fail "$page links to $link: no such file"
        continue
      }
    fi
    if [[ -n $anchor && $file == *.md ]] && ! grep -qxF "$anchor" <<<"$(anchors "$root/$file")"; then
      fail "$page links to $link: no such heading"
    fi
  done
done

((failures == 0)) && echo "links of ${#pages[@]} pages resolve"
exit $((failures > 0))
