"""Recency rank, frequency rank and location frequency."""
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.measures.user_rows import ends_of, f64, permuted, random_users, u64, values

NAN = float("nan")


def total_order(x):
    bits = int(np.float64(x).view(np.int64))
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def key(lat, lng):
    return (np.float64(lat).tobytes(), np.float64(lng).tobytes())


def kept_rows(lat, lng, nulls, rows):
    return [r for r in rows if not (nulls is not None and nulls[r]) and np.isfinite(lat[r]) and np.isfinite(lng[r])]


def recency_oracle(lat, lng, nulls, groups):
    out = []
    for u, rows in enumerate(groups):
        seen = set()
        rank = 0
        for r in reversed(kept_rows(lat, lng, nulls, rows)):
            if key(lat[r], lng[r]) not in seen:
                seen.add(key(lat[r], lng[r]))
                rank += 1
                out.append((lat[r], lng[r], rank, u))
    return out


def ranked_by_count(lat, lng, nulls, rows):
    counts = Counter()
    first = {}
    for r in kept_rows(lat, lng, nulls, rows):
        k = key(lat[r], lng[r])
        counts[k] += 1
        first.setdefault(k, (lat[r], lng[r]))
    entries = [(first[k][0], first[k][1], c) for k, c in counts.items()]
    return sorted(entries, key=lambda e: (-e[2], total_order(e[0]), total_order(e[1])))


def frequency_oracle(lat, lng, nulls, groups):
    out = []
    for u, rows in enumerate(groups):
        for rank, (a, b, _) in enumerate(ranked_by_count(lat, lng, nulls, rows), start=1):
            out.append((a, b, rank, u))
    return out


def rows_of(result):
    la, ln, ranks, users = result
    assert isinstance(users, np.ndarray) and users.dtype == np.uint64
    assert pa.array(ranks).type == pa.uint64() and pa.array(la).type == pa.float64()
    return list(zip(values(la), values(ln), values(ranks), users.tolist()))


def same_rows(a, b):
    def bits(rows):
        return [(key(x, y), r, u) for x, y, r, u in rows]
    return bits(a) == bits(b)


A, B, C = (1.0, 1.0), (2.0, 2.0), (3.0, 3.0)


@pytest.mark.parametrize(
    "sequence, expected",
    [
        ([A, B, A], [A, B]),
        ([A, B, C, B], [B, C, A]),
        ([(0.0, 10.0), (-0.0, 10.0)], [(-0.0, 10.0), (0.0, 10.0)]),
        ([], []),
    ],
)
def test_recency_examples(sequence, expected):
    lat = [p[0] for p in sequence]
    lng = [p[1] for p in sequence]
    got = rows_of(core.recency_rank_presorted(f64(lat), f64(lng), u64([len(sequence)])))
    assert same_rows(got, [(a, b, k, 0) for k, (a, b) in enumerate(expected, start=1)])


def test_recency_indexed_follows_indices_order():
    lat = np.arange(10, dtype=float)
    got = rows_of(core.recency_rank_values_indexed(f64(lat), f64(lat), u64([5, 2, 9]), u64([3])))
    assert got == [(9.0, 9.0, 1, 0), (2.0, 2.0, 2, 0), (5.0, 5.0, 3, 0)]


def test_user_without_kept_rows_has_no_entry():
    lat = f64([NAN, 1.0, 2.0, 3.0], nulls=[False, True, False, False])
    lng = f64([1.0, 1.0, np.inf, 3.0])
    for result in (
        core.recency_rank_presorted(lat, lng, u64([3, 4])),
        core.frequency_rank_presorted(lat, lng, u64([3, 4])),
        core.recency_rank_values_indexed(lat, lng, u64([0, 1, 2, 3]), u64([3, 4])),
        core.frequency_rank_indexed(lat, lng, u64([0, 1, 2, 3]), u64([3, 4])),
    ):
        assert rows_of(result) == [(3.0, 3.0, 1, 1)]
    table = core.location_frequency_presorted(lat, lng, u64([3, 4]), False)
    assert table[4].tolist() == [0, 0] and table[5].tolist() == [0, 1]
    assert values(table[6]) == [1.0]


def test_frequency_example_and_ties():
    # A, B, A, C, B, A; then two users whose counts tie
    lat = [1.0, 2.0, 1.0, 3.0, 2.0, 1.0, 5.0, 4.0, 4.0, 4.0, 0.0, -0.0]
    lng = [1.0, 2.0, 1.0, 3.0, 2.0, 1.0, 0.0, 9.0, 8.0, 0.0, 1.0, 1.0]
    got = rows_of(core.frequency_rank_presorted(f64(lat), f64(lng), u64([6, 10, 12])))
    assert same_rows(got, [
        (1.0, 1.0, 1, 0), (2.0, 2.0, 2, 0), (3.0, 3.0, 3, 0),
        (4.0, 0.0, 1, 1), (4.0, 8.0, 2, 1), (4.0, 9.0, 3, 1), (5.0, 0.0, 4, 1),
        (-0.0, 1.0, 1, 2), (0.0, 1.0, 2, 2),
    ])


def test_mean_frequency_by_rank():
    # counts (5, 3, 2) and (4)
    lat = [1.0] * 5 + [2.0] * 3 + [3.0] * 2 + [7.0] * 4
    table = core.location_frequency_presorted(f64(lat), f64(lat), u64([10, 14]), False)
    la, ln, freq, users, starts, ends, means = table
    assert values(freq) == [5.0, 3.0, 2.0, 4.0]
    assert users.tolist() == [0, 0, 0, 1] and starts.tolist() == [0, 3] and ends.tolist() == [3, 4]
    assert all(a.dtype == np.uint64 for a in (users, starts, ends))
    assert values(means) == [4.5, 3.0, 2.0]
    normalized = core.location_frequency_values_indexed(f64(lat), f64(lat), u64(range(14)), u64([10, 14]), True)
    assert values(normalized[2]) == [0.5, 0.3, 0.2, 1.0]
    assert values(normalized[6]) == [0.75, 0.3, 0.2]


def test_empty_inputs():
    empty = f64([])
    assert [len(values(x)) for x in core.recency_rank_presorted(empty, empty, u64([]))] == [0] * 4
    assert [len(values(x)) for x in core.frequency_rank_indexed(empty, empty, u64([]), u64([]))] == [0] * 4
    assert [len(values(x)) for x in core.location_frequency_presorted(empty, empty, u64([]), True)] == [0] * 7
    # users but no counted row
    nan = f64([NAN, NAN])
    table = core.location_frequency_values_indexed(nan, nan, u64([0, 1]), u64([1, 2, 2]), False)
    assert [len(values(x)) for x in table] == [0, 0, 0, 0, 3, 3, 0]
    assert table[4].tolist() == [0, 0, 0] == table[5].tolist()


@pytest.mark.parametrize("null_share", [0.0, 0.15])
def test_against_counter_oracle_in_both_layouts(null_share):
    lat, lng, _, sizes = random_users(seed=21)
    rng = np.random.default_rng(1)
    n = len(lat)
    nulls = rng.random(n) < null_share
    lat = lat.copy()
    lat[rng.random(n) < null_share / 2] = NAN
    ends = ends_of(sizes)
    starts = np.concatenate([[0], ends[:-1]]).astype(int)
    groups = [range(s, int(e)) for s, e in zip(starts, ends)]
    (plat, plng, pnulls), indices = permuted([lat, lng, nulls], sizes, seed=2, extra=4)
    sorted_cols = (f64(lat, nulls), f64(lng))
    indexed_cols = (f64(plat, pnulls), f64(plng), u64(indices))

    recency = recency_oracle(lat, lng, nulls, groups)
    assert same_rows(rows_of(core.recency_rank_presorted(*sorted_cols, u64(ends))), recency)
    assert same_rows(rows_of(core.recency_rank_values_indexed(*indexed_cols, u64(ends))), recency)

    frequency = frequency_oracle(lat, lng, nulls, groups)
    assert same_rows(rows_of(core.frequency_rank_presorted(*sorted_cols, u64(ends))), frequency)
    assert same_rows(rows_of(core.frequency_rank_indexed(*indexed_cols, u64(ends))), frequency)

    for normalize in (False, True):
        expected_freq = []
        by_rank = {}
        for rows in groups:
            ranked = ranked_by_count(lat, lng, nulls, rows)
            total = sum(c for _, _, c in ranked)
            for k, (_, _, c) in enumerate(ranked):
                f = c / total if normalize else float(c)
                expected_freq.append(f)
                by_rank.setdefault(k, []).append(f)
        for table in (
            core.location_frequency_presorted(*sorted_cols, u64(ends), normalize),
            core.location_frequency_values_indexed(*indexed_cols, u64(ends), normalize),
        ):
            la, ln, freq, users, st, en, means = table
            assert values(freq) == expected_freq
            assert same_rows(list(zip(values(la), values(ln), [r for *_, r, _ in frequency], users.tolist())), frequency)
            assert np.allclose(values(means), [np.mean(by_rank[k]) for k in range(len(by_rank))], rtol=1e-12)
            if normalize:
                for s, e in zip(st.tolist(), en.tolist()):
                    if e > s:
                        assert abs(sum(values(freq)[s:e]) - 1.0) < 1e-12
