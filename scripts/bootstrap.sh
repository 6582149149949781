#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs before the package can be built:
# system packages, the virtual environment with pinned requirements, and the
# pinned third-party sources. Safe to run again; it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ cmake ninja-build libtbb-dev libabsl-dev libnanoflann-dev)
if ! python3 -c 'import venv, ensurepip' 2>/dev/null; then apt_packages+=(python3-venv python3-dev); fi

missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "bootstrap: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
stamp=.venv/.requirements.sha256
wanted=$(cat requirements/*.txt | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements/bench.txt
  echo "$wanted" > "$stamp"
fi

.venv/bin/python third_party/fetch.py
