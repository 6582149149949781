"""The nearest reference event within a time window of each query."""
import numpy as np
import pytest

from trekora import _core

from .tracks import haversine_km

I64_MAX = np.iinfo(np.int64).max
I64_MIN = np.iinfo(np.int64).min


def nearest(q_lat, q_lng, q_t, r_lat, r_lng, r_t, r_idx, window):
    return _core.nearest_event_within_window(
        np.asarray(q_lat, float), np.asarray(q_lng, float), np.asarray(q_t, np.int64),
        np.asarray(r_lat, float), np.asarray(r_lng, float), np.asarray(r_t, np.int64), np.asarray(r_idx, np.int64),
        window,
    )


def brute_force(q_lat, q_lng, q_t, r_lat, r_lng, r_t, r_idx, window):
    index, dist = [], []
    for lat, lng, t in zip(q_lat, q_lng, q_t):
        best, best_i = np.inf, -1
        for j in range(len(r_t)):
            if t - window <= r_t[j] <= t + window:
                d = haversine_km(lat, lng, r_lat[j], r_lng[j]) * 1000
                if d < best:
                    best, best_i = d, r_idx[j]
        index.append(best_i)
        dist.append(best)
    return np.array(index), np.array(dist)


@pytest.mark.parametrize("window", [0, 50, 600, 10_000])
def test_against_a_brute_force_scan(window):
    rng = np.random.default_rng(window)
    nq, nr = 300, 200
    q = (rng.uniform(45, 46, nq), rng.uniform(7, 8, nq), rng.integers(0, 20_000, nq))
    r_t = np.sort(rng.integers(0, 20_000, nr))
    r_t[10:14] = r_t[10]  # equal times
    r = (rng.uniform(45, 46, nr), rng.uniform(7, 8, nr), r_t, rng.permutation(nr) * 7 + 3)
    index, dist = nearest(*q, *r, window)
    want_index, want_dist = brute_force(*q, *r, window)
    assert index.dtype == np.int64 and dist.dtype == np.float64
    assert index.tolist() == want_index.tolist()
    np.testing.assert_allclose(dist, want_dist, rtol=1e-12)


def test_window_edges_ties_and_empty_inputs():
    # Events exactly at t - w and t + w are inside; the same place twice: the earlier wins.
    index, dist = nearest([1.0], [1.0], [100], [5.0, 1.0, 1.0, 5.0], [5.0, 1.0, 1.0, 5.0], [90, 90, 110, 110], [7, 8, 9, 10], 10)
    assert index.tolist() == [8] and dist.tolist() == [0.0]
    # A far event is still reported when it is the only one.
    index, dist = nearest([0.0], [0.0], [0], [0.0], [90.0], [0], [4], 0)
    assert index.tolist() == [4] and dist[0] == pytest.approx(haversine_km(0, 0, 0, 90) * 1000)
    # Negative window: nothing; no events: nothing; NaN coordinate: nothing.
    assert nearest([0.0], [0.0], [0], [0.0], [0.0], [0], [4], -1)[0].tolist() == [-1]
    index, dist = nearest([0.0, 1.0], [0.0, 1.0], [0, 0], [], [], [], [], 10)
    assert index.tolist() == [-1, -1] and np.isinf(dist).all()
    assert nearest([np.nan], [0.0], [0], [0.0], [0.0], [0], [4], 10)[0].tolist() == [-1]
    assert [len(x) for x in nearest([], [], [], [0.0], [0.0], [0], [4], 10)] == [0, 0]


def test_window_bounds_saturate_at_the_ends_of_int64():
    index, _ = nearest([0.0, 0.0], [0.0, 0.0], [I64_MAX - 5, I64_MIN + 5], [0.0, 0.0], [0.0, 0.0],
                       [I64_MIN, I64_MAX], [1, 2], I64_MAX)
    assert index.tolist() == [2, 1]
    index, _ = nearest([0.0], [0.0], [I64_MAX], [0.0], [0.0], [I64_MAX], [3], 10)
    assert index.tolist() == [3]


@pytest.mark.parametrize(
    "args, error, message",
    [
        (([0.0], [0.0, 1.0], [0], [0.0], [0.0], [0], [0], 1), ValueError, "query_lat, query_lng and query_time_ms must have the same length"),
        (([0.0], [0.0], [0, 1], [0.0], [0.0], [0], [0], 1), ValueError, "query_lat, query_lng and query_time_ms must have the same length"),
        (([0.0], [0.0], [0], [0.0], [0.0], [0, 1], [0, 1], 1), ValueError, "must have the same length"),
        (([0.0], [0.0], [0], [0.0, 1.0], [0.0, 1.0], [0, 1], [0], 1), ValueError, "must have the same length"),
        (([0.0], [0.0], [0], [0.0, 1.0], [0.0, 1.0], [5, 1], [0, 1], 1), ValueError, "ref_time_sorted_ms must be sorted"),
    ],
)
def test_inconsistent_inputs_are_refused(args, error, message):
    with pytest.raises(error, match=message):
        nearest(*args)


def test_argument_kinds():
    f, i = np.zeros(1), np.zeros(1, np.int64)
    with pytest.raises(TypeError, match="argument 'query_time_ms'"):
        _core.nearest_event_within_window(f, f, f, f, f, i, i, 1)
    with pytest.raises(TypeError, match="argument 'ref_lat'"):
        _core.nearest_event_within_window(f, f, i, [0.0], f, i, i, 1)
    with pytest.raises(OverflowError):
        _core.nearest_event_within_window(f, f, i, f, f, i, i, 2**63)
    with pytest.raises(TypeError, match=r"The given array is not contiguous or is misaligned\."):
        _core.nearest_event_within_window(f, f, i, np.zeros(4)[::2], np.zeros(2), np.zeros(2, np.int64), np.zeros(2, np.int64), 1)
