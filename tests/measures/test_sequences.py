"""Real entropy, predictability and sequence diversity of per-user sequences."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core


def codes(values):
    return pa.array(values, pa.uint32())


def ends_of(*sequences):
    return pa.array(np.cumsum([len(s) for s in sequences], dtype=np.uint64), pa.uint64())


def flat(*sequences):
    return codes([x for s in sequences for x in s])


# ---------------------------------------------------------------- oracles --

def lz_entropy_brute(x):
    """The Lempel-Ziv estimate straight from its definition: Λ[j] is 1 plus the
    longest backward match of position j-1 against any earlier end position."""
    n = len(x)
    if n < 2:
        return 0.0
    lam = [1, 1]
    for j in range(2, n):
        b = j - 1
        best = 1
        for a in range(0, j - 1):
            t = 0
            while a - t >= 0 and x[a - t] == x[b - t]:
                t += 1
            best = max(best, 1 + t)
        lam.append(best)
    return (n / sum(lam)) * math.log2(n)


def fano_brute(s, n_distinct):
    """Fano's equation solved on a fine grid, for comparison with the bisection."""
    if n_distinct < 2:
        return 1.0
    m = math.log2(n_distinct)
    s = min(max(s, 0.0), m)
    p = np.linspace(1.0 / n_distinct, 1 - 1e-12, 2_000_001)
    h = -(p * np.log2(p) + (1 - p) * np.log2(1 - p))
    f = (1 - p) * math.log2(n_distinct - 1) + h - s
    return float(p[np.argmin(np.abs(f))])


def distinct_substrings_brute(x):
    return len({tuple(x[i:j]) for i in range(len(x)) for j in range(i + 1, len(x) + 1)})


# ------------------------------------------------------------ real entropy --

@pytest.mark.parametrize(
    "sequence, raw, normalized",
    [
        ([], 0.0, 0.0),
        ([7], 0.0, 0.0),
        ([3, 9], 1.0, 1.0),
        ([1, 1, 1], 3 * math.log2(3) / 4, 0.75),
        ([1, 2, 3], math.log2(3), 1.0),
        ([1, 2, 1, 2], 1.6, 0.8),
        ([1, 2, 3, 1, 2, 3, 1, 2, 3, 4], 1.0715897080281813, 1.0715897080281813 / math.log2(10)),
    ],
)
def test_real_entropy_worked_examples(sequence, raw, normalized):
    ends = ends_of(sequence)
    assert _core.real_entropy_users(codes(sequence), ends, False) == pytest.approx([raw], abs=1e-15)
    assert _core.real_entropy_users(codes(sequence), ends, True) == pytest.approx([normalized], abs=1e-15)


def test_real_entropy_matches_quadratic_definition_on_random_sequences():
    rng = np.random.default_rng(7)
    sequences = []
    for length in [2, 3, 5, 17, 64, 200, 333]:
        for alphabet in [1, 2, 3, 8, 1000]:
            sequences.append(rng.integers(0, alphabet, length).tolist())
    # Periodic and nearly periodic sequences have long overlapping matches.
    sequences.append([1, 2, 3] * 70)
    sequences.append([5] * 150 + [6] + [5] * 80)
    sequences.append(([0, 1] * 40 + [2]) * 3)
    sequences.append([4294967295, 0] * 30)
    got = _core.real_entropy_users(flat(*sequences), ends_of(*sequences), False)
    assert isinstance(got, list) and all(type(v) is float for v in got)
    expected = [lz_entropy_brute(s) for s in sequences]
    assert got == expected  # the same arithmetic gives the same bits


def test_normalized_entropy_is_within_unit_interval():
    rng = np.random.default_rng(3)
    sequences = [rng.integers(0, k, n).tolist() for n in (2, 9, 40) for k in (1, 2, 50)]
    values = _core.real_entropy_users(flat(*sequences), ends_of(*sequences), True)
    assert all(0.0 <= v <= 1.0 for v in values)
    raw = _core.real_entropy_users(flat(*sequences), ends_of(*sequences), False)
    assert values == pytest.approx([r / math.log2(len(s)) for r, s in zip(raw, sequences)], rel=1e-15)


def test_numpy_boolean_is_accepted_for_normalized():
    assert _core.real_entropy_users(codes([1, 2, 1, 2]), ends_of([0] * 4), np.bool_(True)) == [0.8]


# ---------------------------------------------------------- predictability --

@pytest.mark.parametrize(
    "sequence, entropy, predictability, distinct",
    [
        ([], 0.0, 1.0, 0),
        ([4], 0.0, 1.0, 1),
        ([1, 1, 1], 1.188721875540867, 1.0, 1),
        ([1, 2, 3], 1.584962500721156, 1 / 3, 3),
        ([1, 2, 1, 2], 1.6, 0.5, 2),
    ],
)
def test_predictability_worked_examples(sequence, entropy, predictability, distinct):
    result = _core.trajectory_predictability_batch(codes(sequence), ends_of(sequence))
    assert isinstance(result, tuple) and len(result) == 4
    assert all(isinstance(member, list) for member in result)
    assert result[0] == pytest.approx([entropy], abs=1e-15)
    assert result[1] == pytest.approx([predictability], abs=1e-15)
    assert result[2] == [distinct] and result[3] == [len(sequence)]
    assert type(result[2][0]) is int and type(result[3][0]) is int


def test_predictability_solves_fano_equation():
    rng = np.random.default_rng(11)
    sequences = [[1, 2, 3, 1, 2, 3, 1, 2, 3, 4]]
    sequences += [rng.integers(0, k, n).tolist() for n in (30, 80, 150) for k in (3, 6, 12)]
    entropies, predictabilities, distinct, lengths = _core.trajectory_predictability_batch(
        flat(*sequences), ends_of(*sequences)
    )
    assert predictabilities[0] == pytest.approx(0.7908, abs=1e-4)
    for s, e, p, d, n in zip(sequences, entropies, predictabilities, distinct, lengths):
        assert n == len(s) and d == len(set(s))
        assert e == lz_entropy_brute(s)
        if e < math.log2(d) * (1 - 1e-5) - 1e-8:
            assert p == pytest.approx(fano_brute(e, d), abs=2e-6)
        else:
            assert p == pytest.approx(1 / d)


# --------------------------------------------------------------- diversity --

@pytest.mark.parametrize(
    "sequence, expected",
    [
        ([], 0.0),
        ([9], 0.0),
        ([5, 5], 2 / 3),
        ([1, 2], 1.0),
        ([1, 1, 1, 1], 0.4),
        ([1, 2, 1, 2], 0.7),
        ([4294967295, 0, 4294967295], 5 / 6),
    ],
)
def test_diversity_worked_examples(sequence, expected):
    assert _core.diversity_users(codes(sequence), ends_of(sequence)) == [expected]


def test_diversity_counts_distinct_substrings():
    rng = np.random.default_rng(5)
    sequences = [rng.integers(0, k, n).tolist() for n in (2, 3, 7, 25, 60) for k in (1, 2, 4, 100)]
    sequences += [[0, 4294967295] * 13, [7, 7, 8] * 11 + [7]]
    got = _core.diversity_users(flat(*sequences), ends_of(*sequences))
    expected = [distinct_substrings_brute(s) / (len(s) * (len(s) + 1) // 2) for s in sequences]
    assert got == expected


def test_empty_ends_give_empty_lists():
    empty = pa.array([], pa.uint32())
    no_ends = pa.array([], pa.uint64())
    assert _core.real_entropy_users(empty, no_ends, True) == []
    assert _core.diversity_users(empty, no_ends) == []
    assert _core.trajectory_predictability_batch(empty, no_ends) == ([], [], [], [])


# ------------------------------------------------------------------ errors --

CALLS = [
    lambda ids, ends: _core.real_entropy_users(ids, ends, False),
    lambda ids, ends: _core.trajectory_predictability_batch(ids, ends),
    lambda ids, ends: _core.diversity_users(ids, ends),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize(
    "ids, ends, message",
    [
        (pa.array([1, 2], pa.int64()), pa.array([2], pa.uint64()), "expected uint32 Arrow array for location_ids"),
        (pa.array([1, None], pa.uint32()), pa.array([2], pa.uint64()),
         "Arrow array for location_ids must not contain nulls"),
        (codes([1, 2]), pa.array([2], pa.int64()), "expected uint64 Arrow index array"),
        (codes([1, 2]), pa.array([2, None], pa.uint64()), "Arrow index arrays must not contain nulls"),
        (codes([1, 2, 3]), pa.array([2, 1, 3], pa.uint64()), "group ends must be monotonic and within input bounds"),
        (codes([1, 2, 3]), pa.array([4], pa.uint64()), "group ends must be monotonic and within input bounds"),
        (codes([1, 2, 3]), pa.array([2], pa.uint64()), "final group end must equal input length"),
        (codes([1]), pa.array([], pa.uint64()), "final group end must equal input length"),
    ],
)
def test_column_and_group_errors(call, ids, ends, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(ids, ends)


def test_argument_conversion_errors():
    with pytest.raises(TypeError, match="normalized"):
        _core.real_entropy_users(codes([1]), ends_of([1]), 1)
    # Every argument is converted before any column is typed.
    with pytest.raises(TypeError, match="normalized"):
        _core.real_entropy_users(pa.array([1.0]), ends_of([1]), None)
    with pytest.raises(ValueError, match="Expected object with __arrow_c_array__"):
        _core.diversity_users([1, 2], ends_of([1, 2]))
    with pytest.raises(TypeError):
        _core.trajectory_predictability_batch(codes([1]))


# ----------------------------------------------------------------- threads --

THREAD_SCRIPT = """
import numpy as np, pyarrow as pa
from trekora import _core
rng = np.random.default_rng(1)
lengths = rng.integers(0, 400, 300)
ids = pa.array(rng.integers(0, 12, int(lengths.sum())), pa.uint32())
ends = pa.array(np.cumsum(lengths).astype(np.uint64))
print(repr(_core.real_entropy_users(ids, ends, False)))
print(repr(_core.real_entropy_users(ids, ends, True)))
print(repr(_core.trajectory_predictability_batch(ids, ends)))
print(repr(_core.diversity_users(ids, ends)))
"""


def test_same_results_with_one_and_four_threads(with_threads):
    assert with_threads(THREAD_SCRIPT, 1) == with_threads(THREAD_SCRIPT, 4)
