#!/usr/bin/env bash
# Installs the build tree into a new prefix, as a user would with
# `cmake --install build --prefix ~/.local`, and checks what a user then
# types: the program from bin/, and `man randgrid` from share/man/, which
# must render without a single warning and show the build's version.
# Usage: install_test.sh <build dir> <version>
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/randgrid" || { echo "no bin/randgrid"; exit 1; }
page=$prefix/share/man/man1/randgrid.1
test -f "$page" || { echo "no share/man/man1/randgrid.1"; exit 1; }

# The installed program runs: too few words give the usage and status 1.
status=0
"$prefix/bin/randgrid" >"$prefix/out" 2>&1 || status=$?
test "$status" = 1 || { echo "randgrid without words ended with $status"; exit 1; }
grep -q '^usage: randgrid ' "$prefix/out" || { echo "no usage text"; exit 1; }

# man finds the page under the prefix, and renders it without warnings
# (groff's -ww: every warning, on standard error).
found=$(MANPATH="$prefix/share/man" man -w randgrid)
test "$found" = "$page" || { echo "man -w found \"$found\", not $page"; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$prefix/page.txt")
if [ -n "$warnings" ]; then
  echo "man --warnings -l randgrid.1:"
  echo "$warnings"
  exit 1
fi
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^$heading\$" "$prefix/page.txt" || { echo "no section $heading"; exit 1; }
done
grep -q "randgrid $version" "$prefix/page.txt" || { echo "the page does not show version $version"; exit 1; }
