#!/usr/bin/env bash
# Incremental developer build into build/<name>; prints the PYTHONPATH under
# which `import trekora` picks up that build.
#   scripts/dev_build.sh NAME [extra cmake args]
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-dev}; shift || true
python=${PYTHON:-.venv/bin/python}
build=build/$name
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREKORA_NATIVE_TESTS=ON \
    -DPython_EXECUTABLE="$(realpath "$python")" "$@" >/dev/null
fi
cmake --build "$build" >&2
scripts/site_dir.sh "$build"
