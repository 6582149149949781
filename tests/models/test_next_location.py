"""NextLocationModels: predictions against a small dict-based n-gram predictor
with backoff, the worked cases, the limits, the refusals, and queries from
several threads at once."""

import re
import threading
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from trekora import _core as core


# ------------------------------------------------------------------ oracle --

def ngram_fit(sequence, order):
    """Counts of what followed each context (a tuple of codes, newest first),
    the empty context included."""
    counts = {}
    for j, x in enumerate(sequence):
        for d in range(min(order, j) + 1):
            context = tuple(sequence[j - 1 - k] for k in range(d))
            counts.setdefault(context, Counter())[x] += 1
    return counts


def ngram_predict(counts, context, order, backoff, top_k):
    key = ()
    for d in range(1, min(len(context), order) + 1):
        longer = key + (context[-d],)
        if longer not in counts:
            if not backoff:
                return []
            break
        key = longer
    found = counts.get(key)
    if not found or top_k == 0:
        return []
    total = sum(found.values())
    ranked = sorted(found.items(), key=lambda item: (-item[1], item[0]))[:top_k]
    return [(code, count / total) for code, count in ranked]


# ----------------------------------------------------------------- helpers --

def u32(values):
    return pa.array(np.asarray(values, dtype=np.uint32))


def u64(values):
    return pa.array(np.asarray(values, dtype=np.uint64))


def fit(sequences, order=1, backoff=True):
    """Models of users given as code sequences, with the rows shuffled and
    `sorted_indices` putting them back in user and time order."""
    codes = [c for s in sequences for c in s]
    rng = np.random.default_rng(len(codes))
    permutation = rng.permutation(len(codes))  # row r holds code number permutation[r]
    rows = np.empty(len(codes), dtype=np.uint32)
    rows[permutation] = codes
    sorted_indices = permutation.astype(np.uint64)
    ends = np.cumsum([len(s) for s in sequences]).astype(np.uint64)
    return core.NextLocationModels(u32(rows), u64(sorted_indices), u64(ends), order=order, backoff=backoff)


def predict(models, contexts, top_k=1):
    flat = [c for ctx in contexts for c in ctx]
    ends = np.cumsum([len(c) for c in contexts]).astype(np.uint64)
    starts = ends - np.array([len(c) for c in contexts], dtype=np.uint64)
    result = models.predict_batch(u32(flat), u64(starts), u64(ends), top_k=top_k)
    assert [pa.array(c).type for c in result] == [pa.uint32(), pa.float64(), pa.uint64(), pa.uint64()]
    codes, probs, out_starts, out_ends = (pa.array(c).to_pylist() for c in result)
    assert out_starts[1:] == out_ends[:-1] and (not out_starts or out_starts[0] == 0)
    return [list(zip(codes[s:e], probs[s:e])) for s, e in zip(out_starts, out_ends)]


def random_users(seed, users=12, locations=9):
    rng = np.random.default_rng(seed)
    sequences = []
    for _ in range(users):
        length = int(rng.integers(0, 60))
        # A few favourite places, so that contexts repeat.
        places = rng.choice(np.arange(100, 100 + locations * 7, 7), size=rng.integers(1, locations + 1), replace=False)
        sequences.append([int(c) for c in rng.choice(places, size=length)])
    contexts = []
    for s in sequences:
        length = int(rng.integers(0, 6))
        pool = s + [999_999] if s else [999_999]  # sometimes a place the user never visited
        contexts.append([int(c) for c in rng.choice(pool, size=length)])
    return sequences, contexts


# ------------------------------------------------------------------- tests --

@pytest.mark.parametrize("backoff", [True, False])
@pytest.mark.parametrize("order", [0, 1, 2, 4])
def test_predictions_match_a_dict_based_ngram_predictor(order, backoff):
    for seed in range(4):
        sequences, contexts = random_users(seed)
        models = fit(sequences, order, backoff)
        assert len(models) == len(sequences)
        for top_k in (0, 1, 3, 50):
            got = predict(models, contexts, top_k)
            want = [ngram_predict(ngram_fit(s, order), c, order, backoff, top_k) for s, c in zip(sequences, contexts)]
            assert got == want, (seed, top_k)


def test_worked_cases():
    a, b, c = 30, 20, 10
    models = fit([[a, b, a, c]], order=1)
    # After A came B once and C once: the smaller code wins the tie.
    assert predict(models, [[a]]) == [[(c, 0.5)]]
    assert predict(models, [[a]], top_k=5) == [[(c, 0.5), (b, 0.5)]]
    # The root counts every position, the first included.
    assert predict(models, [[]], top_k=5) == [[(a, 0.5), (c, 0.25), (b, 0.25)]]
    # Only the last `order` codes of a longer context count.
    assert predict(models, [[c, c, b]], top_k=5) == [[(a, 1.0)]]
    # A code never visited: the root with backoff, nothing without.
    assert predict(models, [[b, 77]], top_k=2) == [[(a, 0.5), (c, 0.25)]]
    assert predict(fit([[a, b, a, c]], order=1, backoff=False), [[b, 77]]) == [[]]
    # A visited code with no successor (C came last) also stops the walk.
    assert predict(fit([[a, b, a, c]], order=1, backoff=False), [[c]]) == [[]]


def test_order_zero_ignores_the_context():
    models = fit([[5, 6, 5, 7, 5]], order=0, backoff=False)
    assert predict(models, [[6, 6, 6]], top_k=2) == predict(models, [[]], top_k=2) == [[(5, 0.6), (6, 0.2)]]


def test_shorter_context_needs_no_backoff():
    models = fit([[1, 2, 3, 1, 2, 4]], order=3, backoff=False)
    assert predict(models, [[1, 2]], top_k=3) == [[(3, 0.5), (4, 0.5)]]
    assert predict(models, [[9, 1, 2]], top_k=3) == [[]]  # depth 3 is missing, and no backoff


def test_empty_users_and_no_users():
    models = fit([[], [4, 4], []])
    assert len(models) == 3
    assert predict(models, [[4], [4], []]) == [[], [(4, 1.0)], []]
    none = core.NextLocationModels(u32([]), u64([]), u64([]))
    assert len(none) == 0 and not none
    assert predict(none, []) == []


def test_the_distinct_code_limit():
    fit([list(range(65536))], order=0)
    with pytest.raises(ValueError, match=(
            "^user has more than 65536 distinct locations, exceeding the u16 dense-coding limit used by the "
            "context-trie backend$")):
        fit([[1, 2], list(range(65537))], order=0)


def test_fitting_refusals():
    codes, ends = u32([1, 2, 3]), u64([3])
    with pytest.raises(ValueError, match="^index must be within location_codes bounds$"):
        core.NextLocationModels(codes, u64([0, 1, 3]), ends)
    # Every index is checked, also those after the last end.
    with pytest.raises(ValueError, match="^index must be within location_codes bounds$"):
        core.NextLocationModels(codes, u64([0, 1, 2, 7]), ends)
    # Ends that break the grouping contract are refused, not followed.
    with pytest.raises(ValueError, match="^range ends must be monotonically non-decreasing$"):
        core.NextLocationModels(codes, u64([0, 1, 2]), u64([2, 1]))
    with pytest.raises(ValueError, match="^range end must be within index array bounds$"):
        core.NextLocationModels(codes, u64([0, 1, 2]), u64([1, 4]))
    # The order is capped: the trie grows by up to `order` nodes a position.
    core.NextLocationModels(codes, u64([0, 1, 2]), ends, order=65535)
    with pytest.raises(ValueError, match="^order must be at most 65535$"):
        core.NextLocationModels(codes, u64([0, 1, 2]), ends, order=65536)
    with pytest.raises(OverflowError):
        core.NextLocationModels(codes, u64([0, 1, 2]), ends, order=-1)
    with pytest.raises(ValueError, match="^expected uint32 Arrow array for location_codes$"):
        core.NextLocationModels(pa.array([1, 2, 3]), u64([0, 1, 2]), ends)
    with pytest.raises(ValueError, match="^Arrow array for location_codes must not contain nulls$"):
        core.NextLocationModels(pa.array([1, None, 3], type=pa.uint32()), u64([0, 1, 2]), ends)
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        core.NextLocationModels(codes, u32([0, 1, 2]), ends)
    with pytest.raises(ValueError, match="^Arrow index arrays must not contain nulls$"):
        core.NextLocationModels(codes, u64([0, 1, 2]), pa.array([3, None], type=pa.uint64()))


def test_prediction_refusals():
    models = fit([[1, 2], [3]])
    with pytest.raises(ValueError, match="^models, context_starts, and context_ends must have the same length$"):
        models.predict_batch(u32([1]), u64([0]), u64([1]))
    with pytest.raises(ValueError, match="^models, context_starts, and context_ends must have the same length$"):
        models.predict_batch(u32([1]), u64([0, 0]), u64([1, 1, 1]))
    for starts, ends in (([0, 1], [1, 0]), ([0, 0], [1, 2])):
        with pytest.raises(ValueError, match="^context_starts/context_ends must be within context_codes bounds$"):
            models.predict_batch(u32([1]), u64(starts), u64(ends))
    with pytest.raises(OverflowError):
        models.predict_batch(u32([1]), u64([0, 0]), u64([1, 1]), top_k=-1)
    with pytest.raises(ValueError, match="^expected uint32 Arrow array for context_codes$"):
        models.predict_batch(u64([1]), u64([0, 0]), u64([1, 1]))
    with pytest.raises(TypeError):
        core.NextLocationModels.predict_batch(object(), u32([1]), u64([0]), u64([1]))


def test_concurrent_queries_from_several_threads():
    sequences, contexts = random_users(7, users=200)
    models = fit(sequences, order=2)
    expected = predict(models, contexts, top_k=3)
    results, errors = [], []
    barrier = threading.Barrier(8)

    def query():
        try:
            barrier.wait()
            for _ in range(25):
                results.append(predict(models, contexts, top_k=3))
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=query) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 200 and all(r == expected for r in results)


def test_pool_size_does_not_change_the_models(with_threads):
    code = (
        "import numpy as np, pyarrow as pa, trekora._core as core\n"
        "rng = np.random.default_rng(1); n = 200_000\n"
        "codes = rng.zipf(1.6, n).astype(np.uint32) % 500\n"
        "ends = np.unique(np.r_[rng.integers(0, n, 3000), n]).astype(np.uint64)\n"
        "m = core.NextLocationModels(pa.array(codes), pa.array(np.arange(n, dtype=np.uint64)), pa.array(ends), order=2)\n"
        "starts = np.r_[0, ends[:-1]].astype(np.uint64); last = np.maximum(starts, ends.astype(np.int64) - 2).astype(np.uint64)\n"
        "r = m.predict_batch(pa.array(codes), pa.array(last), pa.array(ends), top_k=4)\n"
        "print([pa.array(c).to_pylist() for c in r])\n"
    )
    assert with_threads(code, 1) == with_threads(code, 8)


# A trie needs up to length x order nodes but most sequences need far fewer,
# so its growth is checked against the memory left as it is built. Under an
# address-space limit: a user of distinct codes at the highest order (2 * 10**8
# nodes) is refused as soon as its tables outgrow what is left, naming the
# memory asked for, instead of failing somewhere inside the allocator; a trie
# of millions of nodes that fits is still built.
MEMORY_SCRIPT = """
n = {length}
codes = pa.array(np.arange(n, dtype=np.uint32))
rows, ends = pa.array(np.arange(n, dtype=np.uint64)), pa.array(np.array([n], dtype=np.uint64))
limit_address_space(2 << 30)
models = []
print(outcome(lambda: models.append(core.NextLocationModels(codes, rows, ends, order={order}))))
if models:
    # Distinct codes: the whole history before a position is answered by the code there.
    context = pa.array(np.arange(n - 1, dtype=np.uint32))
    result = models[0].predict_batch(context, pa.array(np.array([0], dtype=np.uint64)),
                                     pa.array(np.array([n - 1], dtype=np.uint64)), top_k=3)
    print([pa.array(c).to_pylist() for c in result])
"""


@pytest.mark.parametrize(
    "length, order, expected",
    [
        (20_000, 65535, r"MemoryError: cannot allocate \d+ bytes for a user's context trie"),
        (1_600, 1_600, r"done\n\[\[1599\], \[1\.0\], \[0\], \[1\]\]"),
    ],
    ids=["refused", "fits"],
)
def test_a_trie_is_checked_against_the_memory_left_as_it_grows(length, order, expected):
    got = run_with_address_space_limit(MEMORY_SCRIPT.format(length=length, order=order), timeout=60)
    assert re.fullmatch(expected, got.strip()), got
