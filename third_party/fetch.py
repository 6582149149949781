"""Fetch the pinned source distributions listed in sources.txt into _src/.

Each archive is downloaded with `pip download` (so only the package registry
configured for pip is contacted), its SHA-256 is checked against the pinned
value, and it is unpacked to third_party/_src/<name>.  A folder that is
already unpacked and stamped with the right hash is left alone.
"""
from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SRC = HERE / "_src"
DOWNLOADS = HERE / "_downloads"


def pinned():
    for line in (HERE / "sources.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, version, sha = line.split()
            yield name, version, sha


def sha256(path: Path) -> str:
    h = hashlib.sha256()
    with path.open("rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def pip_command() -> list[str]:
    # Inside an isolated build environment `python -m pip` may be missing;
    # a pip on PATH (the virtual environment's) serves then.
    try:
        import pip  # noqa: F401
        return [sys.executable, "-m", "pip"]
    except ImportError:
        found = shutil.which("pip3") or shutil.which("pip")
        if not found:
            sys.exit("third_party/fetch.py: pip is needed to fetch the pinned sources")
        return [found]


def download(name: str, version: str, sha: str) -> Path:
    DOWNLOADS.mkdir(parents=True, exist_ok=True)
    archive = DOWNLOADS / f"{name}-{version}.tar.gz"
    if archive.exists() and sha256(archive) == sha:
        return archive
    requirement = DOWNLOADS / f"{name}.req"
    requirement.write_text(f"{name}=={version} --hash=sha256:{sha}\n")
    subprocess.run(
        pip_command() + ["download", "--no-deps", "--no-binary", name,
                         "--no-build-isolation", "--require-hashes",
                         "-r", str(requirement), "-d", str(DOWNLOADS)],
        check=True,
    )
    if sha256(archive) != sha:
        archive.unlink()
        sys.exit(f"third_party/fetch.py: hash mismatch for {archive.name}")
    return archive


def unpack(name: str, archive: Path, sha: str) -> None:
    target = SRC / name
    stamp = target / ".sha256"
    if stamp.exists() and stamp.read_text() == sha:
        return
    if target.exists():
        shutil.rmtree(target)
    SRC.mkdir(parents=True, exist_ok=True)
    with tarfile.open(archive) as tar:
        root = tar.getnames()[0].split("/", 1)[0]
        if hasattr(tarfile, "data_filter"):
            tar.extractall(SRC, filter="data")
        else:
            tar.extractall(SRC)
    os.replace(SRC / root, target)
    stamp.write_text(sha)


def main() -> None:
    for name, version, sha in pinned():
        unpack(name, download(name, version, sha), sha)


if __name__ == "__main__":
    main()
