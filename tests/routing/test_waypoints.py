"""Waypoint subsampling: the evenly spread indices."""
import numpy as np
import pytest

from tests.routing.oracles import as_list, f64, i64
from trekora import _core as core


def kept_indices(n, m):
    lats, lngs, times = core.subsample_waypoints(f64(np.arange(n) * 1.5), f64(-np.arange(n) * 1.0),
                                                 i64(np.arange(n) * 10), m)
    indices = [int(t) // 10 for t in as_list(times)]
    assert as_list(lats) == [i * 1.5 for i in indices] and as_list(lngs) == [-float(i) for i in indices]
    return indices


@pytest.mark.parametrize(
    "n, m, expected",
    [
        (10, 3, [0, 5, 9]),  # step 4.5: 4.5 rounds away from zero
        (5, 4, [0, 1, 3, 4]),
        (7, 3, [0, 3, 6]),
        (10, 0, list(range(10))),
        (10, 1, list(range(10))),
        (10, 10, list(range(10))),
        (10, 11, list(range(10))),
        (0, 3, []),
        (2, 2, [0, 1]),
        (101, 3, [0, 50, 100]),
        (6, 2, [0, 5]),
    ],
)
def test_indices(n, m, expected):
    assert kept_indices(n, m) == expected


@pytest.mark.parametrize("n, m", [(1000, 7), (1000, 999), (17, 16), (3, 2)])
def test_exactly_m_points_from_first_to_last(n, m):
    step = (n - 1) / (m - 1)
    expected = [min(n - 1, int(np.floor(step * i + 0.5))) for i in range(m)]
    assert kept_indices(n, m) == expected


@pytest.mark.parametrize(
    "lats, lngs, times, message",
    [
        ([1.0] * 3, [1.0] * 2, [1] * 3, "lats and lngs must have the same length"),
        ([1.0] * 3, [1.0] * 3, [1] * 4, "coordinates and times must have the same length"),
    ],
)
def test_length_checks(lats, lngs, times, message):
    with pytest.raises(ValueError) as raised:
        core.subsample_waypoints(f64(lats), f64(lngs), i64(times), 2)
    assert str(raised.value) == message


def test_negative_budget_is_refused_before_any_work():
    with pytest.raises(OverflowError):
        core.subsample_waypoints(f64([1.0]), f64([1.0, 2.0]), i64([1]), -1)
