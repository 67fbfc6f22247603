#!/bin/sh
# Installs what is needed, checks the sources' formatting, builds Trelvix twice
# (plain, and with the address and undefined-behaviour sanitizers) and runs every
# test headless under Xvfb; then builds the Debian package from a Release build
# and checks it (never installing it).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
status=0
sh scripts/check-format.sh || status=1
jobs="$(nproc)"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-test -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTRELVIX_SANITIZE=ON -DTRELVIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export QT_QPA_PLATFORM=xcb
# GStreamer keeps its registry and type system for the life of the process.
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build-test --output-on-failure -j1 || status=1
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build-asan --output-on-failure -j1 || status=1
# The package: the program alone in Release, through ccache when there is one.
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
# shellcheck disable=SC2086
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTRELVIX_DISTRIBUTION_FLAGS=ON \
    -DTRELVIX_BUILD_TESTS=OFF -DTRELVIX_BUILD_BENCH=OFF $launcher >/dev/null
rm -f build-pkg/trelvix_*.deb
if cmake --build build-pkg -j"$jobs" && (cd build-pkg && cpack -G DEB >/dev/null); then
    sh tests/package/check-package.sh build-pkg/trelvix_*.deb || status=1
else
    status=1
fi
exit $status
