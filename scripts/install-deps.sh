#!/usr/bin/env bash
# Installs the Debian packages that building, testing and using kwz need,
# when any of them is missing. As root it runs apt-get itself; otherwise it
# prints the one apt-get line to run and stops with status 1.
# (Peer codecs of the benchmark are installed by bench/run_bench.py.)
set -euo pipefail
packages=(
  cmake g++ clang libclang-rt-14-dev pkg-config libgtest-dev libspng-dev
  netpbm imagemagick pngcheck man-db dpkg-dev file
  python3-dev pybind11-dev python3-numpy python3-numcodecs python3-entrypoints python3-zarr python3-dask
  python3-distributed python3-pytest python3-pil python3-matplotlib
)
missing=()
for p in "${packages[@]}"; do
  # Installed means dpkg says "install ok installed", not merely known.
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may not know the packages yet.
apt-get install -y --no-install-recommends "${missing[@]}" ||
  { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
