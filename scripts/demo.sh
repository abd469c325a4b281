#!/usr/bin/env bash
# Builds kwz, compresses the sample image in a scratch folder and restores it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target kwz
demo=$(mktemp -d)
cp tests/data/coffee8.bmp "$demo"/
cd "$demo"
"$OLDPWD"/build/kwz -D coffee8.bmp   # writes coffee8.kwz and deletes the input
"$OLDPWD"/build/kwz coffee8.kwz      # restores coffee8.bmp
ls -l "$demo"
