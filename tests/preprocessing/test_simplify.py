"""Trajectory simplification: the seven rules and the two layouts."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.preprocessing import oracles
from tests.preprocessing.conftest import f64, metres_north, ms, pylist, u64

SC = _core.SimplifyConfig
M = metres_north(1.0)
METHODS = ["douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta", "max_distance", "chan_chin",
           "imai_iri"]


def run(lat, lon, t, config):
    n = len(lat)
    pre = pylist(_core.simplify_trajectory_presorted(f64(lat), f64(lon), f64(t), [(0, n)], config))
    idx = pylist(_core.simplify_trajectory_indexed(
        f64(lat), f64(lon), ms([round(x * 1000) for x in t]), u64(range(n)), u64([n]), config))
    assert pre == idx
    return pre


def kept(flags):
    return [i for i, f in enumerate(flags) if f]


def walk(seed, n):
    rng = np.random.default_rng(seed)
    lat = (45.0 + np.cumsum(rng.normal(0, 0.002, n))).tolist()
    lon = (7.0 + np.cumsum(rng.normal(0, 0.002, n))).tolist()
    t = np.cumsum(rng.integers(1, 120, n)).astype(float).tolist()
    return lat, lon, t


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("n", [1, 2])
def test_short_trajectories_keep_every_point(method, n):
    assert run([0.0, 1.0][:n], [0.0, 5.0][:n], [0.0, 1.0][:n], SC(method)) == [True] * n


@pytest.mark.parametrize("method", ["douglas_peucker", "top_down_time_ratio", "max_distance", "chan_chin", "imai_iri"])
def test_collinear_evenly_timed_keep_the_ends(method):
    lat = [0.0, 100 * M, 200 * M, 300 * M, 400 * M]
    assert kept(run(lat, [0.0] * 5, [0, 10, 20, 30, 40], SC(method, epsilon_km=0.001))) == [0, 4]


@pytest.mark.parametrize("eps", [0.0, -1.0, math.nan])
def test_douglas_peucker_non_positive_epsilon_keeps_all(eps):
    lat = [0.0, 100 * M, 200 * M]
    assert run(lat, [0.0] * 3, [0, 1, 2], SC("douglas_peucker", epsilon_km=eps)) == [True] * 3


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("eps", [0.01, 0.1, 0.5])
def test_douglas_peucker_against_textbook_rendering(seed, eps):
    lat, lon, t = walk(seed, 60)
    expected = oracles.rdp(oracles.project(lat, lon), eps)
    assert kept(run(lat, lon, t, SC("douglas_peucker", epsilon_km=eps))) == expected


def test_top_down_time_ratio_keeps_a_point_reached_at_the_wrong_time():
    lat = [0.0, 100 * M, 200 * M]
    t = [0.0, 90.0, 100.0]  # on the line, but far from its time-synchronised position
    assert run(lat, [0.0] * 3, t, SC("top_down_time_ratio", epsilon_km=0.01)) == [True, True, True]
    assert run(lat, [0.0] * 3, t, SC("douglas_peucker", epsilon_km=0.01)) == [True, False, True]


@pytest.mark.parametrize("seed", range(6))
def test_top_down_and_max_distance_against_renderings(seed):
    lat, lon, t = walk(seed, 50)
    pts = oracles.project(lat, lon)
    for eps in (0.05, 0.3):
        assert run(lat, lon, t, SC("top_down_time_ratio", epsilon_km=eps)) == oracles.top_down(pts, t, eps)
        assert kept(run(lat, lon, t, SC("max_distance", epsilon_km=eps))) == oracles.max_distance(pts, eps)


def test_min_distance_and_min_time_delta():
    lat = [0.0, 4 * M, 8 * M, 12 * M, 16 * M]
    assert kept(run(lat, [0.0] * 5, [0, 1, 2, 3, 4], SC("min_distance", min_distance_km=0.01))) == [0, 3, 4]
    assert kept(run([0.0] * 5, [0.0] * 5, [0, 30, 59, 61, 100], SC("min_time_delta"))) == [0, 3, 4]


def test_max_distance_example_on_the_plane():
    # plane points (0, 0), (1, 0), (2, 0), (2, 1), (2, 2) km at the equator
    x_deg = 1.0 / (0.017453292519943295 * 6371.0088)
    lat = [0.0, 0.0, 0.0, x_deg, 2 * x_deg]
    lon = [0.0, x_deg, 2 * x_deg, 2 * x_deg, 2 * x_deg]
    # the mean latitude is not 0, so scale longitudes to keep x exact
    mean = sum(lat) / 5
    lon = [v / math.cos(mean * 0.017453292519943295) for v in lon]
    assert kept(run(lat, lon, [0, 1, 2, 3, 4], SC("max_distance", epsilon_km=0.1))) == [0, 2, 4]


def test_sharp_corner_corridor_rules():
    lat = [0.0, 0.0, 0.0, 100 * M, 200 * M, 300 * M]
    lon = [0.0, 100 * M, 200 * M, 200 * M, 200 * M, 200 * M]
    for method in ("chan_chin", "imai_iri"):
        assert kept(run(lat, lon, [0, 1, 2, 3, 4, 5], SC(method, epsilon_km=0.001))) == [0, 2, 5]


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("eps", [0.0, 0.05, 0.2])
def test_corridor_rules_against_renderings(seed, eps):
    lat, lon, t = walk(seed, 40)
    pts = oracles.project(lat, lon)
    cc = kept(run(lat, lon, t, SC("chan_chin", epsilon_km=eps)))
    assert cc == oracles.chan_chin(pts, eps)
    assert len(cc) <= len(oracles.path(pts, eps))
    assert kept(run(lat, lon, t, SC("imai_iri", epsilon_km=eps))) == oracles.imai_iri(pts, eps)


def test_imai_iri_negative_epsilon_keeps_every_point():
    lat, lon, t = walk(1, 10)
    assert run(lat, lon, t, SC("imai_iri", epsilon_km=-1.0)) == [True] * 10


@pytest.mark.parametrize("eps", [-0.1, math.nan, math.inf])
def test_chan_chin_refuses_a_tolerance_its_walk_cannot_use(eps):
    # With a negative tolerance the corridor walk cannot advance: refused
    # instead of looping.
    col = f64([0.0, 1.0, 2.0])
    with pytest.raises(ValueError, match="^epsilon_km must be finite and non-negative for chan_chin$"):
        _core.simplify_trajectory_presorted(col, col, col, [(0, 3)], SC("chan_chin", epsilon_km=eps))
    with pytest.raises(ValueError, match="^epsilon_km must be finite and non-negative for chan_chin$"):
        _core.simplify_trajectory_indexed(col, col, ms([0, 1, 2]), u64([0, 1, 2]), u64([3]),
                                          SC("chan_chin", epsilon_km=eps))


def test_indexed_nulls_rows_outside_and_permutation():
    lat = pa.array([0.0, None, 100 * M, math.nan, 200 * M, None])
    out = pylist(_core.simplify_trajectory_indexed(lat, f64([0.0] * 6), ms(range(6)), u64([0, 1, 2, 3, 4]),
                                                   u64([5]), SC(epsilon_km=0.001)))
    assert out == [True, False, False, False, True, True]
    rng = np.random.default_rng(4)
    sizes = [30, 0, 2, 25]
    n = sum(sizes)
    lat, lon, t = walk(9, n)
    lat, lon = np.array(lat), np.array(lon)
    t_ms = (np.array(t) * 1000).astype(np.int64)
    ends = np.cumsum(sizes)
    ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
    perm = rng.permutation(n)
    inverse = np.argsort(perm)
    for method in METHODS:
        config = SC(method, epsilon_km=0.1, min_distance_km=0.2, min_time_delta_s=100.0)
        pre = pylist(_core.simplify_trajectory_presorted(f64(lat), f64(lon), f64(t_ms / 1000.0), ranges, config))
        idx = pylist(_core.simplify_trajectory_indexed(f64(lat[perm]), f64(lon[perm]), ms(t_ms[perm]),
                                                       u64(inverse), u64(ends), config))
        assert [idx[inverse[r]] for r in range(n)] == pre, method


def test_errors():
    col = f64([0.0, 0.0])
    with pytest.raises(ValueError, match="^range end must be within coordinate array bounds$"):
        _core.simplify_trajectory_presorted(col, col, col, [(0, 3)], SC())
    with pytest.raises(ValueError, match="^ranges must not overlap$"):
        _core.simplify_trajectory_presorted(col, col, col, [(0, 2), (1, 2)], SC())
    with pytest.raises(TypeError, match="argument 'config'"):
        _core.simplify_trajectory_presorted(col, col, col, [(0, 2)], SC)
    with pytest.raises(ValueError, match="^expected float64 Arrow array for latitudes$"):
        _core.simplify_trajectory_indexed(ms([0, 0]), col, ms([0, 0]), u64([0]), u64([1]), SC())


@pytest.mark.parametrize("seed", range(4))
def test_douglas_peucker_matches_shapely_where_available(seed):
    shapely = pytest.importorskip("shapely")
    lat, lon, t = walk(100 + seed, 300)
    pts = oracles.project(lat, lon)
    for eps in (0.02, 0.2):
        expected = list(shapely.simplify(shapely.LineString(pts), eps, preserve_topology=False).coords)
        flags = run(lat, lon, t, SC("douglas_peucker", epsilon_km=eps))
        assert [pts[i] for i in kept(flags)] == [tuple(c) for c in expected]
