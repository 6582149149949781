"""factorize_arrow on string, binary and dictionary columns that another
thread rewrites during the call (see tests/borrowed_columns.py).

An offset, a view or a dictionary key rewritten meanwhile may point far
outside the buffers checked at import. Whatever the timing, a call gives a
well-formed factorization or a ValueError: never a crash, a sanitizer report
or the module's panic exception. Each case runs on the pool of this process
(the chunk and shard phases from 100000 rows) and on a one-thread pool (the
one-map pass)."""

import json
import pathlib
import re

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.borrowed_columns import Rewriter, dictionary_strings, offset_strings, view_strings
from tests.conftest import run_with_threads

REPO = pathlib.Path(__file__).resolve().parents[2]
N = 200_000
CALLS = 30
I32_MAX = 2**31 - 1


def words(n=N, distinct=5_000):
    # Half of them longer than the 12 bytes a view holds inline.
    return [f"w{i % distinct}" if i % 2 else f"a longer word number {i % distinct}" for i in range(n)]


# Rows near both ends and in the middle chunks; long-word rows for the views.
POSITIONS = np.array([2, 40_000, 100_002, N - 2])


def rewritten_offsets(arrow_type, high):
    offsets, _, array = offset_strings(words(), arrow_type)
    return array, offsets, POSITIONS, high


def rewritten_bytes():
    # The first byte of many values, now below every other byte: the order
    # of the distinct values keeps changing while sort=True sorts them (and
    # a value read again at its first row is no longer the one coded).
    offsets, data, array = offset_strings(words(), pa.utf8())
    return array, data, offsets[:-1:7], 0


VIEW_FIELDS = {"length": 0, "buffer index": 2, "offset": 3}


def rewritten_views(field, high, arrow_type=pa.string_view()):
    views, array = view_strings(words(), arrow_type)
    return array, views[:, VIEW_FIELDS[field]], POSITIONS, high


# name -> () -> (column, a borrowed buffer, the entries rewritten, the value written there)
CASES = {
    "utf8 offset": lambda: rewritten_offsets(pa.utf8(), I32_MAX),
    "utf8 offset negative": lambda: rewritten_offsets(pa.utf8(), -(2**30)),
    "large_binary offset": lambda: rewritten_offsets(pa.large_binary(), 2**62),
    "utf8 bytes": rewritten_bytes,
    "utf8_view length": lambda: rewritten_views("length", I32_MAX),
    "utf8_view buffer index": lambda: rewritten_views("buffer index", 1_000),
    "utf8_view offset": lambda: rewritten_views("offset", I32_MAX - 40),
    "binary_view offset negative": lambda: rewritten_views("offset", -40, pa.binary_view()),
}


def check_factorization(result, n, sort):
    codes, representatives = (pa.array(part).to_numpy() for part in result)
    assert len(codes) == n
    assert len(representatives) > 0 and codes.max() < len(representatives)
    assert representatives.max() < n
    if not sort:
        assert np.all(np.diff(representatives.astype(np.int64)) > 0)


def race(case: str) -> dict:
    """Runs the calls of one case under a rewriter; counts the outcomes."""
    array, target, positions, high = CASES[case]()
    outcomes = {"result": 0, "ValueError": 0}
    with Rewriter(target, positions, high):
        for call in range(CALLS):
            sort = call % 2 == 1
            try:
                result = core.factorize_arrow(array, sort)
            except ValueError as error:
                assert str(error), "a refusal says what it refuses"
                outcomes["ValueError"] += 1
                continue
            check_factorization(result, N, sort)
            outcomes["result"] += 1
    return outcomes


@pytest.mark.parametrize("case", CASES)
def test_strings_rewritten_during_the_call(case):
    outcomes = race(case)
    assert sum(outcomes.values()) == CALLS


CHILD = f"import sys\nsys.path.insert(0, {str(REPO)!r})\n" + r'''
import json
from tests.factorization.test_changing_columns import CASES, race
print(json.dumps({case: race(case) for case in CASES}))
'''


def test_strings_rewritten_during_the_one_map_pass():
    outcomes = json.loads(run_with_threads(CHILD, 1))
    assert {case: sum(counts.values()) for case, counts in outcomes.items()} == {case: CALLS for case in CASES}


# ------------------------------------------------------------ dictionary --

ENTRIES = [f"entry {i}" for i in range(1_000)]
KEY_REFUSAL = re.compile(r"^dictionary key out of range at row (\d+): (-?\d+) is not in \[0, 1000\)$")


@pytest.mark.parametrize("bad_key", [1_000, -1, I32_MAX])
def test_dictionary_keys_rewritten_during_the_call(bad_key):
    # The row pass stops once every entry has met a row (after some 7500
    # rows), so a key rewritten near the top is read by the pass and again by
    # the code writer; one rewritten further down only by the writer.
    rng = np.random.default_rng(23)
    keys, array = dictionary_strings(rng.integers(0, 1_000, N), ENTRIES)
    positions = np.r_[np.arange(5, 8_000, 125), np.arange(100_000, N, 10_000)]
    refused = []
    with Rewriter(keys, positions, bad_key):
        for call in range(100):
            sort = call % 2 == 1
            try:
                result = core.factorize_arrow(array, sort)
            except ValueError as error:
                refused.append(str(error))
                continue
            check_factorization(result, N, sort)
    for message in refused:
        if message.startswith("Arrow dictionary key out of range"):
            continue  # the rewrite was seen at import
        found = KEY_REFUSAL.match(message)
        assert found, message
        # The key named is the one the failed check read, never a key read again.
        assert int(found[1]) in positions and int(found[2]) == bad_key
