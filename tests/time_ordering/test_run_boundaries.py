import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.time_ordering.oracles import as_numpy, run_bounds, uint32, values

SCANNED_TYPES = [
    pa.int8(), pa.int16(), pa.int32(), pa.int64(),
    pa.uint8(), pa.uint16(), pa.uint32(), pa.uint64(),
    pa.date32(), pa.date64(),
    pa.timestamp("s"), pa.timestamp("ms"), pa.timestamp("us"), pa.timestamp("ns"), pa.timestamp("us", tz="UTC"),
]


def column_of(type_, stored: np.ndarray) -> pa.Array:
    """An array of `type_` whose stored integers are `stored`."""
    storage = pa.int32() if type_ == pa.date32() else pa.int64() if pa.types.is_temporal(type_) else type_
    return pa.array(stored, type=storage).cast(type_) if storage != type_ else pa.array(stored, type=type_)


def starts_ends(result):
    return [values(column) for column in result]


@pytest.mark.parametrize("type_", SCANNED_TYPES, ids=str)
def test_worked_example_for_every_scanned_type(type_):
    result = core.value_run_boundaries(column_of(type_, np.array([7, 7, 3, 3, 3, 7])))
    assert [pa.array(c).type for c in result] == [pa.uint64(), pa.uint64()]
    assert starts_ends(result) == [[0, 2, 5], [2, 5, 6]]


@pytest.mark.parametrize("type_", [pa.int8(), pa.uint16(), pa.int32(), pa.uint64(), pa.timestamp("ns")], ids=str)
def test_large_columns_match_numpy(type_):
    # Long enough for many scan tasks; short runs so boundaries fall on task seams.
    rng = np.random.default_rng(1)
    stored = np.repeat(rng.integers(0, 3, 200_000), rng.integers(1, 4, 200_000))
    got = core.value_run_boundaries(column_of(type_, stored))
    for got_column, want in zip(got, run_bounds(stored)):
        np.testing.assert_array_equal(as_numpy(got_column), want)


@pytest.mark.parametrize(
    "stored, expected",
    [([], [[], []]), ([4], [[0], [1]]), ([2] * 5, [[0], [5]]), ([-1, -1, 0], [[0, 2], [2, 3]])],
    ids=["empty", "single", "all-equal", "negative"],
)
def test_small_columns(stored, expected):
    assert starts_ends(core.value_run_boundaries(pa.array(stored, type=pa.int16()))) == expected


@pytest.mark.parametrize(
    "column",
    [
        pa.array([1.0, 1.0]),
        pa.array(["a", "a"]),
        pa.array(["a", "b"]).dictionary_encode(),
        pa.array([True, False]),
        pa.array([1, 2], pa.time32("s")),
        pa.array([1, 2], pa.duration("s")),
        pa.array([1, None, 1], pa.int64()),
        pa.array([None], pa.timestamp("s")),
    ],
    ids=["float64", "string", "dictionary", "bool", "time32", "duration", "int64-null", "timestamp-null"],
)
def test_unscannable_columns_give_none(column):
    assert core.value_run_boundaries(column) is None


def test_a_validity_bitmap_without_nulls_is_scanned():
    column = pa.array([1, None, 1, 1], pa.int64())[2:]
    assert column.buffers()[0] is not None and column.null_count == 0
    assert starts_ends(core.value_run_boundaries(column)) == [[0], [2]]


def test_sliced_column_is_read_from_its_offset():
    assert starts_ends(core.value_run_boundaries(pa.array([5, 1, 1, 2, 9], pa.int32())[1:4])) == [[0, 2], [2, 3]]


def test_values_must_be_an_arrow_array():
    with pytest.raises(ValueError, match=r"^expected Arrow array for values$"):
        core.value_run_boundaries(np.array([1, 1, 2]))


def test_presorted_user_starts_ends():
    assert starts_ends(core.presorted_user_starts_ends(uint32([0, 0, 1, 0]))) == [[0, 2, 3], [2, 3, 4]]
    assert starts_ends(core.presorted_user_starts_ends(uint32([]))) == [[], []]
    codes = np.repeat(np.arange(50_000) % 7, 3)
    for got, want in zip(core.presorted_user_starts_ends(uint32(codes)), run_bounds(codes)):
        np.testing.assert_array_equal(as_numpy(got), want)


@pytest.mark.parametrize(
    "uids, message",
    [
        (np.array([0], np.uint32), "expected Arrow array for uids"),
        (pa.array([0], pa.int32()), "expected uint32 Arrow array for uids"),
        (pa.array([0, None], pa.uint32()), "Arrow array for uids must not contain nulls"),
    ],
)
def test_presorted_user_starts_ends_refusals(uids, message):
    with pytest.raises(ValueError) as raised:
        core.presorted_user_starts_ends(uids)
    assert str(raised.value) == message
