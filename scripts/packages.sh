#!/usr/bin/env bash
# The Debian packages the build and the tests need beyond what a new machine has: the JSON library,
# the command-line library (CLI11), libsodium (the digests of the sweep's device states), GNU
# parallel (the sharded sweep's test), help2man (the tools' man pages), cpp-httplib (the live server)
# and Chromium (the browser test of the live page).
# Installs the missing ones with apt-get when this is root; otherwise says which to install.
set -euo pipefail
packages=(nlohmann-json3-dev libcli11-dev libsodium-dev libssl-dev pkg-config parallel help2man libcpp-httplib-dev chromium)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} = 0 ]; then
    exit 0
fi
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "packages: install these Debian packages first: ${missing[*]}" >&2
    exit 1
fi
echo "packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q "${missing[@]}" >/dev/null; then
    apt-get update -q >/dev/null
    apt-get install -y -q "${missing[@]}" >/dev/null
fi
