"""The interest network against a pandas rendering."""
import itertools

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from trekora import _core


def network(users, locations):
    out = [pa.array(a) for a in _core.interest_network(pa.array(users, pa.uint32()), pa.array(locations, pa.uint32()))]
    assert [a.type for a in out] == [pa.uint32(), pa.uint32(), pa.uint64()]
    return list(zip(*(a.to_pylist() for a in out)))


def pandas_oracle(users, locations):
    visits = pd.DataFrame({"u": users, "l": locations}).drop_duplicates()
    pairs = []
    for _, group in visits.groupby("u"):
        pairs.extend(itertools.combinations(sorted(group.l), 2))
    if not pairs:
        return []
    counts = pd.DataFrame(pairs, columns=["a", "b"]).value_counts().sort_index()
    return [(int(a), int(b), int(c)) for (a, b), c in counts.items()]


@pytest.mark.parametrize(
    "users, locations, expected",
    [
        ([], [], []),
        ([1, 1, 1, 1], [5, 3, 5, 9], [(3, 5, 1), (3, 9, 1), (5, 9, 1)]),
        ([1, 2, 1, 2], [7, 2, 2, 7], [(2, 7, 2)]),
        ([4, 4, 4], [4, 4, 4], []),
        ([0, 0, 9], [2**31 + 1, 5, 2**32 - 1], [(5, 2**31 + 1, 1)]),
    ],
)
def test_worked_cases(users, locations, expected):
    assert network(users, locations) == expected


def test_random_visits_against_pandas():
    rng = np.random.default_rng(12)
    users = rng.integers(0, 300, 5000)
    locations = rng.integers(0, 80, 5000)
    locations[::7] = 2**32 - 1 - locations[::7]
    assert network(users, locations) == pandas_oracle(users, locations)


@pytest.mark.parametrize(
    "users, locations, message",
    [
        (pa.array([1], pa.int64()), pa.array([1], pa.int64()), "expected uint32 Arrow array for user_codes"),
        (pa.array([1], pa.uint32()), pa.array([1.0]), "expected uint32 Arrow array for location_ranks"),
        (pa.array([1, 2], pa.uint32()), pa.array([None], pa.uint32()), "user_codes and location_ranks must not contain nulls"),
        (pa.array([None], pa.uint32()), pa.array([1], pa.uint32()), "user_codes and location_ranks must not contain nulls"),
        (pa.array([1, 2], pa.uint32()), pa.array([1], pa.uint32()), "user_codes and location_ranks must have the same length"),
        ([1], pa.array([1], pa.uint32()), "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
    ],
)
def test_refusals(users, locations, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.interest_network(users, locations)


def test_buffer_protocol_columns_are_accepted():
    users = np.array([1, 1], dtype=np.uint32)
    locations = np.array([3, 4], dtype=np.uint32)
    assert network(users, locations) == [(3, 4, 1)]
    out = _core.interest_network(users, locations)
    assert pa.array(out[2]).to_pylist() == [1]
