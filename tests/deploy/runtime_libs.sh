#!/usr/bin/env bash
# Checks that the runtime stage of a Dockerfile installs every shared library
# the built binary links: each library ldd lists is mapped to its Debian
# package with dpkg -S, and that package must be installed by the runtime
# stage's apt-get install line or be one of the base image's own (listed
# below). A library ldd cannot find fails as well.
#
# Usage: runtime_libs.sh <Dockerfile> <binary>
set -euo pipefail
dockerfile=${1:?usage: $0 <Dockerfile> <binary>}
binary=${2:?usage: $0 <Dockerfile> <binary>}

# Shipped by debian:12-slim itself (its apt and coreutils need them).
base=(libc6 libstdc++6 libgcc-s1)

# The packages of the last stage's apt-get install: continuation lines
# joined, then the words after "install" up to the end of that command.
runtime=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$dockerfile" |
  awk '/^FROM /{ pkgs = "" }
       /^RUN .*apt-get install/ {
         sub(/.*apt-get install/, "")
         n = split($0, w, /[ \t]+/)
         for (i = 1; i <= n; i++) {
           if (w[i] == "&&" || w[i] == ";" || w[i] == "||") break
           if (w[i] != "" && w[i] !~ /^-/) pkgs = pkgs " " w[i]
         }
       }
       END { print pkgs }')
echo "runtime stage installs:${runtime:- (nothing)}"
echo "base image provides: ${base[*]}"

# The package owning a library path; dpkg may know it under /usr/lib or
# /lib (merged /usr), or under the target of a symbolic link.
package_of() {
  local p candidates=("$1" "$(readlink -f "$1")")
  for p in "${candidates[@]}"; do
    candidates+=("${p/#\/usr\/lib\//\/lib\/}" "${p/#\/lib\//\/usr\/lib\/}")
  done
  for p in "${candidates[@]}"; do
    if out=$(dpkg -S "$p" 2>/dev/null); then
      echo "${out%%:*}"
      return 0
    fi
  done
  return 1
}

status=0
libs=$(ldd "$binary")
if grep -q "not found" <<<"$libs"; then
  echo "ldd cannot resolve: $(grep 'not found' <<<"$libs")"
  status=1
fi
while read -r path; do
  if ! pkg=$(package_of "$path"); then
    echo "MISSING  $path: no Debian package owns it"
    status=1
    continue
  fi
  if [[ " ${base[*]} " == *" $pkg "* ]]; then
    echo "base     $path ($pkg)"
  elif [[ " $runtime " == *" $pkg "* ]]; then
    echo "runtime  $path ($pkg)"
  else
    echo "MISSING  $path ($pkg): not installed by the runtime stage"
    status=1
  fi
done < <(awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' <<<"$libs")
exit $status
