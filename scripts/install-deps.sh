#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the client and the tests need;
# with --bench also those only the benchmarks use (the peer client they measure
# start-up against). Does nothing when all of them are present.
# Runs apt-get as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make clang libclang-rt-14-dev
  # client libraries
  libglfw3-dev libglew-dev libgl-dev libx11-dev libxtst-dev libcurl4-openssl-dev
  liblua5.4-dev libbullet-dev libsdl2-dev libsndfile1-dev libstb-dev
  libogg-dev libvorbis-dev libmpg123-dev libseccomp-dev
  nlohmann-json3-dev libpugixml-dev libarchive-dev libfreetype-dev
  librsvg2-dev libcairo2-dev zlib1g-dev
  # fonts copied into the build's assets
  fonts-dejavu-core fonts-noto-core fonts-droid-fallback fonts-symbola
  fonts-noto-color-emoji
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev openssl
  xvfb xauth libgl1-mesa-dri libegl-mesa0
  jq   # the bench table reader, and its test
)
bench_packages=(minetest)
if [ "${1:-}" = "--bench" ]; then packages+=("${bench_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
