import numpy as np
import pytest

import trekora._core as core
from tests.measures.user_rows import ends_of, i64, permuted, same_floats, u64, values

I64_MIN = np.iinfo(np.int64).min
I64_MAX = np.iinfo(np.int64).max


def oracle(times, nulls, groups):
    """Waiting times of each user's list of row numbers, skipping null rows."""
    out = []
    for rows in groups:
        kept = [times[r] for r in rows if not (nulls and nulls[r])]
        out.append([float(b - a) / 1000.0 for a, b in zip(kept, kept[1:])])
    return out


def split(result):
    starts, ends, flat = result
    flat = values(flat)
    assert starts.dtype == np.uint64 and ends.dtype == np.uint64
    return [flat[s:e] for s, e in zip(starts.tolist(), ends.tolist())], flat


def indexed_both(times, indices, ends):
    grouped, flat = split(core.waiting_times_indexed(times, u64(indices), u64(ends)))
    assert values(core.waiting_times_indexed_flat(times, u64(indices), u64(ends))) == flat
    return grouped


def presorted_both(times, ends):
    grouped, flat = split(core.waiting_times_presorted(times, u64(ends)))
    assert values(core.waiting_times_presorted_flat(times, u64(ends))) == flat
    return grouped


@pytest.mark.parametrize(
    "times, nulls, indices, ends, expected",
    [
        ([0, 9, 5000], [False, True, False], [0, 1, 2], [3], [[5.0]]),
        ([3000, 1000, 1000], None, [0, 1, 2], [3], [[-2.0, 0.0]]),
        # users with 0, 1 and 2 rows, and one whose rows are all null
        ([1000, 2500, 7], [False, False, True], [2, 1, 0, 2], [0, 1, 3, 4], [[], [], [-1.5], []]),
        ([5, 6], None, [], [], []),
    ],
)
def test_indexed_examples(times, nulls, indices, ends, expected):
    assert indexed_both(i64(times, nulls), indices, ends) == expected


def test_presorted_examples():
    times = i64([0, 1500, 1500, 10_000, 4, 999_999])
    # the last row lies after the last end and is ignored
    assert presorted_both(times, [0, 3, 5]) == [[], [1.5, 0.0], [-9.996]]
    assert presorted_both(times, []) == []


def test_extreme_instants_subtract_exactly():
    # A difference taken after dividing each instant would lose the milliseconds;
    # the full int64 span must not overflow.
    times = [I64_MIN, I64_MAX, I64_MAX - 1, 2**62 + 1, 2**62 + 8]
    expected = oracle(times, None, [range(5)])
    assert expected[0][0] == float(2**64 - 1) / 1000.0
    assert expected[0][1] == -0.001 and expected[0][3] == 0.007
    assert presorted_both(i64(times), [5]) == expected
    assert indexed_both(i64(times), [0, 1, 2, 3, 4], [5]) == expected


@pytest.mark.parametrize("span", [2**40, 2**62, 2**63])
def test_random_instants_over_wide_spans_match_exact_differences(span):
    # Differences beyond 2**53 round once, and beyond the int64 range they
    # must still come out exact before that rounding, wherever in a long
    # user's run they fall.
    rng = np.random.default_rng(span % 1000)
    sizes = rng.integers(0, 400, 30)
    n = int(sizes.sum())
    times = [int(t) for t in rng.integers(-span, span - 1, n, dtype=np.int64, endpoint=True)]
    ends = ends_of(sizes)
    groups = [range(int(s), int(e)) for s, e in zip(np.concatenate([[0], ends[:-1]]), ends)]
    expected = oracle(times, None, groups)
    assert presorted_both(i64(times), ends) == expected
    assert indexed_both(i64(times), list(range(n)), ends) == expected


def test_smallest_int64_is_an_instant_unless_null():
    times = [I64_MIN, I64_MIN + 2000, 0]
    assert presorted_both(i64(times), [3]) == [[2.0, float(-(I64_MIN + 2000)) / 1000.0]]
    assert indexed_both(i64(times), [0, 1, 2], [3]) == [[2.0, float(-(I64_MIN + 2000)) / 1000.0]]
    # the same value on a null row is skipped
    assert indexed_both(i64(times, [True, False, False]), [0, 1, 2], [3]) == [[float(-(I64_MIN + 2000)) / 1000.0]]


@pytest.mark.parametrize("with_nulls", [False, True])
def test_indexed_over_permuted_rows_equals_presorted(with_nulls):
    rng = np.random.default_rng(7)
    sizes = rng.integers(0, 12, 200)
    n = int(sizes.sum())
    times = np.sort(rng.integers(0, 10**12, n))
    nulls = rng.random(n) < 0.2 if with_nulls else np.zeros(n, bool)
    (scattered_times, scattered_nulls), indices = permuted([times, nulls], sizes, seed=3, extra=5)
    ends = ends_of(sizes)
    got = indexed_both(i64(scattered_times, scattered_nulls), indices, ends)
    groups = [range(int(s), int(e)) for s, e in zip(np.concatenate([[0], ends[:-1]]), ends)]
    assert got == oracle(times.tolist(), nulls.tolist(), groups)
    if not with_nulls:
        assert got == presorted_both(i64(times), ends)


def test_offsets_shape():
    starts, ends, flat = core.waiting_times_presorted(i64([0, 1000, 2000, 3000]), u64([1, 1, 4]))
    assert starts.tolist() == [0, 0, 0] and ends.tolist() == [0, 0, 2]
    assert same_floats(values(flat), [1.0, 1.0])
    empty = core.waiting_times_indexed(i64([1]), u64([0]), u64([]))
    assert [len(values(part)) for part in empty] == [0, 0, 0]


def call(name, times, indices, ends):
    if name.startswith("waiting_times_indexed"):
        return getattr(core, name)(times, indices, ends)
    return getattr(core, name)(times, ends)


INDEXED = ["waiting_times_indexed", "waiting_times_indexed_flat"]
PRESORTED = ["waiting_times_presorted", "waiting_times_presorted_flat"]
GOOD = dict(times=i64([0, 1, 2, 3]), indices=u64([0, 1, 2, 3]), ends=u64([2, 4]))


@pytest.mark.parametrize("name", INDEXED)
@pytest.mark.parametrize(
    "change, message",
    [
        (dict(ends=u64([3, 2])), "range ends must be monotonically non-decreasing"),
        (dict(ends=u64([5, 3])), "range end must be within index array bounds"),
        (dict(indices=u64([0, 1, 2, 4]), ends=u64([2])), "index must be within coordinate array bounds"),
        (dict(times=i64([0, 1, 2, 3]).cast("float64")), "expected int64 Arrow array for timestamps_ms"),
        (dict(indices=i64([0, 1, 2, 3])), "expected uint64 Arrow index array"),
        (dict(ends=u64([2, 4]).take([0, None])), "Arrow index arrays must not contain nulls"),
        # the index arrays are taken before the times
        (dict(times=u64([0, 1, 2, 3]), indices=i64([0, 1, 2, 3])), "expected uint64 Arrow index array"),
        (dict(ends=[2, 4]), "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
    ],
)
def test_indexed_errors(name, change, message):
    args = dict(GOOD, **change)
    with pytest.raises(ValueError) as error:
        call(name, args["times"], args["indices"], args["ends"])
    assert str(error.value) == message


@pytest.mark.parametrize("name", PRESORTED)
@pytest.mark.parametrize(
    "change, message",
    [
        (dict(ends=u64([3, 2])), "range ends must be monotonically non-decreasing"),
        (dict(ends=u64([2, 5])), "range end must be within array bounds"),
        (dict(times=i64([0, 1, 2, 3], [False, True, False, False])), "Arrow array for timestamps_ms must not contain nulls"),
        # the times are taken before the ends
        (dict(times=u64([0, 1, 2, 3]), ends=i64([1])), "expected int64 Arrow array for timestamps_ms"),
        (dict(ends=i64([1])), "expected uint64 Arrow index array"),
        (dict(times=[0, 1]), "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
    ],
)
def test_presorted_errors(name, change, message):
    args = dict(GOOD, **change)
    with pytest.raises(ValueError) as error:
        call(name, args["times"], None, args["ends"])
    assert str(error.value) == message
