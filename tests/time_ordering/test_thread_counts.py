"""The eight functions give the same answers whatever the pool size.

Each pool size runs in a fresh interpreter (the pool is sized once per
process) on inputs large enough to take the parallel paths: multi-chunk
counting sorts, groups of more than 65535 rows, the comparator fallback,
and the chunked early-exit scans. The time orders are also checked against
numpy.lexsort here, so agreement is agreement on the right answer.
"""

import json

import numpy as np
import pytest

from tests.conftest import run_with_threads

# Builds the inputs (deterministically) and defines `run(core)`, which
# returns one digest per result.
SCRIPT = r'''
import hashlib
import json

import numpy as np
import pyarrow as pa

rng = np.random.default_rng(77)
n = 400_000
packed = rng.integers(0, 5_000, n) * 1_000_000_000
wide = packed.copy()
wide[:2] = [-(2**62), 2**62]
nulls = rng.random(n) < 0.05
few_codes = rng.integers(0, 2, n)        # groups of about 200000 rows
many_codes = rng.integers(0, 3_000, n)
runs = np.repeat(rng.integers(0, 4, n // 2), 2)[: n]
sorted_times = np.sort(packed)
descending = sorted_times.copy()
descending[345_678] = descending[345_677] - 1
run_ends = np.arange(7, n + 1, 7)
latitudes = rng.uniform(-90, 90, n)
with_nan = latitudes.copy()
with_nan[-3] = np.nan


def ts(values, mask=None):
    return pa.array(values, type=pa.timestamp("ns"), mask=mask)


def u32(values):
    return pa.array(values.astype(np.uint32))


def digest(result):
    if isinstance(result, tuple):
        return [digest(item) for item in result]
    if isinstance(result, bool):
        return result
    array = pa.array(result)
    return hashlib.sha256(array.to_numpy(zero_copy_only=False).tobytes()).hexdigest()


def run(core):
    out = {}
    for name, times in [("packed", packed), ("wide", wide)]:
        for mask_name, mask in [("", None), ("-nulls", nulls)]:
            column = ts(times, mask)
            out["one-user-" + name + mask_name] = digest(core.time_ordered_user_indices(None, column))
            out["few-" + name + mask_name] = digest(core.time_ordered_user_indices(u32(few_codes), column, 2))
            out["many-" + name + mask_name] = digest(core.time_ordered_user_indices(u32(many_codes), column, 3_000))
    out["indexed"] = digest(core.indexed_user_indices(u32(many_codes), 3_000))
    out["single"] = digest(core.single_user_indices(n))
    out["runs"] = digest(core.value_run_boundaries(pa.array(runs)))
    out["presorted"] = digest(core.presorted_user_starts_ends(u32(runs)))
    out["sorted"] = core.validate_timestamps_sorted(ts(sorted_times))
    out["descending"] = core.validate_timestamps_sorted(ts(descending))
    out["within"] = core.validate_timestamps_within_ends(ts(sorted_times), pa.array(run_ends.astype(np.uint64)))
    out["within-wide"] = core.validate_timestamps_within_ends(ts(wide), pa.array(run_ends.astype(np.uint64)))
    out["finite"] = core.coordinates_all_finite(pa.array(latitudes), pa.array(latitudes))
    out["nan"] = core.coordinates_all_finite(pa.array(latitudes), pa.array(with_nan))
    return out
'''

CHILD = SCRIPT + "\nimport trekora._core\nprint(json.dumps(run(trekora._core)))\n"


@pytest.fixture(scope="module")
def expected():
    """The digests the numpy oracles give for the same inputs."""
    scope = {}
    exec(SCRIPT, scope)
    digest, n = scope["digest"], scope["n"]
    rows = np.arange(n)
    out = {}
    for name in ["packed", "wide"]:
        for mask_name, mask in [("", None), ("-nulls", scope["nulls"])]:
            times = scope[name].copy()
            if mask is not None:
                times[mask] = np.iinfo(np.int64).min
            out["one-user-" + name + mask_name] = [digest(np.lexsort((rows, times)).astype(np.uint64)),
                                                   digest(np.array([n], np.uint64))]
            for prefix, codes in [("few-", scope["few_codes"]), ("many-", scope["many_codes"])]:
                counts = np.bincount(codes)
                out[prefix + name + mask_name] = [
                    digest(np.lexsort((rows, times, codes)).astype(np.uint64)),
                    digest(np.cumsum(counts)[counts > 0].astype(np.uint64)),
                ]
    return out


@pytest.fixture(scope="module")
def one_thread():
    return json.loads(run_with_threads(CHILD, 1))


def test_one_thread_gives_the_right_answers(one_thread, expected):
    for key, digests in expected.items():
        assert one_thread[key] == digests, key
    got = one_thread
    assert (got["sorted"], got["descending"], got["within"], got["within-wide"]) == (True, False, True, False)
    assert (got["finite"], got["nan"]) == (True, False)


@pytest.mark.parametrize("threads", [2, 4, "0", "lots"])
def test_same_results_for_every_pool_size(with_threads, one_thread, threads):
    # "0" and "lots" are not pool sizes: the pool then takes every core.
    assert json.loads(with_threads(CHILD, threads)) == one_thread
