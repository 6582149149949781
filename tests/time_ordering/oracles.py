"""Column builders and numpy oracles shared by the time-ordering tests."""

import numpy as np
import pyarrow as pa

NULL_TIME = np.iinfo(np.int64).min
UNITS = ["s", "ms", "us", "ns"]


def values(result) -> list:
    """The Python values of an Arrow result column."""
    return pa.array(result).to_pylist()


def as_numpy(result) -> np.ndarray:
    array = pa.array(result)
    assert array.null_count == 0
    return array.to_numpy(zero_copy_only=False)


def timestamps(times, unit="s", nulls=None) -> pa.Array:
    """A Timestamp column of the given int64 values; `nulls` marks null rows."""
    times = np.asarray(times, dtype=np.int64)
    mask = None if nulls is None else np.asarray(nulls, dtype=bool)
    return pa.array(times, type=pa.timestamp(unit), mask=mask)


def uint32(codes) -> pa.Array:
    return pa.array(np.asarray(codes, dtype=np.uint32), type=pa.uint32())


def uint64(values_) -> pa.Array:
    return pa.array(np.asarray(values_, dtype=np.uint64), type=pa.uint64())


def time_order(codes, times, nulls=None):
    """(sorted_indices, ends) by code, then time (nulls first), then row."""
    times = np.asarray(times, dtype=np.int64).copy()
    if nulls is not None:
        times[np.asarray(nulls, dtype=bool)] = NULL_TIME
    rows = np.arange(len(times))
    if codes is None:
        order = np.lexsort((rows, times))
        ends = [len(times)] if len(times) else []
        return order.astype(np.uint64), np.asarray(ends, dtype=np.uint64)
    codes = np.asarray(codes, dtype=np.int64)
    order = np.lexsort((rows, times, codes))
    return order.astype(np.uint64), code_ends(codes)


def code_ends(codes) -> np.ndarray:
    """One cumulative end per code that occurs, in ascending code order."""
    counts = np.bincount(np.asarray(codes, dtype=np.int64))
    return np.cumsum(counts)[counts > 0].astype(np.uint64)


def run_bounds(column: np.ndarray):
    """(starts, ends) of the runs of equal adjacent values."""
    n = len(column)
    if n == 0:
        return np.array([], np.uint64), np.array([], np.uint64)
    inner = np.flatnonzero(column[1:] != column[:-1]) + 1
    return np.concatenate([[0], inner]).astype(np.uint64), np.concatenate([inner, [n]]).astype(np.uint64)
