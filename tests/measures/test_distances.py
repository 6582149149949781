"""Jump lengths, total and maximum distance and the farthest row from a
reference point, against an independent numpy Haversine."""

import math
import os
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.measures.helpers import F64, U64, haversine_km, indexed, kept, presorted, random_users, user_lists, values

NAN = float("nan")
INF = float("inf")
A, B = (10.0, 20.0), (10.5, 21.0)
D_AB = _core.haversine_km(*A, *B)  # the scalar kernel the indexed forms use


def jumps_oracle(points):
    if len(points) < 2:
        return np.array([])
    lat, lng = np.array(points, dtype=float).T
    return haversine_km(lat[:-1], lng[:-1], lat[1:], lng[1:])


# ------------------------------------------------------------- jump lengths --

def test_jump_lengths_km():
    assert _core.jump_lengths_km([], []) == []
    assert _core.jump_lengths_km([1.0], [2.0]) == []
    lat = np.random.default_rng(1).uniform(-80, 80, 50_000)
    lng = np.random.default_rng(2).uniform(-180, 180, 50_000)
    jumps = _core.jump_lengths_km(lat.tolist(), lng.tolist())
    assert isinstance(jumps, list) and len(jumps) == 49_999
    np.testing.assert_allclose(jumps, jumps_oracle(list(zip(lat, lng))), rtol=1e-9)
    for i in (0, 1234, 49_998):
        assert jumps[i] == _core.haversine_km(lat[i], lng[i], lat[i + 1], lng[i + 1])
    assert math.isnan(_core.jump_lengths_km([0.0, NAN, 1.0], [0.0, 0.0, 0.0])[1])
    with pytest.raises(ValueError, match="^latitudes and longitudes must have the same length$"):
        _core.jump_lengths_km([1.0, 2.0], [1.0])
    with pytest.raises(TypeError, match="^argument 'longitudes': Can't extract `str` to `Vec`$"):
        _core.jump_lengths_km([1.0], "1")


def test_grouped_jump_lengths_match_oracle_and_each_other():
    rng = np.random.default_rng(3)
    users = random_users(rng, 400, 10, spread=3.0)
    ind = _core.jump_lengths_indexed(*indexed(users, seed=4, extra_rows=[(NAN, NAN)]))
    pre = _core.jump_lengths_presorted(*presorted(users))
    for starts, ends, flat in (ind, pre):
        assert starts.dtype == np.uint64 and ends.dtype == np.uint64
        assert starts[0] == 0 and ends[-1] == len(flat)
        assert (starts[1:] == ends[:-1]).all()
        assert pa.array(flat).type == pa.float64()
    expected = [jumps_oracle(u) for u in users]
    for lists in (user_lists(ind), user_lists(pre)):
        assert [len(x) for x in lists] == [len(x) for x in expected]
        np.testing.assert_allclose(np.concatenate(lists), np.concatenate(expected), rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(values(ind[2]), values(pre[2]), rtol=0, atol=1e-9)


def test_indexed_jumps_skip_dropped_rows():
    users = [[A, (None, 1.0), B], [A, (NAN, 3.0), (4.0, INF), A], [A], [], [B, B]]
    lists = user_lists(_core.jump_lengths_indexed(*indexed(users)))
    assert [x.tolist() for x in lists] == [[D_AB], [0.0], [], [], [0.0]]


def test_presorted_nan_reaches_only_the_two_jumps_around_it():
    points = [(0.0, 0.0), (0.0, 1.0), (NAN, 2.0), (0.0, 3.0), (0.0, 4.0), (INF, 5.0)]
    (jumps,) = user_lists(_core.jump_lengths_presorted(*presorted([points])))
    assert np.isnan(jumps[[1, 2, 4]]).all()
    np.testing.assert_allclose(jumps[[0, 3]], [jumps_oracle(points[:2])[0], jumps_oracle(points[3:5])[0]], rtol=1e-9)


def test_grouped_jump_lengths_of_no_users():
    for starts, ends, flat in (_core.jump_lengths_indexed(*indexed([])), _core.jump_lengths_presorted(*presorted([]))):
        assert starts.shape == ends.shape == (0,) and len(flat) == 0


def run_profiled(env_value, body):
    env = {k: v for k, v in os.environ.items() if k != "TREKORA_PROFILE_JUMP_LENGTHS"}
    if env_value is not None:
        env["TREKORA_PROFILE_JUMP_LENGTHS"] = env_value
    code = ("import pyarrow as pa\nfrom trekora import _core\n"
            "f = lambda v, t=pa.float64(): pa.array(v, type=t)\n" + body)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    return done.stderr


INDEXED_CALL = "_core.jump_lengths_indexed(f([1.0, 2.0]), f([3.0, 4.0]), f([0, 1], pa.uint64()), f([2], pa.uint64()))"


def test_profiling_lines_only_when_switched_on():
    lines = run_profiled("", INDEXED_CALL).splitlines()
    patterns = [r"validation: \d+\.\d{6}s", r"indexed kernel and per-user result allocation: \d+\.\d{6}s",
                r"flattening: \d+\.\d{6}s; total: \d+\.\d{6}s"]
    assert len(lines) == 3
    import re
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(r"\[jump_lengths::\w+\] " + pattern, line), line
    assert run_profiled(None, INDEXED_CALL) == ""
    presorted_call = "_core.jump_lengths_presorted(f([1.0, 2.0]), f([3.0, 4.0]), f([2], pa.uint64()))"
    assert run_profiled("1", presorted_call) == ""
    failing = ("try:\n    _core.jump_lengths_indexed(f([1.0]), f([3.0]), f([5], pa.uint64()), f([1], pa.uint64()))\n"
               "except ValueError:\n    pass\n")
    assert run_profiled("1", failing) == ""


# ------------------------------------------------------- total and maximum --

def total_and_max(users, **kw):
    ind = indexed(users, **kw)
    pre = presorted(users)
    return (values(_core.total_distance_indexed(*ind)), values(_core.maximum_distance_indexed(*ind)),
            values(_core.total_distance_presorted(*pre)), values(_core.maximum_distance_presorted(*pre)))


@pytest.mark.parametrize("points, total, maximum", [
    ([], 0.0, NAN),
    ([A], 0.0, NAN),
    ([A, B, A], 2 * D_AB, D_AB),
    ([A, A, A], 0.0, 0.0),
])
def test_total_and_maximum_worked_examples(points, total, maximum):
    ind_total, ind_max, pre_total, pre_max = total_and_max([points])
    for value in (ind_total, pre_total):
        assert value[0] == pytest.approx(total, rel=1e-9)
    for value in (ind_max, pre_max):
        assert value[0] == pytest.approx(maximum, rel=1e-9, nan_ok=True)


def test_total_and_maximum_match_oracle():
    rng = np.random.default_rng(6)
    users = random_users(rng, 300, 9, spread=4.0)
    ind_total, ind_max, pre_total, pre_max = total_and_max(users, seed=2)
    expected = [jumps_oracle(u) for u in users]
    total = [j.sum() for j in expected]
    maximum = [j.max() if len(j) else NAN for j in expected]
    for value in (ind_total, pre_total):
        np.testing.assert_allclose(value, total, rtol=1e-9, atol=1e-9)
    for value in (ind_max, pre_max):
        np.testing.assert_allclose(value, maximum, rtol=1e-9, atol=1e-9)
    # The two kernels agree to rounding on the same rows.
    np.testing.assert_allclose(ind_total, pre_total, rtol=0, atol=1e-8)
    np.testing.assert_allclose(ind_max, pre_max, rtol=0, atol=1e-9)


def test_indexed_total_and_maximum_skip_dropped_rows():
    users = [[A, (None, 0.0), B], [A, (NAN, 21.0)], [(1.0, None), B]]
    ind = indexed(users)
    np.testing.assert_allclose(values(_core.total_distance_indexed(*ind)), [D_AB, 0.0, 0.0], rtol=1e-12)
    np.testing.assert_allclose(values(_core.maximum_distance_indexed(*ind)), [D_AB, NAN, NAN], rtol=1e-12)


def test_presorted_non_finite_rows_give_nan_jumps_on_every_machine():
    users = [[A, (NAN, 21.0)], [(INF, 0.0), B, A], [(NAN, 1.0), (NAN, 1.0)]]
    pre = presorted(users)
    total = values(_core.total_distance_presorted(*pre))
    maximum = values(_core.maximum_distance_presorted(*pre))
    assert np.isnan(total).all()
    # The first and last users have only NaN jumps: no longest jump.
    assert math.isnan(maximum[0]) and math.isnan(maximum[2])
    assert maximum[1] == pytest.approx(D_AB, rel=1e-9)


# --------------------------------------------- farthest from a reference --

def farthest(users, homes, **kw):
    home_lat = pa.array([h[0] for h in homes], type=F64)
    home_lng = pa.array([h[1] for h in homes], type=F64)
    return (values(_core.max_distance_from_point_indexed(home_lat, home_lng, *indexed(users, **kw))),
            values(_core.max_distance_from_point_presorted(home_lat, home_lng, *presorted(users))))


def test_max_distance_from_point_matches_oracle():
    rng = np.random.default_rng(7)
    users = random_users(rng, 200, 8, spread=5.0)
    homes = [(rng.uniform(-60, 60), rng.uniform(-170, 170)) for _ in users]
    expected = [haversine_km(*np.array(u).T, *h).max() if u else 0.0 for u, h in zip(users, homes)]
    ind, pre = farthest(users, homes, seed=1)
    np.testing.assert_array_equal(ind, pre)
    np.testing.assert_allclose(pre, expected, rtol=1e-9, atol=1e-9)


def test_max_distance_from_point_edge_users():
    users = [[], [(None, 1.0), (NAN, 2.0)], [A], [A, B], [A, (NAN, 0.0), (None, 5.0)]]
    homes = [A, A, A, (NAN, 0.0), B]
    for result in farthest(users, homes):
        assert result.tolist() == [0.0, 0.0, 0.0, 0.0, pytest.approx(D_AB, rel=1e-12)]


@pytest.mark.parametrize("form", ["indexed", "presorted"])
@pytest.mark.parametrize("homes, home_lngs, rows, text", [
    ([1.0, None], [1.0, 1.0], [A, B], "Arrow array for group_latitudes must not contain nulls"),
    ([1.0, 2.0], pa.array([1, 2], type=pa.int64()), [A, B], "expected float64 Arrow array for group_longitudes"),
    ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [A, B], "group coordinate arrays must match the number of groups"),
    ([1.0, 2.0], [1.0], [A, B], "latitudes and longitudes must have the same length"),
])
def test_max_distance_from_point_errors(form, homes, home_lngs, rows, text):
    users = [rows[:1], rows[1:]]
    home_lat = pa.array(homes, type=F64)
    home_lng = home_lngs if isinstance(home_lngs, pa.Array) else pa.array(home_lngs, type=F64)
    data = indexed(users) if form == "indexed" else presorted(users)
    call = getattr(_core, f"max_distance_from_point_{form}")
    with pytest.raises(ValueError) as raised:
        call(home_lat, home_lng, *data)
    assert str(raised.value) == text


def test_max_distance_from_point_indexed_takes_index_arrays_first():
    lat, lng, indices, ends = indexed([[A]])
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        _core.max_distance_from_point_indexed(pa.array([1], type=pa.int64()), pa.array([1.0], type=F64), lat, lng,
                                              pa.array([0], type=pa.int64()), ends)
    with pytest.raises(ValueError, match="^expected float64 Arrow array for group_latitudes$"):
        _core.max_distance_from_point_indexed(pa.array([1], type=pa.int64()), pa.array([1.0], type=F64), lat, lng,
                                              indices, ends)


def test_max_distance_from_point_presorted_accepts_null_rows():
    lat, lng, ends = presorted([[A, (None, 3.0)]])
    result = values(_core.max_distance_from_point_presorted(pa.array([B[0]], type=F64), pa.array([B[1]], type=F64),
                                                            lat, lng, ends))
    assert result[0] == _core.haversine_km(*B, *A)
