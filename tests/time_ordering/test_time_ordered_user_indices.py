import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.time_ordering.oracles import NULL_TIME, UNITS, as_numpy, time_order, timestamps, uint32, values


def ordered(codes, times, num_groups=None, unit="s", nulls=None):
    uids = None if codes is None else uint32(codes)
    indices, ends = core.time_ordered_user_indices(uids, timestamps(times, unit, nulls), num_groups)
    return as_numpy(indices), as_numpy(ends)


def assert_matches_oracle(codes, times, num_groups=None, unit="s", nulls=None):
    got_indices, got_ends = ordered(codes, times, num_groups, unit, nulls)
    want_indices, want_ends = time_order(codes, times, nulls)
    np.testing.assert_array_equal(got_indices, want_indices)
    np.testing.assert_array_equal(got_ends, want_ends)


def test_worked_examples():
    result = core.time_ordered_user_indices(None, timestamps([5, 3, 5, 0], nulls=[0, 0, 0, 1]))
    assert [values(column) for column in result] == [[3, 1, 0, 2], [4]]
    result = core.time_ordered_user_indices(uint32([2, 0, 2, 0]), timestamps([10, 20, 10, 5]), 4)
    assert [values(column) for column in result] == [[3, 1, 0, 2], [2, 4]]


def test_results_are_uint64_arrays_without_nulls():
    for column in core.time_ordered_user_indices(uint32([1, 0]), timestamps([1, 2]), num_groups=2):
        array = pa.array(column)
        assert array.type == pa.uint64() and array.null_count == 0


@pytest.mark.parametrize(
    "uids, num_groups",
    [(None, None), (None, 3), (uint32([]), 0), (uint32([]), 7)],
    ids=["one-user", "one-user-num-groups-ignored", "no-codes-zero-groups", "no-codes"],
)
def test_no_rows_give_two_empty_arrays(uids, num_groups):
    result = core.time_ordered_user_indices(uids, timestamps([]), num_groups)
    assert [pa.array(c).type for c in result] == [pa.uint64(), pa.uint64()]
    assert [values(c) for c in result] == [[], []]


def test_every_time_null_keeps_row_order_per_user():
    codes = [1, 0, 1, 1, 0]
    result = core.time_ordered_user_indices(uint32(codes), timestamps([0] * 5, nulls=[1] * 5), 2)
    assert [values(c) for c in result] == [[1, 4, 0, 2, 3], [2, 5]]


@pytest.mark.parametrize("unit", UNITS)
def test_unit_plays_no_part(unit):
    times = [7, -3, 7, 0, -3, 12]
    assert_matches_oracle([0, 1, 0, 1, 1, 0], times, 2, unit=unit)
    assert_matches_oracle(None, times, unit=unit)


# Columns chosen to take each key plan: whole seconds in nanoseconds (divisor
# 1e9), one nanosecond off (divisor 1), multiples of 1e6 and 1e3, a range too
# wide to pack (the comparator path), times at both ends of the int64 range,
# and nulls mixed in.
RNG = np.random.default_rng(2024)
PLAN_CASES = {
    "whole-seconds": RNG.integers(0, 50, 4000) * 1_000_000_000 + 1_600_000_000_000_000_000,
    "one-ns-off": np.where(np.arange(4000) == 1234, 1, 0) + RNG.integers(0, 50, 4000) * 1_000_000_000,
    "millis": RNG.integers(-500, 500, 4000) * 1_000_000,
    "micros": RNG.integers(-500, 500, 4000) * 1_000,
    "too-wide": np.concatenate([[-(2**62), 2**62], RNG.integers(-(2**62), 2**62, 3998)]),
    "int64-extremes": np.concatenate([[NULL_TIME + 1, 2**63 - 1], RNG.integers(-5, 5, 3998)]),
}


@pytest.mark.parametrize("name", PLAN_CASES)
@pytest.mark.parametrize("with_nulls", [False, True])
def test_order_matches_lexsort_for_every_key_plan(name, with_nulls):
    times = PLAN_CASES[name]
    nulls = RNG.random(len(times)) < 0.1 if with_nulls else None
    codes = RNG.integers(0, 40, len(times))
    assert_matches_oracle(codes, times, 40, unit="ns", nulls=nulls)
    assert_matches_oracle(None, times, unit="ns", nulls=nulls)


def test_too_wide_range_orders_like_a_packable_one():
    # Same relative order; the second column cannot be packed with 8 rows.
    narrow = np.array([3, 1, 2, 1, 0, 3, 2, 0])
    wide = np.where(narrow >= 2, 2**62 - 10 + narrow, -(2**62) + narrow)
    codes = [1, 0, 1, 0, 1, 0, 1, 1]
    np.testing.assert_array_equal(ordered(codes, narrow, 2)[0], ordered(codes, wide, 2)[0])
    np.testing.assert_array_equal(ordered(None, narrow)[0], ordered(None, wide)[0])


@pytest.mark.parametrize("wide", [False, True], ids=["packed", "comparator"])
def test_equal_times_keep_row_order_in_large_groups(wide):
    # Groups of more than 65535 rows take the parallel sorts; few distinct
    # times make ties everywhere, and ties must stay in row order.
    n = 200_000
    rng = np.random.default_rng(5)
    times = rng.integers(0, 4, n) * 1000
    if wide:
        times[rng.integers(0, n, 2)] = [-(2**62), 2**62]
    codes = rng.integers(0, 2, n)  # two groups of about 100000 rows
    assert_matches_oracle(codes, times, 2, unit="ms")
    assert_matches_oracle(None, times, unit="ms")


def test_many_groups_and_unused_codes():
    rng = np.random.default_rng(9)
    n = 300_000
    codes = rng.integers(0, 100_000, n) * 3  # two of every three codes unused
    times = rng.integers(0, 10**6, n)
    assert_matches_oracle(codes, times, 300_000)


def test_num_groups_far_above_the_codes_needs_no_large_tables():
    assert_matches_oracle([3, 0, 3], [2, 1, 1], num_groups=2**64 - 1)


@pytest.mark.parametrize(
    "uids, times, num_groups, error, message",
    [
        (uint32([0, 5]), timestamps([1, 2]), 5, ValueError, "uid code must be less than num_groups"),
        (uint32([0]), timestamps([1]), 0, ValueError,
         "num_groups must be greater than zero when uid codes are not empty"),
        (uint32([0, 1, 2]), timestamps([1, 2]), 0, ValueError,
         "uid codes and timestamps must have the same length (got 3 and 2)"),
        (uint32([0]), timestamps([1]), None, ValueError, "num_groups is required when uids are provided"),
        (uint32([]), timestamps([]), None, ValueError, "num_groups is required when uids are provided"),
        (uint32([0]), pa.array([1], pa.int64()), 1, ValueError, "expected timestamp Arrow array for timestamps"),
        (uint32([0]), np.array([1], "datetime64[s]"), 1, ValueError, "expected Arrow array for timestamps"),
        (pa.array([0], pa.int64()), timestamps([1]), 1, ValueError, "expected uint32 Arrow array for uids"),
        (pa.array([0, None], pa.uint32()), timestamps([1, 2]), 2, ValueError,
         "Arrow array for uids must not contain nulls"),
        ([0], timestamps([1]), 1, ValueError, "expected Arrow array for uids"),
        # The timestamps are taken before the uids.
        (pa.array([0], pa.int64()), pa.array([1], pa.int64()), 1, ValueError,
         "expected timestamp Arrow array for timestamps"),
    ],
)
def test_refusals(uids, times, num_groups, error, message):
    with pytest.raises(error) as raised:
        core.time_ordered_user_indices(uids, times, num_groups)
    assert type(raised.value) is error and str(raised.value) == message


def test_num_groups_conversion():
    with pytest.raises(TypeError, match=r"^argument 'num_groups': "):
        core.time_ordered_user_indices(None, timestamps([1]), "3")
    with pytest.raises(OverflowError) as raised:
        core.time_ordered_user_indices(uint32([0]), timestamps([1]), -1)
    assert "num_groups" not in str(raised.value)
    # Converted, then ignored without uids.
    with pytest.raises(OverflowError):
        core.time_ordered_user_indices(None, timestamps([1]), 2**64)


def test_sliced_columns_are_read_from_their_offset():
    codes = uint32([9, 1, 0, 1, 0, 9])[1:5]
    times = timestamps([99, 4, 3, 2, 1, 99], nulls=[0, 0, 1, 0, 0, 0])[1:5]
    result = core.time_ordered_user_indices(codes, times, 2)
    # rows: 0 -> (1, 4), 1 -> (0, null), 2 -> (1, 2), 3 -> (0, 1)
    assert [values(c) for c in result] == [[1, 3, 2, 0], [2, 4]]
