"""The trajectory filter: speed pass, loop pass, the three layouts."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.preprocessing.conftest import f64, metres_north, ms, pylist, u64
from tests.preprocessing.oracles import filter_track, hav_km

FC = _core.FilterConfig


def run_all_forms(lat, lon, t, config):
    """The list, presorted and indexed forms over one trajectory."""
    listed = _core.filter_trajectory(lat, lon, t, [(0, len(lat))], config)
    pre = pylist(_core.filter_trajectory_presorted(f64(lat), f64(lon), f64(t), [(0, len(lat))], config))
    idx = pylist(_core.filter_trajectory_indexed(
        f64(lat), f64(lon), ms([round(x * 1000) for x in t]), u64(range(len(lat))), u64([len(lat)]), config
    ))
    assert listed == pre == idx
    return listed


# 1 km north is about 0.008993 degrees
KM = metres_north(1000.0)


@pytest.mark.parametrize(
    "lat, t, config, expected",
    [
        # point 1 is 1 km in 1 s (3600 km/h); point 2 slow from 0 although fast from 1
        ([0, KM, 0.1 * KM], [0, 1, 3600], FC(), [True, False, True]),
        # same time as the reference: dropped wherever it lies
        ([0, 0, 0.001], [0, 0, 60], FC(), [True, False, True]),
        # earlier than the reference: kept and becomes the reference
        ([0, 0.001 * KM, 0.002 * KM], [100, 50, 60], FC(), [True, True, True]),
        # one point
        ([1.0], [5], FC(), [True]),
    ],
)
def test_speed_pass_examples(lat, t, config, expected):
    assert run_all_forms(lat, [0.0] * len(lat), t, config) == expected


def test_speed_exactly_at_limit_is_kept():
    # 1 km in 3600 / max s, with a limit equal to the computed speed
    d = hav_km(0.0, 0.0, KM, 0.0)
    limit = d / 10.0 * 3600
    assert run_all_forms([0.0, KM], [0.0, 0.0], [0.0, 10.0], FC(max_speed_kmh=limit)) == [True, True]
    assert run_all_forms([0.0, KM], [0.0, 0.0], [0.0, 10.0], FC(max_speed_kmh=limit * (1 - 1e-12))) == [True, False]


def excursion(back_fraction):
    # anchor, out 2 km in 60 s (fast), back to back_fraction * 2 km, on slowly
    lat = [0.0, 2 * KM, back_fraction * 2 * KM, back_fraction * 2 * KM + 0.001 * KM]
    t = [0.0, 60.0, 120.0, 7200.0]
    return lat, [0.0] * 4, t


@pytest.mark.parametrize(
    "back, config, expected",
    [
        (0.1, FC(include_loops=True), [True, False, True, True]),
        (0.1, FC(include_loops=False), [True, True, True, True]),
        # mean speed not above speed_kmh: nothing dropped
        (0.1, FC(include_loops=True, speed_kmh=1e6), [True, True, True, True]),
        # return not within ratio_max of the farthest distance
        (0.5, FC(include_loops=True), [True, True, True, True]),
        # max_loop 0 never marks
        (0.1, FC(include_loops=True, max_loop=0), [True, True, True, True]),
        # ratio_max 0: no window ever closes
        (0.1, FC(include_loops=True, ratio_max=0.0), [True, True, True, True]),
        # huge max_loop costs nothing and windows reach the last kept point
        (0.1, FC(include_loops=True, max_loop=2**64 - 1), [True, False, True, True]),
    ],
)
def test_loop_pass(back, config, expected):
    lat, lon, t = excursion(back)
    assert run_all_forms(lat, lon, t, config) == expected


def test_ratio_above_one_first_entry_closes_and_anchor_skips_two():
    lat, lon, t = excursion(0.1)
    # the farthest entry is entry 0 when going out is followed by closer points
    lat = [0.0, 2 * KM, 1.9 * KM, 1.8 * KM]
    assert run_all_forms(lat, [0.0] * 4, t, FC(include_loops=True, ratio_max=2.0)) == filter_track(
        lat, [0.0] * 4, t, include_loops=True, ratio_max=2.0
    )


@pytest.mark.parametrize("seed", range(6))
def test_random_tracks_against_oracle(seed):
    rng = np.random.default_rng(seed)
    n = 60
    lat = np.cumsum(rng.normal(0, 0.01, n)).tolist()
    lon = np.cumsum(rng.normal(0, 0.01, n)).tolist()
    t = np.cumsum(rng.choice([0, 1, 30, 60, 600], n)).astype(float).tolist()
    for config_args in [
        dict(max_speed_kmh=30.0),
        dict(max_speed_kmh=80.0, include_loops=True, speed_kmh=2.0, max_loop=4, ratio_max=0.5),
        dict(max_speed_kmh=200.0, include_loops=True, speed_kmh=5.0, max_loop=6, ratio_max=0.9),
    ]:
        oracle_args = dict(config_args)
        oracle_args["max_speed"] = oracle_args.pop("max_speed_kmh")
        expected = filter_track(lat, lon, t, **oracle_args)
        assert run_all_forms(lat, lon, t, FC(**config_args)) == expected


def test_ranges_and_rows_outside():
    lat = [0.0, KM, 0.0, 0.0, KM, 0.0]
    t = [0, 1, 2, 0, 1, 7200]
    # rows 0-2 and 4-5 are trajectories; row 3 is outside every range
    out = _core.filter_trajectory(lat, [0.0] * 6, t, [(4, 6), (0, 3)], FC())
    assert out == [True, False, True, True, True, True]
    assert _core.filter_trajectory(lat, [0.0] * 6, t, [], FC()) == [True] * 6
    assert _core.filter_trajectory([], [], [], [], FC()) == []
    empty = pa.array(_core.filter_trajectory_presorted(f64([]), f64([]), f64([]), [], FC()))
    assert len(empty) == 0 and empty.type == pa.bool_()


def test_non_finite_rows_are_skipped_in_every_form():
    # A NaN point would otherwise become the reference and let every later
    # point through; it is dropped and left out instead.
    lat = [0.0, math.nan, 10 * KM, 0.001 * KM]
    t = [0.0, 10.0, 11.0, 3600.0]
    expected = [True, False, False, True]
    assert _core.filter_trajectory(lat, [0.0] * 4, t, [(0, 4)], FC()) == expected
    assert pylist(_core.filter_trajectory_presorted(f64(lat), f64([0.0] * 4), f64(t), [(0, 4)], FC())) == expected
    idx = _core.filter_trajectory_indexed(
        pa.array([0.0, None, 10 * KM, 0.001 * KM]), f64([0.0] * 4), ms([0, 10000, 11000, 3600000]),
        u64([0, 1, 2, 3]), u64([4]), FC(),
    )
    assert pylist(idx) == expected


def test_indexed_nulls_inside_and_outside_users_and_min_int64():
    lat = pa.array([0.0, None, 0.0, 0.001, None, 0.002])
    t = ms([0, 1000, -(2**63), 60000, 70000, 120000])
    # users: rows [3, 0, 2] then [5]; rows 1 and 4 belong to nobody
    out = _core.filter_trajectory_indexed(lat, f64([0.0] * 6), t, u64([0, 2, 3, 5]), u64([3, 4]), FC())
    assert pylist(out) == [True, True, False, True, True, True]


def test_indexed_over_permuted_rows_equals_presorted():
    rng = np.random.default_rng(5)
    sizes = [0, 1, 7, 40, 3]
    n = sum(sizes)
    lat = np.cumsum(rng.normal(0, 0.01, n))
    lon = np.cumsum(rng.normal(0, 0.01, n))
    t = np.cumsum(rng.integers(0, 120, n)).astype(np.int64) * 1000
    ends = np.cumsum(sizes)
    ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
    config = FC(max_speed_kmh=40.0, include_loops=True, speed_kmh=3.0)
    pre = pylist(_core.filter_trajectory_presorted(f64(lat), f64(lon), f64(t / 1000.0), ranges, config))
    perm = rng.permutation(n)
    inverse = np.argsort(perm)  # row r of the sorted layout sits at inverse[r]
    idx = pylist(_core.filter_trajectory_indexed(
        f64(lat[perm]), f64(lon[perm]), ms(t[perm]), u64(inverse), u64(ends), config
    ))
    assert [idx[inverse[r]] for r in range(n)] == pre


RANGE_CASES = [
    ([(2, 1)], "range start must be less than or equal to range end"),
    ([(0, 4)], "range end must be within coordinate array bounds"),
    ([(0, 4), (3, 1)], "range end must be within coordinate array bounds"),
    ([(0, 1), (1, 3), (2, 3)], "ranges must not overlap"),
]


@pytest.mark.parametrize("ranges, message", RANGE_CASES)
def test_range_errors(ranges, message):
    lat = [0.0, 0.0, 0.0]
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.filter_trajectory(lat, lat, lat, ranges, FC())
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.filter_trajectory_presorted(f64(lat), f64(lat), f64(lat), ranges, FC())


def test_range_end_checked_against_every_column():
    with pytest.raises(ValueError, match="^range end must be within coordinate array bounds$"):
        _core.filter_trajectory_presorted(f64([0.0] * 3), f64([0.0] * 3), f64([0.0] * 2), [(0, 3)], FC())
    # lengths are not compared otherwise
    out = _core.filter_trajectory_presorted(f64([0.0] * 3), f64([0.0] * 5), f64([0.0] * 2), [(0, 2)], FC())
    assert len(out) == 3


@pytest.mark.parametrize(
    "ranges, exc, message",
    [
        ("ab", TypeError, "argument 'ranges'"),
        ([[0, 1]], TypeError, "argument 'ranges': 'list' object is not an instance of 'tuple'"),
        ([(0, 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ([(-1, 1)], OverflowError, None),
    ],
)
def test_ranges_conversion(ranges, exc, message):
    with pytest.raises(exc) as info:
        _core.filter_trajectory([0.0], [0.0], [0.0], ranges, FC())
    if message:
        assert str(info.value).startswith(message)


def test_argument_errors_and_order():
    # config is checked after ranges; the columns after config
    with pytest.raises(TypeError, match="argument 'config'"):
        _core.filter_trajectory_presorted(f64([0.0]), f64([0.0]), f64([0.0]), [(0, 1)], _core.OutlierConfig())
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        _core.filter_trajectory_presorted(f64([0.0]), ms([0]), f64([0.0]), [(5, 1)], FC())
    with pytest.raises(ValueError, match="^Arrow array for timestamps_s must not contain nulls$"):
        _core.filter_trajectory_presorted(f64([0.0]), f64([0.0]), pa.array([None], pa.float64()), [(5, 1)], FC())
    with pytest.raises(TypeError, match="argument 'latitudes'"):
        _core.filter_trajectory("abc", [0.0], [0.0], [], FC())


@pytest.mark.parametrize(
    "lon, t, idx, ends, message",
    [
        ([0.0], [0, 0], [0], [1], "latitudes and longitudes must have the same length"),
        ([0.0, 0.0], [0], [0], [1], "latitudes, longitudes, and time values must have the same length"),
        ([0.0, 0.0], [0, 0], [0, 1], [2, 1], "range ends must be monotonically non-decreasing"),
        ([0.0, 0.0], [0, 0], [0, 1], [3], "range end must be within index array bounds"),
        ([0.0, 0.0], [0, 0], [0, 2], [1], "index must be within coordinate array bounds"),
        ([0.0, 0.0], [0, 0], [1, 1], [2], "sorted_indices must not repeat a row"),
    ],
)
def test_indexed_errors(lon, t, idx, ends, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.filter_trajectory_indexed(f64([0.0, 0.0]), f64(lon), ms(t), u64(idx), u64(ends), FC())


def test_indexed_type_errors():
    with pytest.raises(ValueError, match="^expected int64 Arrow array for timestamps_ms$"):
        _core.filter_trajectory_indexed(f64([0.0]), f64([0.0]), f64([0.0]), u64([0]), u64([1]), FC())
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        _core.filter_trajectory_indexed(f64([0.0]), f64([0.0]), ms([0]), ms([0]), u64([1]), FC())
    with pytest.raises(ValueError, match="^Arrow index arrays must not contain nulls$"):
        _core.filter_trajectory_indexed(f64([0.0]), f64([0.0]), ms([0]), u64([0]), pa.array([None], pa.uint64()), FC())


def test_columns_are_imported_before_ranges_and_config():
    with pytest.raises(ValueError, match=r"^Expected object with __arrow_c_array__ method or implementing buffer protocol\.$"):
        _core.filter_trajectory_presorted(f64([0.0]), object(), f64([0.0]), "bad", None)
    with pytest.raises(TypeError, match="argument 'ranges'"):
        _core.filter_trajectory_presorted(f64([0.0]), f64([0.0]), f64([0.0]), "bad", None)
