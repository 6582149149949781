#!/usr/bin/env bash
# Builds oneTBB with ThreadSanitizer into build/tbb-tsan (or the prefix given
# as $1), for the ThreadSanitizer run of the native tests: against the
# distribution's uninstrumented libtbb the sanitizer cannot see the pool's
# hand-offs and reports every phase's output as a race.
#
# The source is Debian's original tarball of the very version Debian 12 ships
# as libtbb-dev (its Debian patches only concern other architectures and the
# library's own tests), fetched from the Debian archive and checked against
# the SHA-256 that the package's signed source index lists. Safe to run
# again: an installed prefix stamped with that hash is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

version=2021.8.0
sha256=7e9111b8bb59c8800bf6d0b06afe7b0891937443d2dae1ee1101c8e2ede6a7ef
archive_name=onetbb_${version}.orig.tar.xz
url=${TBB_TSAN_MIRROR:-http://deb.debian.org/debian}/pool/main/o/onetbb/${archive_name}

prefix=$(realpath -m "${1:-build/tbb-tsan}")
stamp=$prefix/.trekora-tbb-tsan
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha256" ] && [ -e "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]; then
  exit 0
fi

downloads=third_party/_downloads
archive=$downloads/$archive_name
mkdir -p "$downloads"
if [ ! -f "$archive" ] || ! echo "$sha256  $archive" | sha256sum --check --status; then
  echo "build_tbb_tsan: downloading $archive_name" >&2
  curl --fail --silent --show-error --location --retry 3 -o "$archive.part" "$url"
  if ! echo "$sha256  $archive.part" | sha256sum --check --status; then
    rm -f "$archive.part"
    echo "build_tbb_tsan: $archive_name does not match its pinned SHA-256" >&2
    exit 1
  fi
  mv "$archive.part" "$archive"
fi

work=$prefix-build
rm -rf "$work" "$prefix"
mkdir -p "$work"
tar -xJf "$archive" -C "$work"
source_dir=$work/oneTBB-$version

# Only libtbb itself: the project does not link the allocator. Debug
# information keeps the reports' stacks readable.
echo "build_tbb_tsan: building oneTBB $version with -fsanitize=thread" >&2
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DTBB_SANITIZE=thread \
  -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF \
  -DTBB_ENABLE_IPO=OFF -DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON -DCMAKE_POLICY_VERSION_MINIMUM=3.5 >/dev/null
cmake --build "$work/build" ${TBB_TSAN_JOBS:+-j "$TBB_TSAN_JOBS"}
cmake --install "$work/build" >/dev/null
rm -rf "$work"
echo "$sha256" > "$stamp"
