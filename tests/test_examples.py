"""The user-facing scripts run as a user runs them: every `examples/*.py` and the
README's quick start, each in a fresh interpreter that imports trekora from where
this test suite imports it."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import trekora

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


def run_script(path: pathlib.Path) -> subprocess.CompletedProcess:
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(trekora.__file__)))
    path_entries = [package_parent, *filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep))]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path_entries), TREKORA_NUM_THREADS="2")
    return subprocess.run([sys.executable, str(path)], cwd=path.parent, env=env,
                          capture_output=True, text=True, timeout=120, check=False)


def quick_start_block(language: str) -> str:
    readme = (ROOT / "README.md").read_text()
    section = readme.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    match = re.search(r"```" + language + r"\n(.*?)```", section, re.S)
    assert match, f"the README's quick start has no {language} block"
    return match.group(1)


def test_examples_exist():
    assert EXAMPLES, "examples/ holds no script"


@pytest.mark.parametrize("script", EXAMPLES, ids=[p.name for p in EXAMPLES])
def test_example_runs(script):
    done = run_script(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip(), "an example prints its result"
    assert "Traceback" not in done.stderr and "Warning" not in done.stderr, done.stderr


# pandas keeps an Arrow-backed `str` column in chunks after `pd.concat` (as after
# `pd.read_csv` of a large file); the block's own frame is merged into one chunk
# by `sample`, so the same steps are also run on the frame cut and concatenated again.
CHUNKED_FRAME = """
df = pd.concat([df.iloc[: len(df) // 3], df.iloc[len(df) // 3:]], ignore_index=True)
assert isinstance(pa.array(df["user"]), pa.ChunkedArray), "the user column is chunked"
"""


@pytest.mark.parametrize("frame", ["as_given", "chunked_by_concat"])
def test_readme_quick_start_runs_and_labels_line_up(tmp_path, frame):
    # The block prints per-user radii of gyration next to the user labels; a
    # plain numpy rendering of the same measure per label must agree with it.
    block = quick_start_block("python")
    if frame == "chunked_by_concat":
        made = re.search(r"^df = pd\.concat\(parts\).*$", block, re.M)
        assert made, "the quick start builds its frame with pd.concat"
        block = block[:made.end()] + "\n" + CHUNKED_FRAME + block[made.end():]
    script = tmp_path / "quick_start.py"
    script.write_text(block + """
def oracle(g):
    la, ln = np.radians(g.lat.to_numpy()), np.radians(g.lng.to_numpy())
    cla, cln = la.mean(), ln.mean()
    h = np.sin((la - cla) / 2) ** 2 + np.cos(cla) * np.cos(la) * np.sin((ln - cln) / 2) ** 2
    d = 2 * np.arcsin(np.sqrt(h)) * 6371.0088
    return np.sqrt((d ** 2).mean())

expected = df.groupby("user")[["lat", "lng"]].apply(oracle)
got = per_user.set_index("user")["radius_of_gyration_km"]
assert np.allclose(got.loc[expected.index], expected, rtol=1e-9), (got, expected)
assert sorted(stays["user"].unique()) == sorted(df["user"].unique())
print("quick start checked")
""")
    done = run_script(script)
    assert done.returncode == 0, done.stderr
    assert "quick start checked" in done.stdout
    assert quick_start_block("text") in done.stdout, "the README shows what its quick start prints"
