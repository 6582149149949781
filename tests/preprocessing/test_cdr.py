import math

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core


def ends(values):
    return pa.array(values, type=pa.uint64())


@pytest.mark.parametrize("flags, group_ends, expected", [
    ([True, True, False, True], [4], ([0, 1], [1, 2])),
    ([True, True, True, True], [2, 4], ([0, 2], [1, 3])),
    ([True], [1], ([], [])),
    ([True, True], [0, 0, 2], ([0], [1])),
    ([], [], ([], [])),
    ([np.bool_(True), np.bool_(False), True], [3], ([0], [1])),
])
def test_cdr_trip_indices(flags, group_ends, expected):
    assert core.cdr_trip_indices(flags, ends(group_ends)) == expected


@pytest.mark.parametrize("call, error, message", [
    (lambda: core.cdr_trip_indices([True, 1], ends([2])), TypeError, "argument 'has_departure_timestamp': "),
    (lambda: core.cdr_trip_indices("ab", ends([2])), TypeError, "argument 'has_departure_timestamp': "),
    (lambda: core.cdr_trip_indices([True, True], ends([1])), ValueError, "final group end must equal input length"),
    (lambda: core.cdr_trip_indices([True], ends([])), ValueError, "final group end must equal input length"),
    (lambda: core.cdr_trip_indices([True], ends([2])), ValueError, "group ends must be monotonic and within input bounds"),
    (lambda: core.cdr_trip_indices([True], pa.array([1], pa.int64())), ValueError, "expected uint64 Arrow index array"),
    (lambda: core.cdr_visitation_stays([1, 2], [0.0], ends([2])), ValueError,
     "venue_codes and timestamps_s must have the same length"),
    (lambda: core.cdr_visitation_stays([1, 2], [0.0], ends([3])), ValueError,
     "group ends must be monotonic and within input bounds"),
    (lambda: core.cdr_visitation_stays([1.5], [0.0], ends([1])), TypeError, "argument 'venue_codes': "),
    (lambda: core.cdr_approx_travel_minutes([0.0], [0.0], [0.0], [], 10.0, 1.0), ValueError,
     "origin and destination coordinate arrays must have the same length"),
])
def test_refusals(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("codes, times, group_ends, expected", [
    ([7, 7, 9], [0.0, 10.0, 30.0], [3], ([0, 2], [2, 3], [20.0, 0.0], [True, False])),
    ([7], [5.0], [1], ([0], [1], [0.0], [False])),
    ([7, 9, 7], [0.0, 2.0, 4.0], [3], ([0, 1, 2], [1, 2, 3], [1.0, 3.0, 0.0], [True, True, False])),
    ([7, 7], [0.0, 1.0], [1, 2], ([0, 1], [1, 2], [0.0, 0.0], [False, False])),
    ([], [], [], ([], [], [], [])),
])
def test_cdr_visitation_stays(codes, times, group_ends, expected):
    assert core.cdr_visitation_stays(codes, times, ends(group_ends)) == expected


def test_nan_time_gives_nan_leave_time():
    starts, stops, leave, flags = core.cdr_visitation_stays([1, 2], [float("nan"), 1.0], ends([2]))
    assert math.isnan(leave[0]) and flags == [True, False]


def haversine_km(lat1, lon1, lat2, lon2):
    p1, p2 = np.radians(lat1), np.radians(lat2)
    a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(np.radians(lon2 - lon1) / 2) ** 2
    return 2 * np.arcsin(np.sqrt(a)) * 6371.0088


def test_cdr_approx_travel_minutes_against_numpy():
    rng = np.random.default_rng(1)
    lat1, lat2 = rng.uniform(-80, 80, (2, 1000))
    lon1, lon2 = rng.uniform(-180, 180, (2, 1000))
    got = core.cdr_approx_travel_minutes(lat1.tolist(), lon1.tolist(), lat2.tolist(), lon2.tolist(), 30.0, 1.3)
    want = 1.3 * haversine_km(lat1, lon1, lat2, lon2) / 30.0 * 60.0
    np.testing.assert_allclose(got, want, rtol=1e-12)
    assert core.cdr_approx_travel_minutes([45.0], [7.0], [45.0], [7.0], 30.0, 1.3) == [0.0]
    assert core.cdr_approx_travel_minutes([], [], [], [], 30.0, 1.3) == []


@pytest.mark.parametrize("speed, circuity, message", [
    (0.0, 1.0, "avg_speed_kmh must be a positive finite value"),
    (-1.0, 1.0, "avg_speed_kmh must be a positive finite value"),
    (math.inf, 1.0, "avg_speed_kmh must be a positive finite value"),
    (math.nan, 1.0, "avg_speed_kmh must be a positive finite value"),
    (10.0, math.inf, "circuity must be a non-negative finite value"),
    (10.0, math.nan, "circuity must be a non-negative finite value"),
    (10.0, -0.5, "circuity must be a non-negative finite value"),
])
def test_cdr_approx_travel_minutes_parameters(speed, circuity, message):
    with pytest.raises(ValueError) as raised:
        core.cdr_approx_travel_minutes([0.0], [0.0], [1.0], [1.0], speed, circuity)
    assert str(raised.value) == message


@pytest.mark.parametrize("circuity", [0.0, -0.0])
def test_zero_circuity_gives_zero_minutes(circuity):
    assert core.cdr_approx_travel_minutes([0.0], [0.0], [1.0], [1.0], 10.0, circuity) == [0.0]
