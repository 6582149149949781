import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.time_ordering.oracles import as_numpy, code_ends, uint32, values


def pair(result):
    return [values(column) for column in result]


@pytest.mark.parametrize("length, expected", [(0, [[], []]), (1, [[0], [1]]), (3, [[0, 1, 2], [3]])])
def test_single_user_indices(length, expected):
    result = core.single_user_indices(length)
    assert [pa.array(c).type for c in result] == [pa.uint64(), pa.uint64()]
    assert pair(result) == expected


def test_single_user_indices_refuses_what_cannot_be_allocated():
    # More than any machine's memory: refused before allocating, as MemoryError.
    for length in [2**40 * 1024, 2**61, 2**64 - 1]:
        with pytest.raises(MemoryError):
            core.single_user_indices(length)
    with pytest.raises(OverflowError):
        core.single_user_indices(-1)
    with pytest.raises(OverflowError):
        core.single_user_indices(2**64)
    with pytest.raises(TypeError, match=r"^argument 'length': "):
        core.single_user_indices(3.0)


def test_indexed_user_indices_worked_example():
    assert pair(core.indexed_user_indices(uint32([2, 0, 2, 1, 0]), 4)) == [[1, 4, 3, 0, 2], [2, 3, 5]]


@pytest.mark.parametrize("num_groups", [0, 5])
def test_indexed_user_indices_no_rows(num_groups):
    assert pair(core.indexed_user_indices(uint32([]), num_groups)) == [[], []]


@pytest.mark.parametrize("num_groups", [1000, 5000, 2**32, 2**64 - 1])
def test_indexed_user_indices_matches_stable_argsort(num_groups):
    # A num_groups far above the codes present must cost nothing extra.
    codes = np.random.default_rng(8).integers(0, 1000, 250_000)
    indices, ends = core.indexed_user_indices(uint32(codes), num_groups)
    np.testing.assert_array_equal(as_numpy(indices), np.argsort(codes, kind="stable"))
    np.testing.assert_array_equal(as_numpy(ends), code_ends(codes))


@pytest.mark.parametrize(
    "uids, num_groups, error, message",
    [
        (uint32([0, 7, 9]), 5, ValueError, "uid code must be less than num_groups"),
        (uint32([0]), 0, ValueError, "num_groups must be greater than zero when uid codes are not empty"),
        (pa.array([0], pa.uint64()), 1, ValueError, "expected uint32 Arrow array for uids"),
        (pa.array([None], pa.uint32()), 1, ValueError, "Arrow array for uids must not contain nulls"),
        (np.array([0], np.uint32), 1, ValueError, "expected Arrow array for uids"),
    ],
)
def test_indexed_user_indices_refusals(uids, num_groups, error, message):
    with pytest.raises(error) as raised:
        core.indexed_user_indices(uids, num_groups)
    assert type(raised.value) is error and str(raised.value) == message


def test_indexed_user_indices_converts_num_groups_before_taking_uids():
    with pytest.raises(OverflowError):
        core.indexed_user_indices(np.array([0]), -1)
    with pytest.raises(TypeError, match=r"^argument 'num_groups': "):
        core.indexed_user_indices(np.array([0]), None)
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'num_groups'"):
        core.indexed_user_indices(uint32([0]))
