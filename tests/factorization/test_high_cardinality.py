"""factorize_arrow on columns whose values are mostly distinct: each chunk of a
parallel call meets most of them, and more than 2^19 rows make several rounds
of the hash routing. The codes and first rows must be those of the one-thread
pass on every pool size (1 thread: the one-map pass; 2: the one-map pass
again; 4 and 8: rows routed by hash for fixed-width keys, chunks for byte
strings), and those of an independent numpy numbering, by first occurrence
and by value."""

import json
import pathlib

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_threads

REPO = pathlib.Path(__file__).resolve().parents[2]
THREADS = (1, 2, 4, 8)
ROWS = 600_000

COLUMNS = r'''
import numpy as np
import pyarrow as pa


def columns(rows):
    rng = np.random.default_rng(30)
    pick = rng.integers(0, rows, rows)  # about 6 rows in 10 hold a value first met there
    mask = np.zeros(rows, bool)
    mask[rows // 2 + 11: rows // 2 + 60] = True  # nulls only in a middle stretch
    mask[-1] = True
    wide = rng.integers(-2**62, 2**62, rows)[pick]
    floats = (rng.normal(size=rows) * 1e6).round(2)
    floats[::997] = -0.0
    floats[5::991] = 0.0
    floats[7::983] = np.nan
    floats = floats[pick]
    out = {
        "int64": pa.array(wide),
        "int64 with nulls": pa.array(wide, mask=mask),
        "uint64": pa.array(wide.astype(np.uint64)),
        "int32 with nulls": pa.array((wide >> 33).astype(np.int32), mask=mask),
        "uint32": pa.array((wide >> 32).astype(np.uint32)),
        "date64": pa.array(wide // 2**30 * 86_400_000).view(pa.date64()),
        "timestamp[ms, tz]": pa.array(wide >> 20).view(pa.timestamp("ms", tz="Europe/Rome")),
        "float64 with zeros, NaN and nulls": pa.array(floats, mask=mask),
        "float32": pa.array(floats.astype(np.float32)),
        "utf8": pa.array([f"p{v:x}" for v in pick]),
    }
    out["int64 sliced"] = pa.array(np.concatenate([wide[:5], wide])).slice(5)
    return out
'''

CHILD = f"import sys\nsys.path.insert(0, {str(REPO)!r})\n" + COLUMNS + r'''
import hashlib, json
import trekora._core as core

out = {}
for name, column in columns(%d).items():
    for sort in (False, True):
        codes, reps = core.factorize_arrow(column, sort)
        digest = hashlib.sha256()
        digest.update(pa.array(codes).to_numpy().astype(np.uint32).tobytes())
        digest.update(pa.array(reps).to_numpy().astype(np.uint64).tobytes())
        out[f"{name} sort={sort}"] = digest.hexdigest()
print(json.dumps(out))
''' % ROWS


def first_occurrence(column: pa.Array, sort: bool = False):
    """Codes and first rows, with numpy: equal values (both zeros, every NaN)
    share a code, null is one more value. Codes follow first occurrence, or
    with `sort` ascending value (NaN after every number) and null last."""
    valid = column.is_valid().to_numpy(zero_copy_only=False)
    plain = column.cast(pa.int64()) if pa.types.is_temporal(column.type) else column
    if pa.types.is_string(plain.type):
        values = np.array(plain.fill_null("").to_pylist(), dtype=object)
    else:
        values = plain.fill_null(0).to_numpy(zero_copy_only=False)
        if values.dtype.kind == "f":
            values = values.astype(np.float64) + 0.0  # -0.0 + 0.0 is 0.0
    rows = np.flatnonzero(valid)
    _, first, inverse = np.unique(values[rows], return_index=True, return_inverse=True)
    group_first = rows[first]
    group_of_row = np.empty(len(column), np.int64)
    group_of_row[rows] = inverse.ravel()
    if not valid.all():
        group_of_row[~valid] = len(group_first)
        group_first = np.append(group_first, np.flatnonzero(~valid)[0])
    order = np.arange(len(group_first)) if sort else np.argsort(group_first)
    code_of_group = np.empty_like(order)
    code_of_group[order] = np.arange(len(order))
    return code_of_group[group_of_row].astype(np.uint32), group_first[order].astype(np.uint64)


@pytest.fixture(scope="module")
def digests_by_threads():
    return {threads: json.loads(run_with_threads(CHILD, threads)) for threads in THREADS}


def test_codes_do_not_depend_on_the_pool_size(digests_by_threads):
    one = digests_by_threads[1]
    for threads in THREADS[1:]:
        differing = [name for name in one if digests_by_threads[threads][name] != one[name]]
        assert differing == [], f"{threads} threads"


@pytest.mark.parametrize("threads", [1, 8])
def test_codes_match_an_independent_numbering(threads):
    check = f"import sys\nsys.path.insert(0, {str(REPO)!r})\n" + COLUMNS + r'''
import json
import trekora._core as core
from tests.factorization.test_high_cardinality import first_occurrence
bad = []
for name, column in columns(%d).items():
    for sort in (False, True):
        codes, reps = core.factorize_arrow(column, sort)
        want_codes, want_reps = first_occurrence(column, sort)
        if not (np.array_equal(pa.array(codes).to_numpy(), want_codes)
                and np.array_equal(pa.array(reps).to_numpy(), want_reps)):
            bad.append(f"{name} sort={sort}")
print(json.dumps(bad))
''' % ROWS
    assert json.loads(run_with_threads(check, threads)) == []


def test_the_oracle_on_a_worked_column():
    column = pa.array([2.0, -0.0, None, float("nan"), 0.0, 2.0, float("nan"), None, 5.0])
    codes, reps = first_occurrence(column)
    assert codes.tolist() == [0, 1, 2, 3, 1, 0, 3, 2, 4]
    assert reps.tolist() == [0, 1, 2, 3, 8]
    codes, reps = first_occurrence(column, sort=True)
    assert codes.tolist() == [1, 0, 4, 3, 0, 1, 3, 4, 2]
    assert reps.tolist() == [1, 0, 8, 3, 2]
