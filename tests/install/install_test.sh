#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a C host against it with pkg-config and
# with find_package; then makes the Debian packages, lists them and builds the host against an
# extraction of the library and development packages.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
host=$src/tests/install/host

# Checks one prefix: SONAME, header, pkg-config and CMake package, and a host that runs.
check_prefix() {
  local prefix=$1 name=$2
  local lib
  lib=$(find "$prefix" -name 'libtelvor.so.*.*' -type f | head -n 1)
  [ -n "$lib" ] || fail "$name: no versioned libtelvor.so"
  readelf -d "$lib" | grep -q 'Library soname: \[libtelvor.so.0\]' || fail "$name: SONAME"
  [ -f "$prefix/include/telvor/telvor.h" ] || fail "$name: no telvor/telvor.h"
  local pcdir
  pcdir=$(dirname "$(find "$prefix" -name telvor.pc | head -n 1)")
  PKG_CONFIG_PATH=$pcdir pkg-config --exists telvor || fail "$name: pkg-config"
  local cflags libs libdir
  cflags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags telvor)
  libs=$(PKG_CONFIG_PATH=$pcdir pkg-config --libs telvor)
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir telvor)
  # shellcheck disable=SC2086
  cc -std=c11 -Wall -Werror $cflags "$host/link_host.c" $libs -Wl,-rpath,"$libdir" -o "$work/$name-pc"
  readelf -d "$work/$name-pc" | grep -q 'Shared library: \[libtelvor.so.0\]' || fail "$name: host NEEDED"
  "$work/$name-pc" || fail "$name: host built with pkg-config"
  cmake -S "$host" -B "$work/$name-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" > "$work/$name-cmake.log" || { cat "$work/$name-cmake.log"; fail "$name: find_package"; }
  cmake --build "$work/$name-cmake" > /dev/null || fail "$name: build with find_package"
  "$work/$name-cmake/link_host" || fail "$name: host built with find_package"
}

cmake --install "$build" --prefix "$work/prefix" > /dev/null
check_prefix "$work/prefix" installed
for f in bin/kl40ctl bin/kl40sim; do [ -x "$work/prefix/$f" ] || fail "no $f"; done
find "$work/prefix" -name kl40.lua | grep -q wireshark/plugins || fail "no dissector"
if [ -f "$build/configurator/ui/kl40cfg" ]; then
  [ -x "$work/prefix/bin/kl40cfg" ] || fail "no kl40cfg"
  grep -q '^Exec=kl40cfg' "$work/prefix/share/applications/kl40cfg.desktop" || fail "no desktop entry"
fi

(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
# Listings go to a file first: grep -q stops reading early, and dpkg-deb would fail on the closed pipe.
has() { dpkg-deb -c "$1" > "$work/list"; grep -q -- "$2" "$work/list"; }
depends() { dpkg-deb -f "$1" Depends > "$work/depends"; grep -q -- "$2" "$work/depends"; }
lib_deb=$(ls "$work"/deb/libtelvor0_*.deb)
dev_deb=$(ls "$work"/deb/libtelvor-dev_*.deb)
tools_deb=$(ls "$work"/deb/kl40-tools_*.deb)
has "$lib_deb" '/libtelvor.so.0 -> ' || fail "library package lacks the SONAME link"
has "$lib_deb" 'include/' && fail "library package holds headers"
has "$dev_deb" './usr/include/telvor/telvor.h' || fail "development package lacks the header"
has "$dev_deb" '/pkgconfig/telvor.pc' || fail "development package lacks telvor.pc"
has "$dev_deb" '/cmake/telvor/telvorConfig.cmake' || fail "development package lacks the CMake package"
has "$tools_deb" './usr/bin/kl40ctl' || fail "tools package lacks kl40ctl"
depends "$dev_deb" 'libtelvor0 (= ' || fail "development package does not depend on the library"
depends "$lib_deb" 'libc6' || fail "library package declares no dependencies"
depends "$tools_deb" 'libpcap' || fail "tools package does not declare libpcap"
if [ -f "$build/configurator/ui/kl40cfg" ]; then
  cfg_deb=$(ls "$work"/deb/kl40cfg_*.deb)
  has "$cfg_deb" './usr/share/applications/kl40cfg.desktop' || fail "configurator package lacks its desktop entry"
  depends "$cfg_deb" 'libtelvor0' || fail "configurator package does not depend on the library"
  depends "$cfg_deb" 'libqt6widgets6' || fail "configurator package does not declare Qt"
fi
dpkg-deb -x "$lib_deb" "$work/x"
dpkg-deb -x "$dev_deb" "$work/x"
check_prefix "$work/x/usr" extracted
echo "ok"
