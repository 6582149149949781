"""Columns rewritten by another thread while a grouping runs, and codes far
above the row count.

The columns are borrowed and read without the interpreter lock, so another
thread may write them meanwhile. Such a caller may get a wrong grouping, but
never a crash or a write outside the result: whatever comes back still has
the shape of a grouping (row numbers below n, ascending ends within n)."""

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.borrowed_columns import Rewriter
from tests.time_ordering.oracles import as_numpy, uint32


def assert_is_grouping(result, n):
    rows, ends = (as_numpy(column) for column in result)
    assert len(rows) == n and rows.max() < n
    assert np.all(np.diff(ends.astype(np.int64)) > 0) and 0 < ends[-1] <= n


def shared_uint32(codes):
    """A pyarrow array over the numpy array's own memory."""
    codes = np.ascontiguousarray(codes, dtype=np.uint32)
    array = pa.array(codes)
    assert array.buffers()[1].address == codes.ctypes.data  # borrowed, not copied
    return codes, array


N = 200_000
CALLS = {
    "indexed_user_indices": lambda uids, times: core.indexed_user_indices(uids, 2**32),
    "time_ordered_user_indices": lambda uids, times: core.time_ordered_user_indices(uids, times, 2**32),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("high", [5_000, 2**32 - 1])
def test_codes_rewritten_during_the_call(call, high):
    rng = np.random.default_rng(4)
    codes, uids = shared_uint32(rng.integers(0, 1_000, N))
    times = pa.array(rng.integers(0, 10**6, N), pa.timestamp("s"))
    positions = rng.choice(N, 64, replace=False)
    with Rewriter(codes, positions, high, low=0):
        for _ in range(40):
            assert_is_grouping(call(uids, times), N)


def test_times_rewritten_during_the_comparator_sort():
    # Times too wide to pack beside the row numbers take the comparator sort,
    # which must not see a time change under it.
    rng = np.random.default_rng(5)
    times = rng.integers(-(2**62), 2**62, N)
    column = pa.array(times, pa.timestamp("ns"))
    assert column.buffers()[1].address == times.ctypes.data
    positions = rng.choice(N, 4096, replace=False)
    codes = uint32(rng.integers(0, 3, N))
    with Rewriter(times, positions, 2**62, low=-(2**62)):
        for _ in range(20):
            assert_is_grouping(core.time_ordered_user_indices(codes, column, 3), N)
            assert_is_grouping(core.time_ordered_user_indices(None, column), N)


SPARSE_CODES = [
    [2**31],
    [2**32 - 1],
    [2**32 - 1, 0, 2**31, 0, 7, 2**32 - 1],
    list(np.random.default_rng(6).integers(0, 2**32, 5_000)),
]


def distinct_code_ends(codes):
    """One cumulative end per distinct code, ascending (no table by value)."""
    return np.cumsum(np.unique(codes, return_counts=True)[1]).astype(np.uint64)


@pytest.mark.parametrize("codes", SPARSE_CODES, ids=["2^31", "2^32-1", "mixed", "random"])
def test_codes_far_above_the_row_count(codes):
    # Tables sized by the largest code would take gigabytes; ranks give the
    # same grouping with tables sized by the rows.
    codes = np.asarray(codes, dtype=np.uint32)
    rows, ends = core.indexed_user_indices(uint32(codes), 2**32)
    assert np.array_equal(as_numpy(rows), np.argsort(codes, kind="stable"))
    assert np.array_equal(as_numpy(ends), distinct_code_ends(codes))

    times = np.random.default_rng(1).integers(0, 50, len(codes))
    rows, ends = core.time_ordered_user_indices(uint32(codes), pa.array(times, pa.timestamp("ms")), 2**32)
    assert np.array_equal(as_numpy(rows), np.lexsort((np.arange(len(codes)), times, codes)))
    assert np.array_equal(as_numpy(ends), distinct_code_ends(codes))


def test_sparse_codes_still_refused_against_num_groups():
    with pytest.raises(ValueError, match="^uid code must be less than num_groups$"):
        core.indexed_user_indices(uint32([2**31]), 2**31)
    with pytest.raises(ValueError, match="^uid code must be less than num_groups$"):
        core.time_ordered_user_indices(uint32([2**31]), pa.array([0], pa.timestamp("s")), 2**31)
