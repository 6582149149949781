"""factorize_arrow on columns of at least 100000 rows (or dictionaries of at
least 100000 entries) gives the same codes and representatives whatever the
pool size: with 1 thread the one-map sequential pass runs, with 2, 3, 4 and 8
the chunk and shard phases do, each with its own chunk and shard count. Every
column's answer is also checked against the reference model, so agreement is
agreement on the right answer. The columns (large_columns.py) cover every
accepted type, nulls only in a middle chunk, values first met only in middle
and last chunks, NaN payloads and both zeros, slices, all-null columns and
dictionaries with large values arrays."""

import json
import pathlib

import pyarrow as pa
import pytest

from tests.conftest import run_with_threads
from tests.factorization import large_columns
from tests.factorization.reference import factorize, python_values

REPO = pathlib.Path(__file__).resolve().parents[2]
THREADS = (1, 2, 3, 4, 8)

CHILD = f"import sys\nsys.path.insert(0, {str(REPO)!r})\n" + r'''
import json
import pyarrow as pa
import trekora._core as core
from tests.factorization import large_columns

out = {}
for name, column in large_columns.columns().items():
    for sort in (False, True):
        codes, reps = core.factorize_arrow(column, sort)
        out[f"{name} sort={sort}"] = large_columns.digest(pa.array(codes).to_numpy(), pa.array(reps).to_numpy())
print(json.dumps(out))
'''


@pytest.fixture(scope="module")
def digests_by_threads():
    return {threads: json.loads(run_with_threads(CHILD, threads)) for threads in THREADS}


@pytest.fixture(scope="module")
def columns():
    return large_columns.columns()


NAMES = list(large_columns.columns())


@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("name", NAMES)
def test_every_pool_size_gives_the_reference_result(name, sort, columns, digests_by_threads):
    column = columns[name]
    # Dictionaries take the parallel branch by the size of their values.
    assert len(column.dictionary if name.startswith("dictionary") else column) >= 100_000
    want = large_columns.digest(*factorize(python_values(column), sort))
    got = {threads: digests[f"{name} sort={sort}"] for threads, digests in digests_by_threads.items()}
    assert got == {threads: want for threads in THREADS}


def test_byte_strings_equal_in_text_and_binary_columns():
    # The same bytes as Utf8 and as Binary get the same codes on the parallel
    # branch (the hash of the bytes is keyed afresh for every table and call).
    code = r'''
import json
import pyarrow as pa
import trekora._core as core
words = [f"w{i % 30011}" for i in range(150_000)]
out = []
for t in (pa.utf8(), pa.binary(), pa.string_view(), pa.large_binary()):
    for _ in range(2):
        codes, reps = core.factorize_arrow(pa.array(words, t), False)
        out.append([pa.array(codes).to_pylist()[:50], pa.array(reps).to_pylist()])
print(json.dumps(out))
'''
    runs = json.loads(run_with_threads(code, 3))
    assert all(run == runs[0] for run in runs)
    assert runs[0][1] == list(range(30011))
