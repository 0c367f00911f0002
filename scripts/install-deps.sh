#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; only what is missing.
set -euo pipefail

# zlib1g-dev is a reference of the benchmarks only; the library does not use it. The cross
# binutils assemble the agents and their qemu wrappers; qemu-user runs the CRC agents.
packages=(g++ clang libclang-rt-14-dev cmake ninja-build make libgtest-dev libgmock-dev binutils
  binutils-powerpc-linux-gnu binutils-mips-linux-gnu binutils-mipsel-linux-gnu
  binutils-m68k-linux-gnu binutils-arm-linux-gnueabi qemu-user locales zlib1g-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
