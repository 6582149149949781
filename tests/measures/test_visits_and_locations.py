import numpy as np
import pytest

import trekora._core as core
from tests.measures.user_rows import ends_of, f64, permuted, random_users, u64, values

NAN = float("nan")


@pytest.mark.parametrize(
    "n_values, indices, ends, valid_rows, expected",
    [
        (4, [3, 1, 0, 2], [1, 1, 4], None, [1, 0, 3]),
        (4, [3, 1, 0, 2], [1, 1, 4], [True, False, True, True], [1, 0, 2]),
        (4, [3, 1, 0, 2], [1, 1, 4], [False] * 4, [0, 0, 0]),
        (4, [3, 1, 0, 2], [1, 1, 4], [True] * 4, [1, 0, 3]),
        # a row visited twice counts twice
        (2, [1, 1, 0], [3], [False, True], [2]),
        (0, [], [], None, []),
    ],
)
def test_visits_indexed(n_values, indices, ends, valid_rows, expected):
    mask = None if valid_rows is None else np.array(valid_rows, dtype=bool)
    got = core.number_of_visits_indexed(n_values, u64(indices), u64(ends), mask)
    assert isinstance(got, np.ndarray) and got.dtype == np.uint64
    assert got.tolist() == expected


def test_visits_presorted():
    got = core.number_of_visits_presorted(10, u64([2, 2, 7]))
    assert got.dtype == np.uint64 and got.tolist() == [2, 0, 5]
    assert core.number_of_visits_presorted(0, u64([])).tolist() == []


@pytest.mark.parametrize("length", [3, 5, 0])
def test_visits_valid_rows_of_another_length_is_refused(length):
    # One entry per data row is required, so no position can read past the mask.
    with pytest.raises(ValueError, match="^valid_rows must have n_values entries$"):
        core.number_of_visits_indexed(4, u64([0, 1]), u64([2]), np.ones(length, dtype=bool))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: core.number_of_visits_indexed(-1, u64([]), u64([])), OverflowError, None),
        (lambda: core.number_of_visits_indexed(2.0, u64([]), u64([])), TypeError, "argument 'n_values'"),
        (lambda: core.number_of_visits_indexed(4, u64([0]), u64([1]), [True] * 4), TypeError, "argument 'valid_rows'"),
        (lambda: core.number_of_visits_indexed(4, u64([0]), u64([1]), np.ones(4, np.uint8)), TypeError, "argument 'valid_rows'"),
        (lambda: core.number_of_visits_indexed(4, u64([0]), u64([1]), np.ones(8, bool)[::2]), TypeError,
         "The given array is not contiguous or is misaligned."),
        (lambda: core.number_of_visits_indexed(4, u64([0, 4]), u64([1])), ValueError,
         "index must be within coordinate array bounds"),
        (lambda: core.number_of_visits_indexed(4, u64([0]), u64([2])), ValueError,
         "range end must be within index array bounds"),
        (lambda: core.number_of_visits_indexed(4, u64([0, 1]), u64([2, 1])), ValueError,
         "range ends must be monotonically non-decreasing"),
        (lambda: core.number_of_visits_indexed(4, f64([0]), u64([1])), ValueError, "expected uint64 Arrow index array"),
        (lambda: core.number_of_visits_presorted(4, u64([5])), ValueError, "range end must be within array bounds"),
        (lambda: core.number_of_visits_presorted(4, u64([3, 1])), ValueError,
         "range ends must be monotonically non-decreasing"),
        (lambda: core.number_of_visits_presorted(4, [1]), ValueError,
         "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
    ],
)
def test_visits_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value).startswith(message)


def distinct_oracle(lat, lng, groups, keep):
    out = []
    for rows in groups:
        keys = {(np.float64(lat[r]).tobytes(), np.float64(lng[r]).tobytes()) for r in rows if keep(r)}
        out.append(len(keys))
    return out


def test_locations_presorted_counts_bit_patterns():
    nan_a = np.float64(NAN)
    lat = [nan_a, nan_a, 0.0, -0.0, 1.0, 1.0, 99.0]
    lng = [1.0, 1.0, 5.0, 5.0, np.inf, np.inf, 0.0]
    got = core.number_of_locations_presorted(f64(lat), f64(lng), u64([2, 4, 6, 6]))
    assert pa_type(got) == "uint64"
    assert values(got) == [1, 2, 1, 0]


def pa_type(result):
    import pyarrow as pa
    return str(pa.array(result).type)


def test_locations_indexed_skips_null_and_non_finite():
    lat = f64([1.0, 1.0, NAN, 2.0, 3.0, 0.0, -0.0], nulls=[False, False, False, False, True, False, False])
    lng = f64([1.0, 1.0, 1.0, np.inf, 3.0, 4.0, 4.0])
    got = core.number_of_locations_indexed(lat, lng, u64([0, 1, 2, 3, 4, 2, 5, 6]), u64([5, 5, 6, 8]))
    assert values(got) == [1, 0, 0, 2]


def test_locations_indexed_over_permuted_rows_equals_presorted():
    lat, lng, _, sizes = random_users(seed=11)
    ends = ends_of(sizes)
    (plat, plng), indices = permuted([lat, lng], sizes, seed=5, extra=3)
    presorted = values(core.number_of_locations_presorted(f64(lat), f64(lng), u64(ends)))
    indexed = values(core.number_of_locations_indexed(f64(plat), f64(plng), u64(indices), u64(ends)))
    starts = np.concatenate([[0], ends[:-1]]).astype(int)
    groups = [range(s, int(e)) for s, e in zip(starts, ends)]
    assert indexed == presorted == distinct_oracle(lat, lng, groups, lambda r: True)
