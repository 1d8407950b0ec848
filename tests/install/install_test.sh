#!/usr/bin/env bash
# Installs the build tree into a new prefix, as a user would with
# `cmake --install build --prefix ~/.local`, and checks what a user then
# types: the program from bin/, and `man randgrid` from share/man/, which
# must render without a single warning and show the build's version.
# Then it builds the Debian package and checks the libraries it names.
# Usage: install_test.sh <build dir> <version> <GDAL's soname>
set -euo pipefail
build=$1
version=$2
gdal_soname=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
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

# The Python module lies in the prefix's Python folder, and imports there.
module=$(echo "$prefix"/lib/python3.*/site-packages/randgrid.*.so)
test -f "$module" || { echo "no lib/python3.*/site-packages/randgrid.*.so"; ls -R "$prefix"; exit 1; }
shape=$(PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c 'import randgrid; print(randgrid.field(4, 3, 0, 1, 1, 1, seed=1).shape)')
test "$shape" = "(3, 4)" || { echo "the installed module gave $shape"; exit 1; }
# Beside it, what another Python version finds in its place.
test -f "$(dirname "$module")/randgrid.py" || { echo "no randgrid.py beside $module"; exit 1; }

# A C++ program finds the library with find_package(randgrid), links
# randgrid::randgrid and draws the cells the Python module draws.
consumer=$prefix/consumer
mkdir -p "$consumer/src"
cat >"$consumer/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(randgrid 1 REQUIRED)
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE randgrid::randgrid)
CMAKE
cat >"$consumer/src/consumer.cpp" <<'CPP'
#include <randgrid/randgrid.h>

#include <cstdio>
#include <cstring>

int main() {
  const run_result r = run_words({"k", "4", "3", "0", "0", "1", "-9999", "0", "1", "1", "1", "init_value=1"},
                                 run_callbacks{}, true);
  if (r.status != 0) return 1;
  // The same field from a plan of the words, drawn with the seed.
  run_result made;
  const auto plan = make_field_plan({"k", "4", "3", "0", "0", "1", "-9999", "0", "1", "1", "1"}, run_callbacks{}, made);
  if (plan == nullptr) return 2;
  const run_result drawn = draw_field(*plan, 1, run_callbacks{});
  if (drawn.status != 0 || std::memcmp(drawn.cells.get(), r.cells.get(), 12 * sizeof(double)) != 0) return 3;
  for (int k = 0; k < r.ncols * r.nrows; ++k) std::printf("%.17g\n", r.cells[k]);
  return 0;
}
CPP
cmake -S "$consumer/src" -B "$consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
  { echo "find_package(randgrid) failed against the installed prefix"; exit 1; }
cmake --build "$consumer/build" >/dev/null || { echo "the consumer does not build against randgrid::randgrid"; exit 1; }
linked=$("$consumer/build/consumer") || { echo "the consumer failed: status $?"; exit 1; }
drawn=$(PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c \
  'import randgrid; [print(repr(float(v))) for v in randgrid.field(4, 3, 0, 1, 1, 1, seed=1).ravel()]')
same=$(/usr/bin/python3 -c 'import sys; a, b = sys.argv[1].split(), sys.argv[2].split(); print(len(a) == 12 and list(map(float, a)) == list(map(float, b)))' "$linked" "$drawn")
test "$same" = True || { echo "the linked library drew other cells:"; echo "$linked"; echo "$drawn"; exit 1; }

# randgrid-variogram beside it, with its page.
test -x "$prefix/bin/randgrid-variogram" || { echo "no bin/randgrid-variogram"; exit 1; }
status=0
"$prefix/bin/randgrid-variogram" >"$prefix/out" 2>&1 || status=$?
test "$status" = 1 && grep -q '^usage: randgrid-variogram ' "$prefix/out" ||
  { echo "randgrid-variogram without words: status $status, no usage"; exit 1; }
variogram_page=$prefix/share/man/man1/randgrid-variogram.1
warnings=$(MANWIDTH=80 man --warnings -l "$variogram_page" 2>&1 >/dev/null)
test -z "$warnings" || { echo "man --warnings -l randgrid-variogram.1:"; echo "$warnings"; exit 1; }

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

# The Debian package names what the program needs on another machine: the
# libraries it links as dependencies (dpkg-shlibdeps finds them), and GDAL's
# library, which it opens only for tif= and crs=, as a recommendation (that
# is the package owning the soname the program opens). The README's install
# section names the same packages.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$prefix/package" >/dev/null
deb=$(echo "$prefix"/package/randgrid_*.deb)
test -f "$deb" || { echo "cpack made no package"; exit 1; }
gdal_package=$(dpkg-query -S "*/$gdal_soname" | head -n 1 | cut -d: -f1)
recommends=$(dpkg-deb -f "$deb" Recommends)
test -n "$gdal_package" && test "$recommends" = "$gdal_package, python3-numpy" ||
  { echo "the package recommends \"$recommends\", not GDAL's $gdal_package ($gdal_soname) and NumPy"; exit 1; }
# ... and carries the Python module where Debian's python3 finds it.
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/lib/python3/dist-packages/randgrid\..*\.so$' <<<"$contents" ||
  { echo "the package has no /usr/lib/python3/dist-packages/randgrid.*.so"; exit 1; }
grep -q ' \./usr/lib/python3/dist-packages/randgrid\.py$' <<<"$contents" ||
  { echo "the package has no /usr/lib/python3/dist-packages/randgrid.py"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g')
for library in libfftw3-double3 libpng16-16 libsleef3; do
  grep -qx "$library" <<<"$depends" || { echo "the package does not depend on $library: $depends"; exit 1; }
done
# Everything but the base system every Debian machine has.
install_section=$(sed -n '/^## Install$/,/^## /p' "$source/README.md")
for package in $(grep -vx 'libc6\|libgcc-s1\|libstdc++6' <<<"$depends") $(tr -d ',' <<<"$recommends"); do
  grep -q "\`$package\`" <<<"$install_section" || { echo "README's install section does not name $package"; exit 1; }
done
