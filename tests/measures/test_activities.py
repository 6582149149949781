"""Activity counts, transition counts and daily activity percentages."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from trekora import _core


def u32(values):
    return pa.array(values, pa.uint32())


def u64(values):
    return pa.array(values, pa.uint64())


def i64(values):
    return pa.array(values, pa.int64())


def percentages(codes, starts, ends, valid, n, bin_size):
    result = pa.array(_core.daily_activity_percentages(
        u32(codes), i64(starts), i64(ends), pa.array(valid, pa.bool_()), n, bin_size
    ))
    assert result.type == pa.float64() and result.null_count == 0
    return result.to_numpy(zero_copy_only=False).reshape(n, -1) if n else result.to_numpy()


# ------------------------------------------------------------------ counts --

def test_activity_counts_agree_with_pandas():
    rng = np.random.default_rng(2)
    codes = rng.integers(0, 9, 5000)
    got = pa.array(_core.activity_counts(u32(codes), 12))
    assert got.type == pa.uint64()
    expected = pd.Series(codes).value_counts().reindex(range(12), fill_value=0).to_numpy()
    assert got.to_pylist() == expected.tolist()


@pytest.mark.parametrize(
    "codes, n, expected",
    [([], 3, [0, 0, 0]), ([], 0, []), ([2, 2, 0], 3, [1, 0, 2])],
)
def test_activity_counts_small_cases(codes, n, expected):
    assert pa.array(_core.activity_counts(u32(codes), n)).to_pylist() == expected


@pytest.mark.parametrize("codes, n", [([0], 0), ([1, 0, 5], 5)])
def test_activity_counts_refuse_codes_out_of_range(codes, n):
    with pytest.raises(ValueError, match="^activity code is out of range$"):
        _core.activity_counts(u32(codes), n)


# ------------------------------------------------------------- transitions --

def test_transition_worked_example_through_indices():
    # One user whose rows, visited through `indices`, have codes 0, 1, 1, 0.
    codes = u32([1, 0, 0, 1])
    got = pa.array(_core.activity_transition_counts(codes, u64([1, 0, 3, 2]), u64([4]), 2))
    assert got.type == pa.uint64()
    assert got.to_pylist() == [0, 1, 1, 1]


def test_transitions_agree_with_pandas_shift():
    rng = np.random.default_rng(4)
    n_rows, n_act = 3000, 6
    codes = rng.integers(0, n_act, n_rows)
    users = rng.integers(0, 40, n_rows)
    frame = pd.DataFrame({"user": users, "code": codes, "row": np.arange(n_rows)}).sort_values(["user", "row"])
    frame["next"] = frame.groupby("user")["code"].shift(-1)
    pairs = frame.dropna()
    expected = np.zeros((n_act, n_act), dtype=np.uint64)
    np.add.at(expected, (pairs["code"].to_numpy(), pairs["next"].to_numpy().astype(int)), 1)
    indices = frame["row"].to_numpy().astype(np.uint64)
    ends = np.cumsum(np.bincount(users, minlength=40)).astype(np.uint64)
    got = pa.array(_core.activity_transition_counts(u32(codes), u64(indices), u64(ends), n_act))
    assert got.to_pylist() == expected.ravel().tolist()


def test_codes_outside_pairs_are_not_checked():
    # A user with one row of an invalid code adds nothing and is no error.
    got = pa.array(_core.activity_transition_counts(u32([7, 0, 1]), u64([0, 1, 2]), u64([1, 3]), 2))
    assert got.to_pylist() == [0, 1, 0, 0]
    with pytest.raises(ValueError, match="^activity code is out of range$"):
        _core.activity_transition_counts(u32([7, 0, 1]), u64([0, 1, 2]), u64([3]), 2)


@pytest.mark.parametrize(
    "indices, ends, message",
    [
        ([0, 1], [2, 1], "range ends must be monotonically non-decreasing"),
        ([0, 1], [3], "range end must be within index array bounds"),
        ([0, 1, 3], [2], "index must be within coordinate array bounds"),
    ],
)
def test_transition_grouping_errors(indices, ends, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.activity_transition_counts(u32([0, 1, 0]), u64(indices), u64(ends), 2)


def test_transition_column_errors_in_order():
    # indices, then ends, are taken before codes.
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        _core.activity_transition_counts(pa.array([0.5]), i64([0]), u64([1]), 2)
    with pytest.raises(ValueError, match="^expected uint32 Arrow array for codes$"):
        _core.activity_transition_counts(pa.array([0.5]), u64([0]), u64([1]), 2)


# ------------------------------------------------------------- percentages --

def test_bins_across_midnight_and_clamping():
    p = percentages([0], [1380], [60], [True], 1, 60)
    counted = np.flatnonzero(~np.isnan(p[0]))
    assert counted.tolist() == [0, 1, 23]
    assert np.all(p[0, counted] == 100.0)
    # A bin in both parts of a wrapped activity counts twice: the 2:1 share
    # shows against a second activity covering the whole day.
    p = percentages([0, 1], [30, 0], [10, 1439], [True, True], 2, 60)
    assert p[0, 0] == pytest.approx(200 / 3) and p[0, 1] == 50.0
    p = percentages([0], [-5], [2000], [True], 1, 60)
    assert np.all(p[0] == 100.0)


def test_share_is_divided_before_scaling():
    p = percentages([0, 1, 1], [0, 0, 0], [59, 59, 59], [True] * 3, 2, 60)
    assert p[0, 0] == 33.33333333333333 and p[1, 0] == 66.66666666666666
    assert np.isnan(p[:, 1:]).all()


@pytest.mark.parametrize("bin_size, bins", [(60, 24), (1440, 1), (1, 1440), (45, 32)])
def test_bin_counts(bin_size, bins):
    assert len(_core.daily_activity_percentages(u32([0]), i64([0]), i64([0]), pa.array([True]), 3, bin_size)) == 3 * bins


@pytest.mark.parametrize("bin_size", [0, 7, 1441, 2880])
def test_bin_size_must_divide_the_day(bin_size):
    with pytest.raises(ValueError, match="^bin_size_minutes must be a positive divisor of 1440$"):
        _core.daily_activity_percentages(u32([0]), i64([0]), i64([0]), pa.array([True]), 1, bin_size)


def test_invalid_rows_are_ignored_with_their_codes():
    p = percentages([0, 99], [0, 0], [0, 0], [True, False], 1, 720)
    assert p[0].tolist()[0] == 100.0 and np.isnan(p[0, 1])
    with pytest.raises(ValueError, match="^activity code is out of range$"):
        percentages([0, 99], [0, 0], [0, 0], [True, True], 1, 720)


def test_percentages_agree_with_a_direct_count():
    rng = np.random.default_rng(9)
    n, n_act, size = 2000, 5, 30
    codes = rng.integers(0, n_act, n)
    starts = rng.integers(-100, 1600, n)
    ends = rng.integers(-100, 1600, n)
    valid = rng.random(n) < 0.8
    bins = 1440 // size
    counts = np.zeros((n_act, bins))
    for c, s, e, v in zip(codes, starts, ends, valid):
        if not v:
            continue
        s, e = min(max(s, 0), 1439), min(max(e, 0), 1439)
        if e >= s:
            counts[c, s // size: e // size + 1] += 1
        else:
            counts[c, s // size:] += 1
            counts[c, : e // size + 1] += 1
    with np.errstate(invalid="ignore"):
        expected = counts / counts.sum(axis=0) * 100.0
    assert np.array_equal(percentages(codes, starts, ends, valid, n_act, size), expected, equal_nan=True)


def test_percentage_errors_in_order():
    good = dict(codes=u32([0]), starts=i64([0]), ends=i64([0]), valid=pa.array([True]))
    with pytest.raises(ValueError, match="^activity, time, and validity arrays must have equal length$"):
        _core.daily_activity_percentages(good["codes"], i64([0, 1]), good["ends"], good["valid"], 1, 7)
    with pytest.raises(ValueError, match="^expected int64 Arrow array for end_minutes$"):
        _core.daily_activity_percentages(good["codes"], good["starts"], u32([0]), good["valid"], 1, 60)
    with pytest.raises(ValueError, match="^expected bool Arrow array for valid_rows$"):
        _core.daily_activity_percentages(good["codes"], good["starts"], good["ends"], u32([1]), 1, 60)
    with pytest.raises(ValueError, match="^Arrow array for start_minutes must not contain nulls$"):
        _core.daily_activity_percentages(good["codes"], i64([None]), good["ends"], good["valid"], 1, 60)
    assert len(_core.daily_activity_percentages(u32([]), i64([]), i64([]), pa.array([], pa.bool_()), 0, 60)) == 0


# ------------------------------------------------------ argument conversion --

@pytest.mark.parametrize(
    "call",
    [
        lambda n: _core.activity_counts(u32([0]), n),
        lambda n: _core.activity_transition_counts(u32([0]), u64([0]), u64([1]), n),
        lambda n: _core.daily_activity_percentages(u32([0]), i64([0]), i64([0]), pa.array([True]), n, 60),
    ],
)
def test_n_activities_conversion(call):
    with pytest.raises(OverflowError):
        call(-1)
    with pytest.raises(TypeError, match="n_activities"):
        call(2.0)


@pytest.mark.parametrize(
    "call",
    [
        lambda n: _core.activity_counts(u32([]), n),
        lambda n: _core.activity_transition_counts(u32([0]), u64([0]), u64([1]), n),
        lambda n: _core.daily_activity_percentages(u32([0]), i64([0]), i64([0]), pa.array([True]), n, 1),
    ],
)
@pytest.mark.parametrize("n", [2**32, 2**40, 2**64 - 1])
def test_table_sizes_beyond_memory_are_memory_errors(call, n):
    # n², or n times the bin count, wraps or exceeds memory: refused before
    # anything is allocated.
    with pytest.raises(MemoryError):
        call(n)
