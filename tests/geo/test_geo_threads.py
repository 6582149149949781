"""The parallel geo kernels give the same results on pools of 1 and 4 threads."""
import textwrap

SCRIPT = textwrap.dedent(
    """
    import hashlib
    import numpy as np
    import pyarrow as pa
    from trekora import _core

    rng = np.random.default_rng(42)
    n = 300_000
    lat = rng.uniform(-90, 90, n)
    lng = rng.uniform(-180, 180, n)
    lat[::1001] = np.nan
    lat2 = rng.uniform(-90, 90, n)
    lng2 = rng.uniform(-180, 180, n)

    def digest(*arrays):
        h = hashlib.sha256()
        for a in arrays:
            a = pa.array(a)
            h.update(a.is_valid().to_numpy(zero_copy_only=False).tobytes())
            h.update(a.fill_null(0).to_numpy(zero_copy_only=False).tobytes())
        return h.hexdigest()

    print(digest(_core.haversine_m_batch(lat, lng, lat2, lng2)))
    print(digest(_core.latlng_to_h3_numpy(lat, lng, 9)))
    print(digest(_core.latlng_to_h3_arrow(pa.array(lat), pa.array(lng), 12)))
    centred = _core.latlng_to_h3_centered_arrow(pa.array(lat), pa.array(lng), 6)
    print(digest(*centred))
    print(digest(*_core.h3_to_latlng_arrow(centred[0])))

    # Many groups of clustered points for the component labels.
    m = 200_000
    hot = rng.uniform([-50, -170], [50, 170], size=(40, 2))
    pts = hot[rng.integers(0, 40, m)] + rng.normal(0, 0.01, (m, 2))
    ends = np.sort(rng.integers(0, m, 300)).astype(np.uint64)
    ends[-1] = m
    labels = _core.h3_cluster_labels_arrow(pa.array(pts[:, 0]), pa.array(pts[:, 1]), pa.array(ends), 8, 3)
    print(digest(labels))
    """
)


def test_same_results_with_one_and_four_threads(with_threads):
    single = with_threads(SCRIPT, 1).split()
    four = with_threads(SCRIPT, 4).split()
    assert len(single) == 6
    assert single == four
