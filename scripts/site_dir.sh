#!/usr/bin/env bash
# Lays out BUILD/site/trekora as an importable package: the Python sources of
# python/trekora and the extension built in BUILD, linked in place. Prints
# the folder to put on PYTHONPATH.
#   scripts/site_dir.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
site=$build/site/trekora
mkdir -p "$site"
shopt -s nullglob
for f in python/trekora/*.py python/trekora/*.pyi python/trekora/py.typed; do ln -sf "$(realpath "$f")" "$site/"; done
ln -sf "$(realpath "$(ls "$build"/_core*.so)")" "$site/"
echo "$(realpath "$build/site")"
