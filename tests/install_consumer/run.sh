#!/bin/sh
# Installs the built library into a scratch prefix and builds a small C
# program against it, once through pkg-config and once through find_package;
# the same for libqomz.
set -eu
build=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(ls -d "$work"/prefix/lib*/ | head -n1)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror "$src/consumer.c" -o "$work/consumer_pc" $(pkg-config --cflags --libs qomdc)
LD_LIBRARY_PATH="$libdir" "$work/consumer_pc"
cc -std=c99 -Wall -Werror "$src/consumer_qomz.c" -o "$work/consumer_qomz_pc" $(pkg-config --cflags --libs qomz)
LD_LIBRARY_PATH="$libdir" "$work/consumer_qomz_pc"
# A program that names only libqomz's directory (RUNPATH) still finds the
# libqomdc libqomz needs, without LD_LIBRARY_PATH.
cc -std=c99 -Wall -Werror "$src/consumer_qomz.c" -o "$work/consumer_qomz_rpath" \
  -Wl,--as-needed $(pkg-config --cflags --libs qomz) -Wl,--enable-new-dtags -Wl,-rpath,"$libdir"
env -u LD_LIBRARY_PATH "$work/consumer_qomz_rpath"
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer_qomz"
