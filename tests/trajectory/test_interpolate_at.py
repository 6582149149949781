"""Positions of every user at a list of query times."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

from .tracks import arrow_np, f64, i64, random_users, shuffled_indexed, u64


def at_presorted(lats, lngs, times_ms, ends, queries, method="linear"):
    lat, lng, found = _core.interpolate_at_presorted(
        f64(lats), f64(lngs), i64(times_ms), u64(ends), np.asarray(queries, dtype=np.float64), method
    )
    return arrow_np(lat), arrow_np(lng), found


def test_linear_inside_the_span_and_nothing_outside():
    lat, lng, found = at_presorted([10.0, 20.0], [0.0, -10.0], [0, 100_000], [2], [0, 30, 100, 101, -1])
    assert found.dtype == np.bool_ and found.tolist() == [True, True, True, False, False]
    np.testing.assert_allclose(lat[:3], [10.0, 13.0, 20.0])
    np.testing.assert_allclose(lng[:3], [0.0, -3.0, -10.0])
    assert np.isnan(lat[3:]).all() and np.isnan(lng[3:]).all()


def test_nearest_takes_the_earlier_observation_on_a_tie():
    lat, _, found = at_presorted([10.0, 20.0, 30.0], [0.0, 0.0, 0.0], [0, 100_000, 200_000], [3], [50, 50.001, 149.9, 200], "nearest")
    assert lat.tolist() == [10.0, 20.0, 20.0, 30.0] and found.all()


def test_a_nan_query_has_no_answer():
    lat, lng, found = at_presorted([10.0, 20.0], [0.0, 0.0], [0, 100_000], [2], [math.nan, 50.0])
    assert np.isnan(lat[0]) and np.isnan(lng[0]) and found.tolist() == [False, True]


def test_linear_takes_the_short_way_across_the_antimeridian():
    lat, lng, found = at_presorted([0.0, 0.0], [179.0, -179.0], [0, 100_000], [2], [25, 50, 75], "linear")
    np.testing.assert_allclose(lng, [179.5, 180.0, -179.5], atol=1e-9)


def test_every_user_answers_every_query_user_by_user():
    rng = np.random.default_rng(5)
    lats, lngs, times, ends = random_users(rng, 30)
    queries = rng.uniform(times.min() / 1000 - 1000, times.max() / 1000 + 1000, 50) if len(times) else np.zeros(50)
    queries[:3] = times[:3] / 1000  # exactly on observations
    lat, lng, found = at_presorted(lats, lngs, times, ends, queries)
    assert len(lat) == len(ends) * len(queries)
    start = 0
    for k, end in enumerate(ends):
        t = times[start:end] / 1000
        block = slice(k * len(queries), (k + 1) * len(queries))
        inside = (queries >= t[0]) & (queries <= t[-1]) if len(t) else np.zeros(len(queries), bool)
        assert found[block].tolist() == inside.tolist()
        if len(t):
            np.testing.assert_allclose(lat[block][inside], np.interp(queries[inside], t, lats[start:end]), atol=1e-12)
            np.testing.assert_allclose(lng[block][inside], np.interp(queries[inside], t, lngs[start:end]), atol=1e-12)
        assert np.isnan(lat[block][~inside]).all()
        start = end


@pytest.mark.parametrize("method", ["linear", "nearest"])
def test_indexed_equals_presorted(method):
    rng = np.random.default_rng(9)
    lats, lngs, times, ends = random_users(rng, 25)
    queries = rng.uniform(times.min() / 1000, times.max() / 1000, 40)
    want = _core.interpolate_at_presorted(f64(lats), f64(lngs), i64(times), u64(ends), queries, method)
    s = shuffled_indexed(rng, lats, lngs, times, ends)
    got = _core.interpolate_at_indexed(f64(s[0]), f64(s[1]), i64(s[2]), u64(s[3]), u64(s[4]), queries, method)
    np.testing.assert_array_equal(arrow_np(got[0]), arrow_np(want[0]))
    np.testing.assert_array_equal(arrow_np(got[1]), arrow_np(want[1]))
    np.testing.assert_array_equal(got[2], want[2])


def test_indexed_user_without_kept_rows_answers_nan():
    lats = pa.array([1.0, 2.0, None], pa.float64())
    times = pa.array([None, 1000, 2000], pa.int64())
    lat, lng, found = _core.interpolate_at_indexed(
        lats, f64([1.0, 2.0, 3.0]), times, u64([0, 2, 1]), u64([2, 3]), np.array([1.0, 2.0]), "nearest"
    )
    assert found.tolist() == [False, False, True, False]
    assert arrow_np(lat)[2] == 2.0


def test_no_queries_gives_empty_outputs_even_from_a_strided_array():
    empty_strided = np.zeros(4)[::2][:0]
    out = _core.interpolate_at_presorted(f64([1.0]), f64([1.0]), i64([0]), u64([1]), empty_strided, "linear")
    assert [len(c) for c in out] == [0, 0, 0]


@pytest.mark.parametrize(
    "args, error, message",
    [
        # A strided query array is refused before any column is narrowed.
        ((pa.array([1], pa.int32()), f64([1.0]), i64([0]), u64([1]), np.zeros(4)[::2], "linear"),
         TypeError, "The given array is not contiguous or is misaligned."),
        # A bad method name is reported before a wrong column type.
        ((pa.array([1], pa.int32()), f64([1.0]), i64([0]), u64([1]), np.zeros(2), "Nearest"),
         ValueError, "unknown interpolate_at method: Nearest"),
        ((f64([1.0]), f64([1.0]), i64([0]), u64([1]), [0.0], "linear"), TypeError, "argument 'query_times_s'"),
        ((f64([1.0]), f64([1.0]), i64([0]), u64([1]), np.zeros(2), 3), TypeError, "argument 'method'"),
        ((f64([1.0]), f64([1.0, 2.0]), i64([0]), u64([1]), np.zeros(2), "linear"),
         ValueError, "latitudes and longitudes must have the same length"),
        ((f64([1.0]), f64([1.0]), pa.array([None], pa.int64()), u64([1]), np.zeros(2), "linear"),
         ValueError, "Arrow array for timestamps_ms must not contain nulls"),
        ((f64([1.0]), f64([1.0]), i64([0]), u64([3]), np.zeros(2), "linear"),
         ValueError, "range end must be within array bounds"),
    ],
)
def test_presorted_errors(args, error, message):
    with pytest.raises(error, match=message.replace(".", r"\.")):
        _core.interpolate_at_presorted(*args)


def test_indexed_errors():
    with pytest.raises(ValueError, match="index must be within coordinate array bounds"):
        _core.interpolate_at_indexed(f64([1.0]), f64([1.0]), i64([0]), u64([4]), u64([1]), np.zeros(1), "linear")
    with pytest.raises(ValueError, match="latitudes, longitudes, and time values must have the same length"):
        _core.interpolate_at_indexed(f64([1.0]), f64([1.0]), i64([0, 1]), u64([0]), u64([1]), np.zeros(1), "linear")
