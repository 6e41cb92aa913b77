#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; only missing ones, so it is quick to rerun.
# Usage: scripts/deps.sh [extra package ...]
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    googletest libgtest-dev libbenchmark-dev
    nlohmann-json3-dev libcli11-dev libsndfile1-dev libsmf-dev
    python3 python3-numpy python3-scipy python3-matplotlib python3-mido python3-pytest pybind11-dev python3-dev
    python3-setuptools python3-wheel python3-pip python3-venv python3-distributed
    libjack-jackd2-dev jackd2 python3-jack-client libreadline-dev
    lv2-dev liblilv-dev lilv-utils jalv sordi lv2file ecasound lv2proc
    libseccomp-dev python3-hypothesis python3-tqdm mypy
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq || true
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
