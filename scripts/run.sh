#!/bin/sh
# Installs what is needed, builds Trelvix and starts it. With no camera attached
# the program starts on the virtual microscope.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVIX_BUILD_TESTS=OFF -DTRELVIX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p "${XDG_CONFIG_HOME:-$HOME/.config}/trelvix"
cd "${XDG_CONFIG_HOME:-$HOME/.config}/trelvix"   # Trelvix.ini lives in the working folder
if ls /dev/video* >/dev/null 2>&1; then
    exec "$OLDPWD/build/app/trelvix" "$@"
else
    exec "$OLDPWD/build/app/trelvix" --virtual-camera "$@"
fi
