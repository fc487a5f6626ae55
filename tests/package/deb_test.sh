#!/usr/bin/env bash
# Builds the Debian package of a built tree with `cpack -G DEB`, as `make package` does for
# the release tree, and checks it the way an operator meets it: dpkg installs it (into a
# scratch root), its files land where they belong, its Depends names the package of every
# shared library the binary loads and is met on this machine, and the installed tavrin runs.
set -euo pipefail

tree=$(realpath "${1:?usage: deb_test.sh <built tree>}")

for tool in cpack dpkg dpkg-deb dpkg-query ldd readelf gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed; skipping"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -f "$tree"/tavrin_*.deb
if ! (cd "$tree" && cpack -G DEB) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$tree"/tavrin_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "FAIL: cpack left ${debs[*]}, want one tavrin_*.deb"
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tavrin ]] || fail "Package is '$(field Package)'"
[[ $(field Section) == net ]] || fail "Section is '$(field Section)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
  fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
[[ -n $depends ]] || fail "no Depends"
echo "Depends: $depends"

# Install with dpkg itself into a scratch root with an empty package database. Its
# dependencies live on the host, not in the scratch root, so they are checked below instead.
root=$work/root
if [[ $(id -u) -eq 0 ]]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  if ! dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"
    fail "dpkg -i into the scratch root"
  fi
  state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' tavrin)
  [[ $state == "ii " ]] || fail "dpkg reports the package as '$state', want 'ii '"
else
  echo "not root: unpacking with dpkg-deb -x instead of installing with dpkg"
  dpkg-deb -x "$deb" "$root"
fi

# Exactly these files, nothing more (no libraries, headers or tests slipping in).
expected=(
  usr/bin/tavrin
  usr/share/bash-completion/completions/tavrin
  usr/share/doc/tavrin/README.md
  usr/share/doc/tavrin/nginx-tavrin.conf
  usr/share/doc/tavrin/operating.md
  usr/share/doc/tavrin/tavrin.json
  usr/share/doc/tavrin/tavrin.service
  usr/share/man/man1/tavrin.1.gz
)
actual=$(cd "$root" && find . -path ./var -prune -o \( -type f -o -type l \) -print |
  sed 's#^\./##' | sort)
[[ $actual == "$(printf '%s\n' "${expected[@]}")" ]] ||
  fail "installed files differ:"$'\n'"$(diff <(printf '%s\n' "${expected[@]}") - <<<"$actual")"

tavrin=$root/usr/bin/tavrin
[[ -x $tavrin ]] || fail "usr/bin/tavrin is not executable"
gzip -t "$root/usr/share/man/man1/tavrin.1.gz" 2>/dev/null || fail "man page is not gzip"
# Read whole first: under pipefail, `gzip | grep -q` fails whenever grep stops reading
# before gzip has written everything.
man_page=$(gzip -dc "$root/usr/share/man/man1/tavrin.1.gz" 2>/dev/null) || true
grep -q '^\.TH TAVRIN 1 ' <<<"$man_page" || fail "man page has no .TH TAVRIN 1 header"
grep -q '^complete -F _tavrin tavrin$' "$root/usr/share/bash-completion/completions/tavrin" ||
  fail "completion script does not register itself"
# The unit is filled in for the package's prefix.
grep -qx 'ExecStart=/usr/bin/tavrin server -config /etc/tavrin/tavrin.json' \
  "$root/usr/share/doc/tavrin/tavrin.service" || fail "unit does not run /usr/bin/tavrin"
! grep -qE '@[A-Z_]+@' "$root/usr/share/doc/tavrin/tavrin.service" || fail "unit has unfilled @NAMES@"

# Every shared library the binary itself names (what dpkg-shlibdeps reads; their own
# dependencies are their packages' business) belongs to a package named in Depends.
declared=" $(sed -E 's/\([^)]*\)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
owner_of() {
  local path=$1 candidate
  for candidate in "$path" "/usr$path" "${path#/usr}" "$(realpath "$path")"; do
    dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
  return 1
}
while read -r library; do
  if ! package=$(owner_of "$library") || [[ -z $package ]]; then
    fail "$library belongs to no Debian package"
  elif [[ $declared != *" $package "* ]]; then
    fail "$library comes from $package, which Depends does not name"
  fi
done < <(
  readelf -d "$tavrin" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | while read -r name; do
    ldd "$tavrin" | awk -v name="$name" '$1 == name && $3 ~ /^\// { print $3 }'
  done | sort -u)

# Each dependency is met here, as `dpkg -i` on this machine would require.
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  met=0
  IFS='|' read -ra alternatives <<<"$clause"
  for alternative in "${alternatives[@]}"; do
    read -r name relation version <<<"$(sed -E 's/[()]/ /g' <<<"$alternative")"
    installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
    [[ -n $installed ]] || continue
    if [[ -z ${relation:-} ]] || dpkg --compare-versions "$installed" "$relation" "$version"; then
      met=1
    fi
  done
  ((met)) || fail "dependency '${clause# }' is not met on this machine"
done

# The installed binary runs: without a subcommand it prints its usage and exits 1.
set +e
output=$("$tavrin" 2>&1)
status=$?
set -e
[[ $status -eq 1 ]] || fail "tavrin without arguments exited $status, want 1"
[[ $output == "Tavrin - Zero Knowledge Dead Drop"$'\n'* ]] ||
  fail "tavrin without arguments printed: $output"

((failures == 0)) && echo "package checks pass"
exit $((failures > 0))
