"""cluster_kmeans and cluster_gmm: partitions against scikit-learn, the
argument conversions, and the refusal messages."""

import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.mixture import GaussianMixture

import trekora._core as core

FUNCTIONS = [core.cluster_kmeans, core.cluster_gmm]


def same_partition(a, b) -> bool:
    """Equal up to a renaming of the labels."""
    pairs = set(zip(a, b))
    return len(pairs) == len(set(a)) == len(set(b))


def separated_groups(seed=0, n=300):
    rng = np.random.default_rng(seed)
    centres = np.array([-40.0, 0.0, 25.0, 90.0])
    group = rng.integers(0, 4, size=n)
    return centres[group] + rng.normal(0.0, 2.0, size=n)


@pytest.mark.parametrize("seed", [0, 1, 42])
def test_kmeans_partition_matches_scikit_learn(seed):
    values = separated_groups(seed)
    ours = core.cluster_kmeans(values.tolist(), n_clusters=4, seed=seed)
    theirs = KMeans(n_clusters=4, n_init=10, random_state=seed).fit_predict(values.reshape(-1, 1))
    assert same_partition(ours, theirs.tolist())


def test_mixture_partition_matches_scikit_learn_with_unequal_spreads():
    # A narrow and a wide component: the mixture's boundary lies far from the
    # midpoint of the means, where k-means would cut.
    rng = np.random.default_rng(5)
    values = np.concatenate([rng.normal(0.0, 0.5, 400), rng.normal(6.0, 2.5, 400)])
    ours = core.cluster_gmm(values.tolist(), n_clusters=2, max_iter=500)
    reference = GaussianMixture(n_components=2, reg_covar=1e-6, tol=1e-6, max_iter=500, random_state=0)
    theirs = reference.fit(values.reshape(-1, 1)).predict(values.reshape(-1, 1))
    assert same_partition(ours, theirs.tolist())
    kmeans = core.cluster_kmeans(values.tolist(), n_clusters=2)
    assert not same_partition(ours, kmeans)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_labels_are_ints_in_range_in_input_order(function):
    values = separated_groups(3, 40)
    labels = function(values.tolist(), n_clusters=4)
    assert type(labels) is list and len(labels) == 40
    assert all(type(label) is int and 0 <= label < 4 for label in labels)
    order = np.argsort(values)
    permuted = function(values[order].tolist(), n_clusters=4)
    assert same_partition([labels[i] for i in order], permuted)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_sequence_kinds_give_the_same_labels(function):
    values = separated_groups(4, 50).tolist()
    expected = function(values)
    assert function(tuple(values)) == expected
    assert function(np.array(values)) == expected
    assert function(values, seed=42) == expected


@pytest.mark.parametrize("function", FUNCTIONS)
def test_as_many_clusters_as_values(function):
    values = [3.0, -1.0, 7.5, 0.25]
    assert sorted(function(values, n_clusters=4)) == [0, 1, 2, 3]


@pytest.mark.parametrize("function", FUNCTIONS)
def test_tolerance_limits(function):
    values = separated_groups(6, 30).tolist()
    assert len(function(values, tolerance=1e-40)) == 30  # a subnormal f32 is still above zero


KMEANS = "Invalid hyperparameter: "
GMM = "Invalid value encountered: "


@pytest.mark.parametrize(
    "args, kwargs, kmeans_text, gmm_text",
    [
        ([[]], {}, "need at least 3 samples, got 0", "need at least 3 samples, got 0"),
        ([[1.0, 2.0]], dict(n_clusters=5), "need at least 5 samples, got 2", "need at least 5 samples, got 2"),
        ([[]], dict(n_clusters=0), KMEANS + "n_clusters cannot be 0", GMM + "`n_clusters` cannot be 0!"),
        ([[1.0] * 5], dict(n_clusters=0, tolerance=0.0, max_iter=0), KMEANS + "n_clusters cannot be 0",
         GMM + "`n_clusters` cannot be 0!"),
        ([[1.0, 2.0, 3.0]], dict(tolerance=0.0), KMEANS + "tolerance must be greater than 0",
         GMM + "`tolerance` must be greater than 0!"),
        ([[1.0, 2.0, 3.0]], dict(tolerance=-1.0, max_iter=0), KMEANS + "tolerance must be greater than 0",
         GMM + "`tolerance` must be greater than 0!"),
        ([[1.0, 2.0, 3.0]], dict(tolerance=1e-50), KMEANS + "tolerance must be greater than 0",
         GMM + "`tolerance` must be greater than 0!"),
        ([[1.0, 2.0, 3.0]], dict(max_iter=0), KMEANS + "max_n_iterations cannot be 0",
         GMM + "`max_n_iterations` cannot be 0!"),
        # No shift is within a NaN tolerance: every iteration would run.
        ([[1.0, 2.0, 3.0]], dict(tolerance=float("nan")), "tolerance must not be NaN", "tolerance must not be NaN"),
        ([[1.0, 2.0, 3.0]], dict(tolerance=float("nan"), max_iter=0), KMEANS + "max_n_iterations cannot be 0",
         GMM + "`max_n_iterations` cannot be 0!"),
        ([[1.0, 2.0]], dict(tolerance=float("nan")), "need at least 3 samples, got 2",
         "need at least 3 samples, got 2"),
        ([[1.0, float("nan"), 3.0, 4.0]], {}, "Fitting failed: No inertia improvement (-inf)",
         "Initial KMeans failed: Fitting failed: No inertia improvement (-inf)"),
        ([[1.0, 1e300, 3.0, 4.0]], {}, "Fitting failed: No inertia improvement (-inf)",  # inf in f32
         "Initial KMeans failed: Fitting failed: No inertia improvement (-inf)"),
    ],
)
def test_refusal_messages(args, kwargs, kmeans_text, gmm_text):
    for function, text in [(core.cluster_kmeans, kmeans_text), (core.cluster_gmm, gmm_text)]:
        with pytest.raises(ValueError) as raised:
            function(*args, **kwargs)
        assert str(raised.value) == text


@pytest.mark.parametrize(
    "values, text",
    [
        ([5.0] * 6, "Fitting failed: Cluster #1 has no more point. Consider decreasing number of clusters or "
                    "change initialization."),
        (list(range(30)), "Fitting failed: EM fitting algorithm 2 did not converge. Try different init parameters, "
                          "or increase max_n_iterations, tolerance or check for degenerate data."),
    ],
)
def test_mixture_fit_failures(values, text):
    max_iter = 1 if len(values) == 30 else 100
    with pytest.raises(ValueError) as raised:
        core.cluster_gmm(values, n_clusters=2, max_iter=max_iter)
    assert str(raised.value) == text


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize(
    "args, kwargs, error, prefix",
    [
        (["1.0, 2.0"], {}, TypeError, "argument 'values'"),
        ([{1.0, 2.0, 3.0}], {}, TypeError, "argument 'values'"),
        ([iter([1.0, 2.0, 3.0])], {}, TypeError, "argument 'values'"),
        ([[1.0, "2", 3.0]], {}, TypeError, "argument 'values'"),
        ([None], {}, TypeError, "argument 'values'"),
        ([[1.0, 2.0, 3.0]], dict(n_clusters=2.0), TypeError, "argument 'n_clusters'"),
        ([[1.0, 2.0, 3.0]], dict(max_iter=None), TypeError, "argument 'max_iter'"),
        ([[1.0, 2.0, 3.0]], dict(tolerance=None), TypeError, "argument 'tolerance'"),
        ([[1.0, 2.0, 3.0]], dict(seed=None), TypeError, "argument 'seed'"),
        ([[1.0, 2.0, 3.0]], dict(n_clusters=-1), OverflowError, ""),
        ([[1.0, 2.0, 3.0]], dict(seed=2**64), OverflowError, ""),
        ([[1.0, 2.0, 3.0]], dict(tolerance=10**400), OverflowError, ""),
        # Conversion failures come before every check on the values.
        ([[]], dict(seed=-1), OverflowError, ""),
    ],
)
def test_argument_conversion(function, args, kwargs, error, prefix):
    with pytest.raises(error) as raised:
        function(*args, **kwargs)
    assert str(raised.value).startswith(prefix)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_seeds_are_reproducible(function):
    values = separated_groups(8, 200).tolist()
    assert function(values, n_clusters=6, seed=9) == function(values, n_clusters=6, seed=9)


@pytest.mark.parametrize("name", ["cluster_kmeans", "cluster_gmm"])
def test_same_labels_with_one_and_four_threads(with_threads, name):
    # Enough rows for several chunks of the parallel assignment step.
    code = (
        "import numpy as np, trekora._core as core\n"
        "values = np.random.default_rng(2).normal(size=30000) * np.repeat([1.0, 3.0, 9.0], 10000)\n"
        f"print(core.{name}(values.tolist(), n_clusters=5, max_iter=300, seed=7))\n"
    )
    assert with_threads(code, 1) == with_threads(code, 4)
