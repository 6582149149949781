"""The counting, ranking, home, entropy and waiting-time measures give the
same results on pools of 1 and 4 threads."""
import pathlib
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[2]

SCRIPT = textwrap.dedent(
    """
    import sys
    sys.path.insert(0, ROOT)
    import hashlib
    import numpy as np
    import pyarrow as pa
    from trekora import _core as core
    from tests.measures.user_rows import ends_of, f64, i64, permuted, random_users, u64

    lat, lng, hours, sizes = random_users(seed=99, n_users=5000, max_rows=60)
    rng = np.random.default_rng(0)
    nulls = rng.random(len(lat)) < 0.05
    times = np.cumsum(rng.integers(0, 10**6, len(lat)))
    ends = u64(ends_of(sizes))
    (plat, plng, phours, pnulls, ptimes), idx = permuted([lat, lng, hours, nulls, times], sizes, seed=1)
    idx = u64(idx)
    la, ln, hs = f64(lat), f64(lng), f64(hours)
    pla, pln, phs = f64(plat, pnulls), f64(plng), f64(phours)

    def digest(result):
        h = hashlib.sha256()
        for a in result if isinstance(result, tuple) else (result,):
            a = pa.array(a)
            h.update(a.to_numpy(zero_copy_only=False).tobytes())
        return h.hexdigest()

    print(digest(core.waiting_times_indexed(i64(ptimes, pnulls), idx, ends)))
    print(digest(core.waiting_times_indexed(i64(ptimes), idx, ends)))
    print(digest(core.waiting_times_presorted(i64(times), ends)))
    print(digest(core.number_of_locations_indexed(pla, pln, idx, ends)))
    print(digest(core.number_of_locations_presorted(la, ln, ends)))
    print(digest(core.recency_rank_values_indexed(pla, pln, idx, ends)))
    print(digest(core.recency_rank_presorted(la, ln, ends)))
    print(digest(core.frequency_rank_indexed(pla, pln, idx, ends)))
    print(digest(core.frequency_rank_presorted(la, ln, ends)))
    print(digest(core.location_frequency_values_indexed(pla, pln, idx, ends, True)))
    print(digest(core.location_frequency_presorted(la, ln, ends, False)))
    print(digest(core.home_location_indexed(pla, pln, phs, idx, ends, 22.0, 6.0)))
    print(digest(core.home_location_presorted(la, ln, hs, ends, 0.0, 6.0)))
    print(digest(core.uncorrelated_entropy_indexed(pla, pln, idx, ends, False)))
    print(digest(core.uncorrelated_entropy_indexed(pla, pln, idx, ends, True)))
    """
)


def test_results_do_not_depend_on_the_pool_size(with_threads):
    script = SCRIPT.replace("ROOT", repr(str(ROOT)))
    one = with_threads(script, 1)
    four = with_threads(script, 4)
    assert len(one.split()) == 15
    assert one == four
