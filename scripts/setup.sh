#!/usr/bin/env bash
# Installs every Debian package the project needs, then builds the normal, sanitizer and fuzz
# trees. Run from anywhere; uses sudo when not root.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libicu-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libboost-dev libtomlplusplus-dev curl
  ffmpeg
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  webkit2gtk-driver xvfb xauth dbus python3-selenium util-linux desktop-file-utils x11-utils strace
  clang-16 libclang-rt-16-dev
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"

# Node.js and npm build the front end and run the real MCP clients. Machines of this kind come
# with them (Debian's npm would conflict with that Node.js); elsewhere Debian's packages serve.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends nodejs npm
fi

# The front end's packages, pinned by its lock file.
npm ci --prefix "$root/ui" --no-audit --no-fund

# The real MCP client and the JSON Schema validator the tests use, pinned by their lock files.
npm ci --prefix "$root/mcp/tests/sdk" --no-audit --no-fund
npm ci --prefix "$root/mcp/tests/schema" --no-audit --no-fund
# The benchmark of the file tools beside the reference filesystem MCP server, pinned likewise.
npm ci --prefix "$root/bench/mcp_files" --no-audit --no-fund

jobs="$(nproc)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_SANITIZE=ON
cmake --build "$root/build-asan" -j "$jobs"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVALEN_FUZZ=ON -DCORVALEN_SANITIZE=ON -DCORVALEN_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++-16
cmake --build "$root/build-fuzz" -j "$jobs"
