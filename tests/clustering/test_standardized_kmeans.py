"""cluster_standardized_kmeans_arrow: exact labels against an independent
rendering of the algorithm, and the argument and column checks."""

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.clustering.reference import standardized_kmeans

cluster = core.cluster_standardized_kmeans_arrow


def labels_of(result) -> list:
    array = pa.array(result)
    assert array.type == pa.int32() and array.null_count == 0
    return array.to_pylist()


def blobs(n=150, seed=3):
    """Four overlapping blobs in features of very different scale, so that
    both the standardization and the seeding decide the labels."""
    rng = np.random.default_rng(seed)
    centres = np.array([[0.0, 0.0], [3.0, 0.2], [1.5, 0.5], [4.0, 0.9]])
    group = rng.integers(0, 4, size=n)
    first = 1000.0 * (centres[group, 0] + rng.normal(0.0, 0.9, size=n))
    second = centres[group, 1] + rng.normal(0.0, 0.2, size=n)
    return first, second


def duplicated_rows():
    """Five distinct rows repeated: with more clusters than distinct rows the
    seeding runs out of mass and falls back to uniform draws."""
    first = np.array([0.0, 1.0, 5.0, 5.0, 9.0] * 4)
    second = np.array([2.0, 2.0, 0.0, 7.0, 1.0] * 4)
    return first, second


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(seed=0),
        dict(seed=1, n_clusters=4),
        dict(seed=7, n_clusters=4, n_init=5),
        dict(seed=2**64 - 2, n_clusters=5, n_init=4),  # run seeds wrap past 2^64
        dict(seed=11, n_clusters=6, tolerance=0.0),
        dict(seed=11, n_clusters=6, tolerance=-0.3),
        dict(seed=5, n_clusters=3, max_iter=1),
        dict(seed=5, n_clusters=3, max_iter=2, tolerance=1e-12),
        dict(seed=9, n_clusters=8, n_init=3, tolerance=0.5),
    ],
)
def test_labels_match_independent_rendering(kwargs):
    first, second = blobs()
    expected = standardized_kmeans(first, second, **kwargs)
    assert labels_of(cluster(pa.array(first), pa.array(second), **kwargs)) == expected


@pytest.mark.parametrize("seed", [0, 3, 8])
@pytest.mark.parametrize("n_clusters", [5, 7])
def test_labels_match_when_seeding_falls_back_to_uniform(seed, n_clusters):
    first, second = duplicated_rows()
    expected = standardized_kmeans(first, second, n_clusters=n_clusters, seed=seed, n_init=2)
    result = cluster(pa.array(first), pa.array(second), n_clusters=n_clusters, seed=seed, n_init=2)
    assert labels_of(result) == expected
    assert max(expected) < n_clusters


def test_seeds_make_a_difference_and_calls_repeat():
    first, second = blobs()
    by_seed = [labels_of(cluster(pa.array(first), pa.array(second), n_clusters=6, seed=s)) for s in range(6)]
    assert len({tuple(labels) for labels in by_seed}) > 1
    assert labels_of(cluster(pa.array(first), pa.array(second), n_clusters=6, seed=4)) == by_seed[4]


def test_n_init_zero_is_one_run():
    first, second = blobs()
    zero = labels_of(cluster(pa.array(first), pa.array(second), n_clusters=4, seed=3, n_init=0))
    one = labels_of(cluster(pa.array(first), pa.array(second), n_clusters=4, seed=3, n_init=1))
    assert zero == one


@pytest.mark.parametrize(
    "first, second, kwargs, expected",
    [
        ([3.0, 3.0, 3.0, 3.0], [-1.0, -1.0, -1.0, -1.0], {}, [0, 0, 0, 0]),  # every row at Z's origin
        ([1.0, 2.0, 3.0, 9.0], [0.0, 5.0, 1.0, 2.0], dict(max_iter=0), [0, 0, 0, 0]),
    ],
)
def test_degenerate_inputs(first, second, kwargs, expected):
    assert labels_of(cluster(pa.array(first), pa.array(second), **kwargs)) == expected


@pytest.mark.parametrize("seed", range(4))
def test_as_many_clusters_as_rows_gives_each_row_its_own(seed):
    first = pa.array([0.5, 1.0, 4.0, 2.0, 8.0])
    second = pa.array([1.0, 3.0, 0.0, 2.0, 2.5])
    assert sorted(labels_of(cluster(first, second, n_clusters=5, seed=seed))) == [0, 1, 2, 3, 4]


def test_inputs_through_buffer_protocol_and_sliced_arrays():
    first, second = blobs(60)
    expected = labels_of(cluster(pa.array(first), pa.array(second), n_clusters=3, seed=2))
    assert labels_of(cluster(first, second, n_clusters=3, seed=2)) == expected
    padded_first = pa.array(np.concatenate([[1e9, -1e9], first]))[2:]
    padded_second = pa.array(np.concatenate([[np.nan], second, [np.inf]]))[1:-1]
    assert labels_of(cluster(padded_first, padded_second, n_clusters=3, seed=2)) == expected


def test_null_bitmap_without_nulls_is_accepted():
    first = pa.array([1.0, 2.0, 10.0, 11.0], mask=np.zeros(4, dtype=bool))
    assert labels_of(cluster(first, pa.array([0.0, 0.0, 0.0, 0.0]), n_clusters=2))[0] in (0, 1)


F = pa.array([1.0, 2.0, 3.0])
NAN = pa.array([1.0, float("nan"), 3.0])


@pytest.mark.parametrize(
    "first, second, kwargs, error, message",
    [
        (pa.array([1, 2, 3]), F, {}, ValueError, "expected float64 Arrow array for first"),
        (F, pa.array([1.0, 2.0, 3.0], type=pa.float32()), {}, ValueError, "expected float64 Arrow array for second"),
        (pa.array([1.0, None, 3.0]), F, {}, ValueError, "Arrow array for first must not contain nulls"),
        (F, pa.array([None, 1.0, 3.0]), {}, ValueError, "Arrow array for second must not contain nulls"),
        (F, pa.array([1.0, 2.0]), {}, ValueError, "first and second must have the same length"),
        (pa.array([], pa.float64()), pa.array([], pa.float64()), {}, ValueError, "need at least 3 samples, got 0"),
        (F, F, dict(n_clusters=4), ValueError, "need at least 4 samples, got 3"),
        (NAN, F, dict(n_clusters=4), ValueError, "need at least 4 samples, got 3"),  # row count first
        (NAN, F, {}, ValueError, "features must be finite"),
        (F, pa.array([1.0, 2.0, -float("inf")]), {}, ValueError, "features must be finite"),
        # No shift is within a NaN tolerance: every iteration of every run would run.
        (F, F, dict(tolerance=float("nan")), ValueError, "tolerance must not be NaN"),
        (NAN, F, dict(tolerance=float("nan")), ValueError, "features must be finite"),
        (F, F, dict(tolerance=float("nan"), n_clusters=4), ValueError, "need at least 4 samples, got 3"),
        (pa.array([1.0, None, float("nan")]), F, {}, ValueError, "Arrow array for first must not contain nulls"),
        ([1.0, 2.0, 3.0], F, {}, ValueError,
         "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        # Every argument is converted before any column is narrowed.
        (pa.array([1, 2, 3]), F, dict(n_clusters=-1), OverflowError, None),
        (F, F, dict(n_init=None), TypeError, "argument 'n_init'"),
        (F, F, dict(tolerance="small"), TypeError, "argument 'tolerance'"),
        (F, F, dict(seed=1.5), TypeError, "argument 'seed'"),
        (F, F, dict(max_iter=2**64), OverflowError, None),
    ],
)
def test_refusals(first, second, kwargs, error, message):
    with pytest.raises(error) as raised:
        cluster(first, second, **kwargs)
    if message is not None:
        text = str(raised.value)
        assert text == message if error is ValueError else text.startswith(message)


@pytest.mark.parametrize("rows", [0, 3])
def test_zero_clusters_is_refused(rows):
    column = pa.array([1.0, 2.0, 3.0][:rows], pa.float64())
    with pytest.raises(ValueError, match="n_clusters"):
        cluster(column, column, n_clusters=0)


def test_same_labels_with_one_and_four_threads(with_threads):
    code = (
        "import numpy as np, pyarrow as pa, trekora._core as core\n"
        "rng = np.random.default_rng(1)\n"
        "first, second = rng.normal(size=20000), rng.normal(size=20000) * 50\n"
        "print(pa.array(core.cluster_standardized_kmeans_arrow("
        "pa.array(first), pa.array(second), n_clusters=5, seed=3, n_init=2)).to_pylist())\n"
    )
    assert with_threads(code, 1) == with_threads(code, 4)
