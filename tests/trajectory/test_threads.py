"""Reconstruction and comparison give the same results on pools of 1 and 4 threads."""
import textwrap

SCRIPT = textwrap.dedent(
    """
    import hashlib
    import numpy as np
    import pyarrow as pa
    from trekora import _core

    rng = np.random.default_rng(7)
    n_users, n = 2000, 60_000
    ends = np.sort(rng.integers(0, n, n_users)).astype(np.uint64)
    ends[-1] = n
    lat = 45 + np.cumsum(rng.normal(0, 0.001, n))
    lng = 7 + np.cumsum(rng.normal(0, 0.001, n))
    t = np.cumsum(rng.integers(10, 8000, n)) * 1000
    indices = rng.permutation(n).astype(np.uint64)
    cols = (pa.array(lat), pa.array(lng), pa.array(t))

    def digest(*arrays):
        h = hashlib.sha256()
        for a in arrays:
            h.update(np.ascontiguousarray(pa.array(a).to_numpy(zero_copy_only=False)).tobytes())
        return h.hexdigest()

    for method in ["linear", "cubic_spline", "kinematic", "random_walk"]:
        config = _core.InterpolationConfig(method=method, sampling_rate_s=1200.0, step_std_km=0.2, seed=9)
        print(digest(*_core.interpolate_trajectory_presorted(*cols, pa.array(ends), config)))
        print(digest(*_core.interpolate_trajectory_indexed(*cols, pa.array(indices), pa.array(ends), config)))
    queries = rng.uniform(t.min() / 1000, t.max() / 1000, 30)
    print(digest(*_core.interpolate_at_indexed(*cols, pa.array(indices), pa.array(ends), queries, "linear")))
    print(digest(*_core.smooth_trajectory_indexed(*cols, pa.array(indices), pa.array(ends), _core.SmoothConfig())))
    print(digest(*_core.smooth_trajectory_presorted(*cols, pa.array(ends), _core.SmoothConfig())))
    a = (pa.array(lat[:3000]), pa.array(lng[:3000]))
    b = (pa.array(lat[5000:7000]), pa.array(lng[5000:7000]))
    for method in ["dtw", "lcss", "frechet", "hausdorff"]:
        print(_core.trajectory_distance(*a, *b, _core.DistanceConfig(method, 0.5)).hex())
    tracks = [(lat[s:s + 50].copy(), lng[s:s + 50].copy()) for s in range(0, 40_000, 50)]
    sig = _core.trajectory_shape_signatures(tracks, 4)
    print(digest(sig))
    print(digest(_core.cluster_trajectory_shape_signatures(sig, 10, 0.02, 4)))
    order = np.sort(rng.choice(n, 20_000, replace=False))  # t ascends, so row order is time order
    matches = _core.nearest_event_within_window(lat, lng, t, lat[order], lng[order], t[order], order, 10_000_000)
    assert (matches[0] >= 0).mean() > 0.5
    print(digest(*matches))
    """
)


def test_same_results_with_one_and_four_threads(with_threads):
    single = with_threads(SCRIPT, 1).split()
    four = with_threads(SCRIPT, 4).split()
    assert len(single) == 18
    assert single == four
