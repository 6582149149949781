"""factorize_arrow gives the same codes and representatives whatever the pool
size. Each size runs in a fresh interpreter (the pool is sized once per
process) on columns of at least 100000 rows, so that with 2 and 4 threads the
parallel phases run: dense marking with atomic first rows, collection of a
table of more than 100000 cells, the sort of more than 20000 first-row
records, the chunked code writing, the parallel renumbering of codes and the
chunked dictionary writer. The 1-thread answers are checked against the
reference model, so agreement is agreement on the right answer."""

import json
import pathlib

import pytest

from tests.conftest import run_with_threads

SCRIPT = r'''
import hashlib
import json

import numpy as np
import pyarrow as pa

rng = np.random.default_rng(10)
n = 300_000
mask = rng.random(n) < 0.03
mask[150_001] = True
columns = {
    "int64 dense, wide table": pa.array(rng.integers(-400_000, 400_000, n), pa.int64()),
    "int32 dense with nulls": pa.array(rng.integers(0, 250_000, n), pa.int32(), mask=mask),
    "uint8": pa.array(rng.integers(0, 256, n), pa.uint8()),
    "int64 hashed": pa.array(rng.integers(-2**62, 2**62, 2_000) .repeat(150), pa.int64()),
    "timestamp ms with nulls": pa.array(rng.integers(0, 3_600_000, n), pa.int64(), mask=mask).view(pa.timestamp("ms")),
    "float64 with nulls": pa.array(rng.normal(size=n).round(3), mask=mask),
    "utf8": pa.array([f"k{v}" for v in rng.integers(0, 50_000, n)]),
    "dictionary<int32, utf8>": pa.DictionaryArray.from_arrays(
        pa.array(rng.integers(0, 120_000, n), pa.int32(), mask=mask),
        pa.array([None if i == 3 else f"e{i % 90_000}" for i in range(120_000)])),
}


def run(core):
    out = {}
    for name, column in columns.items():
        for sort in (False, True):
            codes, reps = core.factorize_arrow(column.slice(1), sort)
            digest = hashlib.sha256()
            digest.update(pa.array(codes).to_numpy().tobytes())
            digest.update(pa.array(reps).to_numpy().tobytes())
            out[f"{name} sort={sort}"] = digest.hexdigest()
    return out
'''

RUN = SCRIPT + r'''
import trekora._core as core
print(json.dumps(run(core)))
'''

REPO = pathlib.Path(__file__).resolve().parents[2]
CHECK = SCRIPT + f"import sys\nsys.path.insert(0, {str(REPO)!r})\n" + r'''
import trekora._core as core
from tests.factorization.reference import factorize, python_values
bad = []
for name in ("int32 dense with nulls", "int64 hashed", "float64 with nulls", "dictionary<int32, utf8>"):
    column = columns[name].slice(1)
    for sort in (False, True):
        codes, reps = core.factorize_arrow(column, sort)
        if (pa.array(codes).to_pylist(), pa.array(reps).to_pylist()) != factorize(python_values(column), sort):
            bad.append(f"{name} sort={sort}")
print(json.dumps(bad))
'''


def test_results_do_not_depend_on_the_pool_size():
    digests = {threads: json.loads(run_with_threads(RUN, threads)) for threads in (1, 2, 4)}
    assert digests[1] == digests[2] == digests[4]


@pytest.mark.parametrize("threads", [1, 4])
def test_large_columns_match_the_reference(threads):
    assert json.loads(run_with_threads(CHECK, threads)) == []
