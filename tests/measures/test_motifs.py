"""Canonical adjacency codes and daily motifs."""
import itertools
import re

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

DAY = 86_400_000_000
HOUR = 3_600_000_000


# ------------------------------------------------------------------ oracle --

def canonical_brute(n, edges):
    """The largest adjacency mask over every renumbering that keeps node 0,
    with the node count above bit 36."""
    if n == 0:
        return 0
    best = 0
    for rest in itertools.permutations(range(1, n)):
        p = (0,) + rest
        mask = 0
        for u, v in edges:
            mask |= 1 << (n * n - 1 - (p[u] * n + p[v]))
        best = max(best, mask)
    return best | (n << 36)


# ---------------------------------------------------------- canonical code --

@pytest.mark.parametrize(
    "n, edges, expected",
    [
        (0, [], 0),
        (1, [], 1 << 36),
        (1, [(0, 0)], (1 << 36) | 1),
        (2, [(0, 1), (1, 0)], (2 << 36) | 6),
        (2, [(0, 1)], (2 << 36) | 4),
        (2, [(1, 0)], (2 << 36) | 2),
        (3, [(0, 1), (1, 2)], (3 << 36) | 136),
        (3, [(0, 2), (2, 1)], (3 << 36) | 136),
        (3, [(1, 0), (0, 2)], (3 << 36) | 132),
        (2, [(0, 1), (0, 1)], (2 << 36) | 4),
        (6, [], 6 << 36),
        (3, ((0, 1), (1, 2)), (3 << 36) | 136),
    ],
)
def test_canonical_worked_examples(n, edges, expected):
    got = _core.canonical_adjacency_form(n, edges)
    assert type(got) is int and got == expected


@pytest.mark.parametrize("n", [1, 2, 3, 4])
def test_canonical_code_of_every_graph_up_to_four_nodes(n):
    pairs = [(u, v) for u in range(n) for v in range(n)]
    for mask in range(1 << (n * n)):
        edges = [pairs[k] for k in range(n * n) if mask >> (n * n - 1 - k) & 1]
        assert _core.canonical_adjacency_form(n, edges) == canonical_brute(n, edges)


@pytest.mark.parametrize("n", [5, 6])
def test_canonical_code_of_random_graphs_with_five_and_six_nodes(n):
    rng = np.random.default_rng(n)
    pairs = [(u, v) for u in range(n) for v in range(n)]
    for _ in range(300):
        edges = [pairs[k] for k in np.flatnonzero(rng.random(n * n) < rng.random())]
        code = _core.canonical_adjacency_form(n, edges)
        assert code == canonical_brute(n, edges)
        # Renumbering the nodes other than home never changes the code.
        p = [0] + list(rng.permutation(range(1, n)))
        assert _core.canonical_adjacency_form(n, [(p[u], p[v]) for u, v in edges]) == code


@pytest.mark.parametrize(
    "n, edges, error, message",
    [
        (7, [], ValueError, "This optimized function supports at most 6 nodes"),
        (7, [(0, 1)], ValueError, "This optimized function supports at most 6 nodes"),
        (2**31, [], ValueError, "This optimized function supports at most 6 nodes"),
        (7, {(0, 1)}, TypeError, "argument 'edges'"),
        (7, "01", TypeError, "argument 'edges': Can't extract `str` to `Vec`"),
        (7, [[0, 1]], TypeError, "argument 'edges'"),
        (7, [(0, 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (7, [(0, -1)], OverflowError, None),
        (7, [(0, 2**32)], OverflowError, None),
        (-1, [], OverflowError, None),
        (2**32, [], OverflowError, None),
        ("3", [], TypeError, "argument 'n_nodes'"),
        (3, [(0, 3)], ValueError, "edge endpoint must be below n_nodes"),
        (3, [(64, 0)], ValueError, "edge endpoint must be below n_nodes"),
        (0, [(0, 0)], ValueError, "edge endpoint must be below n_nodes"),
    ],
)
def test_canonical_errors(n, edges, error, message):
    with pytest.raises(error) as raised:
        _core.canonical_adjacency_form(n, edges)
    if message is not None:
        assert str(raised.value).startswith(message)


# ------------------------------------------------------------ daily motifs --

def motifs_oracle(loc, purpose, start, durations, user_rows, home):
    """The daily motif rules, written out: (user, day, code) per day run."""
    out = []
    for u, rows in enumerate(user_rows):
        candidates = {}
        for r in rows:
            if purpose(u, r) == home and (start[r] % DAY < 6 * HOUR or start[r] % DAY >= 22 * HOUR):
                c = candidates.setdefault((loc[r], home), [0.0, 0])
                c[0] += durations[r] if durations is not None else 0.0
                c[1] += 1
        by_duration = bool(candidates) and durations is not None
        if not candidates:
            for r in rows:
                if purpose(u, r) == home:
                    candidates.setdefault((loc[r], home), [0.0, 0])[1] += 1
        if not candidates:
            continue
        keys = list(candidates)
        home_node = keys[0]
        for key in keys[1:]:
            score = candidates[key][0] if by_duration else candidates[key][1]
            best = candidates[home_node][0] if by_duration else candidates[home_node][1]
            if score > best:
                home_node = key
        i = 0
        while i < len(rows):
            day = start[rows[i]] // DAY
            j = i + 1
            while j < len(rows) and start[rows[j]] // DAY == day:
                j += 1
            nodes = [home_node]
            for r in rows[i:j]:
                node = (loc[r], purpose(u, r))
                if node != nodes[-1]:
                    nodes.append(node)
            if nodes[-1][1] != home:
                closing = home_node
                if j < len(rows):
                    r = rows[j]
                    if start[r] % DAY < 3 * HOUR and purpose(u, r) == home:
                        closing = (loc[r], home)
                if closing != nodes[-1]:
                    nodes.append(closing)
            distinct = list(dict.fromkeys(nodes))
            if len(distinct) > 6:
                code = -1
            else:
                number = {node: k for k, node in enumerate(distinct)}
                edges = {(number[a], number[b]) for a, b in zip(nodes, nodes[1:])}
                code = canonical_brute(len(distinct), edges)
            out.append((u, day, code))
            i = j
    return out


def ts(values):
    return pa.array(values, pa.timestamp("us"))


def u64(values):
    return pa.array(values, pa.uint64())


def records(result):
    assert isinstance(result, tuple) and len(result) == 3
    users, days, codes = (pa.array(x) for x in result)
    assert (users.type, days.type, codes.type) == (pa.uint64(), pa.int32(), pa.int64())
    assert users.null_count == days.null_count == codes.null_count == 0
    return list(zip(users.to_pylist(), days.to_pylist(), codes.to_pylist()))


def presorted(locations, purposes, starts, ends, home=0, durations=None):
    return records(_core.daily_motifs_presorted(
        pa.array(locations, pa.uint32()), pa.array(purposes, pa.uint16()), ts(starts), ts(starts),
        None if durations is None else pa.array(durations, pa.float64()), u64(ends), home))


HOME, WORK, SHOP = 0, 1, 2


def at(day, hour, minute=0):
    return day * DAY + hour * HOUR + minute * 60_000_000


def test_home_work_home():
    got = presorted([10, 20, 10], [HOME, WORK, HOME], [at(3, 7), at(3, 9), at(3, 18)], [3])
    assert got == [(0, 3, (2 << 36) | 6)]


def test_day_ending_at_work_closes_at_home_or_the_early_next_stay():
    # Next stay on a later day at 08:00: the day closes at home.
    got = presorted([10, 20, 10], [HOME, WORK, HOME], [at(0, 23), at(1, 9), at(2, 8)], [3])
    assert got[1] == (0, 1, (2 << 36) | 6)
    # Next stay at 02:00 with the home purpose at another place: a third node.
    got = presorted([10, 20, 30], [HOME, WORK, HOME], [at(0, 23), at(1, 9), at(2, 2)], [3])
    assert got[1] == (0, 1, (3 << 36) | 136)


def test_a_day_at_home_only_and_a_day_ending_at_a_home_purpose_place():
    got = presorted([10, 10, 10, 30], [HOME, HOME, HOME, HOME], [at(0, 1), at(0, 5), at(1, 23), at(1, 23, 30)], [4])
    # Day 1 ends at (30, home): no closing node, a path of two nodes.
    assert got == [(0, 0, 1 << 36), (0, 1, (2 << 36) | 4)]


@pytest.mark.parametrize(
    "first_start, second_start, home_is_first",
    [
        (at(0, 21, 59) + 59_999_999, at(0, 22), False),  # 21:59:59.999999 is day, 22:00 night
        (at(0, 5, 59) + 59_999_999, at(0, 6), True),     # 05:59:59.999999 is night, 06:00 day
    ],
)
def test_night_boundaries(first_start, second_start, home_is_first):
    # Two home-purpose places, one with a night stay; a later day spent at
    # the first place alone shows which one is home.
    got = presorted([10, 30, 10], [HOME, HOME, HOME], [first_start, second_start, at(5, 12)], [3])
    assert got[-1] == (0, 5, 1 << 36 if home_is_first else (2 << 36) | 4)


def test_home_is_the_location_with_most_night_stays_or_longest_nights():
    # Without durations: place 30 has two night stays, place 10 one.
    rows = dict(locations=[10, 30, 30, 20], purposes=[HOME, HOME, HOME, WORK],
                starts=[at(0, 1), at(0, 2), at(0, 23), at(1, 12)])
    # Day 1 is work only: home -> work -> home; with home 30 the list of day 0
    # is 30, 10, 30 (three stays, home first) and gives a round trip.
    got = presorted(rows["locations"], rows["purposes"], rows["starts"], [4])
    assert got[0] == (0, 0, (2 << 36) | 6)  # [30, 10, 30]
    # With durations favouring place 10, day 0 is [10, 30]: a path home -> 30.
    got = presorted(rows["locations"], rows["purposes"], rows["starts"], [4], durations=[10.0, 1.0, 1.0, 0.0])
    assert got[0] == (0, 0, (2 << 36) | 4)


def test_ties_go_to_the_first_seen_place():
    # One night stay each, no durations: the first seen (10) is home, so the
    # day [10, 30] is a path out of home.
    assert presorted([10, 30], [HOME, HOME], [at(0, 1), at(0, 2)], [2]) == [(0, 0, (2 << 36) | 4)]
    assert presorted([30, 10], [HOME, HOME], [at(0, 1), at(0, 2)], [2]) == [(0, 0, (2 << 36) | 4)]
    # Equal night durations: the first seen again.
    got = presorted([30, 10, 30], [HOME, HOME, WORK], [at(0, 1), at(0, 2), at(0, 12)], [3], durations=[2.0, 2.0, 0])
    assert got == [(0, 0, canonical_brute(3, {(0, 1), (1, 2), (2, 0)}))]


def test_day_home_without_night_stays_uses_the_most_frequent_home_place():
    got = presorted([10, 30, 30, 20], [HOME, HOME, HOME, WORK], [at(0, 9), at(0, 10), at(0, 11), at(0, 12)], [4])
    # Home 30: [30, 10, 30, 20, 30] -> node 1 = 10, node 2 = 20.
    assert got == [(0, 0, canonical_brute(3, {(0, 1), (1, 0), (0, 2), (2, 0)}))]


def test_seven_nodes_give_minus_one_and_six_a_code():
    starts = [at(0, h) for h in range(7, 14)]
    got = presorted([10, 1, 2, 3, 4, 5, 6], [HOME] + [WORK] * 6, starts, [7])
    assert got == [(0, 0, -1)]
    got = presorted([10, 1, 2, 3, 4, 5], [HOME] + [WORK] * 5, starts[:6], [6])
    assert got[0][2] >> 36 == 6


def test_negative_times_and_interrupted_days():
    got = presorted([10, 20], [HOME, WORK], [-1, at(-1, 12)], [2])
    assert [r[1] for r in got] == [-1]
    got = presorted([10, 20, 10, 20], [HOME, WORK, HOME, WORK], [at(0, 8), at(0, 9), at(1, 8), at(0, 10)], [4])
    assert [r[1] for r in got] == [0, 1, 0]


def test_users_without_home_stays_are_absent():
    got = presorted([10, 20, 20, 10, 10], [HOME, WORK, WORK, HOME, HOME], [at(0, 1)] * 5, [1, 3, 5])
    assert [r[0] for r in got] == [0, 2]


def test_empty_ends_and_profile_line(capfd, monkeypatch):
    monkeypatch.setenv("TREKORA_PROFILE_MOTIFS", "")
    assert presorted([], [], [], []) == []
    line = capfd.readouterr().err
    assert re.fullmatch(r"[^\n]*: users=0 outputs=0 process_and_output=\d+\.\d{6}s\n", line)
    presorted([10, 20], [HOME, WORK], [at(0, 1), at(0, 9)], [2])
    assert re.fullmatch(r"[^\n]*: users=1 outputs=1 process_and_output=\d+\.\d{6}s\n", capfd.readouterr().err)
    monkeypatch.delenv("TREKORA_PROFILE_MOTIFS")
    presorted([10], [HOME], [at(0, 1)], [1])
    with pytest.raises(ValueError):
        presorted([10], [HOME], [at(0, 1)], [2])
    assert capfd.readouterr().err == ""


def random_stays(rng, users, rows_per_user):
    sizes = rng.integers(0, rows_per_user, users)
    n = int(sizes.sum())
    user_of = np.repeat(np.arange(users), sizes)
    loc = rng.integers(0, 6, n).astype(np.uint32)
    purpose = rng.choice([HOME, HOME, HOME, WORK, SHOP, 3], n).astype(np.uint16)
    offsets = rng.integers(0, 4 * DAY, n)
    start = rng.integers(-3, 3, users)[user_of] * DAY + offsets[np.lexsort((offsets, user_of))]
    start[rng.random(n) < 0.02] -= 2 * DAY  # out of order now and then
    durations = rng.integers(0, 4, n).astype(np.float64)  # small integers: ties
    ends = np.cumsum(sizes).astype(np.uint64)
    return loc, purpose, start, durations, ends


@pytest.mark.parametrize("with_durations", [False, True])
def test_all_forms_agree_with_the_rules_on_random_stays(with_durations):
    rng = np.random.default_rng(21 + with_durations)
    loc, purpose, start, durations, ends = random_stays(rng, 600, 25)
    n = len(loc)
    starts = np.concatenate([[0], ends[:-1]]).astype(int)
    rows = [list(range(s, e)) for s, e in zip(starts, ends.astype(int))]
    d = durations if with_durations else None
    d_arrow = pa.array(durations) if with_durations else None
    expected = motifs_oracle(loc.tolist(), lambda u, r: int(purpose[r]), start.tolist(),
                             None if d is None else d.tolist(), rows, HOME)
    assert len(expected) > 1000
    got = records(_core.daily_motifs_presorted(pa.array(loc), pa.array(purpose), ts(start), ts(start), d_arrow,
                                               u64(ends), HOME))
    assert got == expected

    # The indexed form over shuffled rows.
    perm = rng.permutation(n)
    inverse = np.argsort(perm)
    got = records(_core.daily_motifs_indexed(
        pa.array(loc[perm]), pa.array(purpose[perm]), ts(start[perm]), ts(start[perm]),
        None if d is None else pa.array(d[perm]), u64(inverse.astype(np.uint64)), u64(ends), HOME))
    assert got == expected

    # Joined forms: purposes from a per-(user, location) table, a duplicate
    # key resolved by the later row, and missing pairs unmatched.
    table = {}
    user_of = np.repeat(np.arange(len(ends)), np.diff(np.concatenate([[0], ends.astype(int)])))
    for u in range(len(ends)):
        for location in range(6):
            if rng.random() < 0.9:
                table[(u, location)] = int(rng.choice([HOME, WORK, SHOP]))
    lookup = [(u, l, p) for (u, l), p in table.items()]
    lookup = [(u, l, 3) for u, l, _ in lookup[:50]] + lookup  # overwritten by the later rows
    unmatched = 3
    expected = motifs_oracle(loc.tolist(), lambda u, r: table.get((u, int(loc[r])), unmatched), start.tolist(),
                             None if d is None else d.tolist(), rows, HOME)
    lu, ll, lp = (pa.array([t[k] for t in lookup], ty) for k, ty in enumerate([pa.uint32(), pa.uint32(), pa.uint16()]))
    got = records(_core.daily_motifs_presorted_joined(pa.array(loc), ts(start), ts(start), d_arrow, lu, ll, lp,
                                                      u64(ends), HOME, unmatched))
    assert got == expected
    got = records(_core.daily_motifs_indexed_joined(
        pa.array(loc[perm]), ts(start[perm]), ts(start[perm]), None if d is None else pa.array(d[perm]),
        lu, ll, lp, u64(inverse.astype(np.uint64)), u64(ends), HOME, unmatched))
    assert got == expected
    assert user_of.size == n


def test_unmatched_purpose_may_be_the_home_purpose():
    args = (pa.array([10, 20], pa.uint32()), ts([at(0, 1), at(0, 9)]), ts([at(0, 1), at(0, 9)]), None,
            pa.array([0], pa.uint32()), pa.array([20], pa.uint32()), pa.array([WORK], pa.uint16()), u64([2]))
    assert records(_core.daily_motifs_presorted_joined(*args, HOME, HOME)) == [(0, 0, (2 << 36) | 6)]
    assert records(_core.daily_motifs_presorted_joined(*args, HOME, SHOP)) == []


def test_lookup_columns_longer_than_user_idx_are_ignored_and_shorter_refused():
    base = (pa.array([10], pa.uint32()), ts([at(0, 1)]), ts([at(0, 1)]), None)
    got = _core.daily_motifs_presorted_joined(*base, pa.array([0], pa.uint32()), pa.array([10, 11], pa.uint32()),
                                              pa.array([HOME, WORK, SHOP], pa.uint16()), u64([1]), HOME, 9)
    assert records(got) == [(0, 0, 1 << 36)]
    for locations, purposes in [([], [HOME, HOME]), ([10, 10], [HOME])]:
        with pytest.raises(ValueError):
            _core.daily_motifs_presorted_joined(*base, pa.array([0, 0], pa.uint32()), pa.array(locations, pa.uint32()),
                                                pa.array(purposes, pa.uint16()), u64([1]), HOME, 9)


# ---------------------------------------------------------- motif errors --

def presorted_args(**change):
    args = dict(location_codes=pa.array([10, 20], pa.uint32()), purpose_codes=pa.array([0, 1], pa.uint16()),
                start_timestamps=ts([at(0, 1), at(0, 9)]), end_timestamps=ts([at(0, 2), at(0, 10)]),
                durations=None, ends=u64([2]), home_purpose_code=0)
    args.update(change)
    return args


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(start_timestamps=pa.array([1, 2], pa.timestamp("ns"))), ValueError,
         "expected timestamp[us] Arrow array for start_timestamps"),
        (dict(end_timestamps=pa.array([1, 2], pa.int64())), ValueError,
         "expected timestamp[us] Arrow array for end_timestamps"),
        (dict(location_codes=pa.array([1, 2], pa.int64())), ValueError, "expected uint32 Arrow array for location_codes"),
        (dict(purpose_codes=pa.array([1, 2], pa.uint32())), ValueError, "expected uint16 Arrow array for purpose_codes"),
        (dict(purpose_codes=pa.array([1, None], pa.uint16())), ValueError,
         "Arrow array for purpose_codes must not contain nulls"),
        (dict(start_timestamps=ts([1, None])), ValueError, "Arrow array for start_timestamps must not contain nulls"),
        (dict(durations=pa.array([1, 2], pa.float32())), ValueError, "expected float64 Arrow array for durations"),
        (dict(ends=pa.array([2], pa.int64())), ValueError, "expected uint64 Arrow array for ends"),
        (dict(home_purpose_code=65536), OverflowError, None),
        (dict(home_purpose_code=-1), OverflowError, None),
        (dict(home_purpose_code=1.0), TypeError, "argument 'home_purpose_code'"),
        (dict(location_codes=[1, 2]), ValueError, "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        (dict(location_codes=pa.array([10, 20, 30], pa.uint32())), ValueError,
         "All input column vectors must have the same length"),
        (dict(durations=pa.array([1.0])), ValueError, "All input column vectors must have the same length"),
        (dict(end_timestamps=ts([1])), ValueError, "All input column vectors must have the same length"),
        (dict(ends=u64([2, 1])), ValueError, "range ends must be monotonically non-decreasing"),
        (dict(ends=u64([3])), ValueError, "range end must be within input array bounds"),
        (dict(ends=u64([3, 2])), ValueError, "range ends must be monotonically non-decreasing"),
        # A wrong type is reported before a length.
        (dict(location_codes=pa.array([10, 20, 30], pa.uint32()), ends=pa.array([2], pa.int64())), ValueError,
         "expected uint64 Arrow array for ends"),
    ],
)
def test_presorted_errors(change, error, message):
    with pytest.raises(error) as raised:
        _core.daily_motifs_presorted(**presorted_args(**change))
    if message is not None:
        assert str(raised.value) == message or str(raised.value).startswith(message)


def test_accepted_variants():
    tz = ts([at(0, 1), at(0, 9)]).cast(pa.timestamp("us", tz="Europe/Rome"))
    assert records(_core.daily_motifs_presorted(**presorted_args(start_timestamps=tz, home_purpose_code=65535))) == []
    assert records(_core.daily_motifs_presorted(**presorted_args(ends=u64([1])))) == [(0, 0, 1 << 36)]
    with pytest.raises(TypeError):
        args = presorted_args()
        del args["durations"]
        _core.daily_motifs_presorted(**args)


@pytest.mark.parametrize(
    "indices, ends, message",
    [
        (pa.array([0, None], pa.uint64()), u64([2]), "Arrow array for indices must not contain nulls"),
        (u64([0, 1]), u64([3]), "range end must be within index array bounds"),
        (u64([0, 1, 2]), u64([2]), "index must be within coordinate array bounds"),
        (u64([0, 1]), u64([2, 1]), "range ends must be monotonically non-decreasing"),
    ],
)
def test_indexed_errors(indices, ends, message):
    args = presorted_args(ends=ends)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        _core.daily_motifs_indexed(args["location_codes"], args["purpose_codes"], args["start_timestamps"],
                                   args["end_timestamps"], None, indices, ends, 0)


@pytest.mark.parametrize(
    "lookup, message",
    [
        ((pa.array([0], pa.int64()), pa.array([1], pa.uint32()), pa.array([1], pa.uint16())),
         "expected uint32 Arrow array for user_idx"),
        ((pa.array([0], pa.uint32()), pa.array([1], pa.uint64()), pa.array([1], pa.uint16())),
         "expected uint32 Arrow array for location_code"),
        ((pa.array([0], pa.uint32()), pa.array([1], pa.uint32()), pa.array([None], pa.uint16())),
         "Arrow array for purpose_code must not contain nulls"),
    ],
)
def test_joined_lookup_errors(lookup, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.daily_motifs_indexed_joined(pa.array([10], pa.uint32()), ts([0]), ts([0]), None, *lookup,
                                          u64([0]), u64([1]), 0, 1)


def test_joined_stay_columns_are_typed_before_the_lookup():
    with pytest.raises(ValueError, match="^expected uint64 Arrow array for ends$"):
        _core.daily_motifs_presorted_joined(pa.array([10], pa.uint32()), ts([0]), ts([0]), None,
                                            pa.array([0], pa.int64()), pa.array([1], pa.uint32()),
                                            pa.array([1], pa.uint16()), pa.array([1], pa.int64()), 0, 1)


MOTIF_THREAD_SCRIPT = """
import numpy as np, pyarrow as pa
from trekora import _core
rng = np.random.default_rng(8)
sizes = rng.integers(0, 40, 5000)
n = int(sizes.sum())
DAY = 86_400_000_000
loc = pa.array(rng.integers(0, 8, n).astype(np.uint32))
purpose = pa.array(rng.choice([0, 0, 1, 2], n).astype(np.uint16))
start = pa.array(np.sort(rng.integers(0, 20 * DAY, n)), pa.timestamp("us"))
ends = pa.array(np.cumsum(sizes).astype(np.uint64))
print([pa.array(x).to_pylist() for x in _core.daily_motifs_presorted(loc, purpose, start, start, None, ends, 0)])
print(_core.encode_motif_purposes(pa.chunked_array([[str(i % 5000) for i in range(300_000)], ["HOME", None]])))
"""


def test_same_results_with_one_and_four_threads(with_threads):
    assert with_threads(MOTIF_THREAD_SCRIPT, 1) == with_threads(MOTIF_THREAD_SCRIPT, 4)


# ------------------------------------------------------- purpose encoding --

def encode(chunks, kind=pa.string()):
    codes, home, count = _core.encode_motif_purposes(pa.chunked_array(chunks, type=kind))
    codes = pa.array(codes)
    assert codes.type == pa.uint16() and codes.null_count == 0
    assert type(home) is int and type(count) is int
    return codes.to_pylist(), home, count


@pytest.mark.parametrize("kind", [pa.string(), pa.large_string(), pa.string_view()])
@pytest.mark.parametrize(
    "chunks, expected",
    [
        ([["WORK", "HOME", None, "WORK"]], ([0, 1, 2, 0], 1, 3)),
        ([["home", "Home"]], ([0, 1], 65535, 2)),
        ([["SHOP", "WORK"], ["WORK", "HOME"]], ([0, 1, 1, 2], 2, 3)),
        ([], ([], 65535, 0)),
        ([[], []], ([], 65535, 0)),
        ([["", None, "", None]], ([0, 1, 0, 1], 65535, 2)),
        ([[None], ["a purpose longer than twelve bytes", "HOME", "a purpose longer than twelve bytes"]],
         ([0, 1, 2, 1], 2, 3)),
    ],
)
def test_purpose_encoding_examples(kind, chunks, expected):
    assert encode(chunks, kind) == expected


def test_purpose_encoding_of_large_chunks_follows_first_rows():
    rng = np.random.default_rng(6)
    words = [f"purpose-{i}" for i in range(3000)]
    picks = rng.integers(0, 3000, 250_000)
    values = [words[i] if i % 97 else None for i in picks]
    chunks = [values[:100_000], values[100_000:100_001], values[100_001:]]
    order = list(dict.fromkeys(values))
    code_of = {v: k for k, v in enumerate(order)}
    codes, home, count = encode(chunks)
    assert codes == [code_of[v] for v in values] and count == len(order) and home == 65535


@pytest.mark.parametrize(
    "distinct, with_null, ok",
    [(65534, False, True), (65533, True, True), (65535, False, False), (65534, True, False)],
)
def test_purpose_encoding_limit(distinct, with_null, ok):
    values = [str(i) for i in range(distinct)] + ([None] if with_null else [])
    stream = pa.chunked_array([values[: len(values) // 2], values[len(values) // 2:]])
    if ok:
        codes, home, count = _core.encode_motif_purposes(stream)
        assert count == len(values) and pa.array(codes).to_pylist()[-1] == len(values) - 1
    else:
        with pytest.raises(ValueError, match="^motif purpose encoding supports at most 65,534 distinct values$"):
            _core.encode_motif_purposes(stream)


def test_purpose_encoding_errors():
    with pytest.raises(ValueError, match="^expected string Arrow chunks for purposes, got Int64$"):
        _core.encode_motif_purposes(pa.chunked_array([[1, 2]], pa.int64()))
    with pytest.raises(ValueError, match="^Expected an object with dunder __arrow_c_stream__$"):
        _core.encode_motif_purposes(object())

    class ArrayOnly:
        def __arrow_c_array__(self, requested_schema=None):
            return pa.array(["HOME"]).__arrow_c_array__()

    with pytest.raises(ValueError, match="^Expected an object with dunder __arrow_c_stream__$"):
        _core.encode_motif_purposes(ArrayOnly())
    with pytest.raises(TypeError):
        _core.encode_motif_purposes()


def test_purpose_encoding_refuses_a_column_of_unique_identifiers():
    values = [f"id-{i}" for i in range(300_000)]
    with pytest.raises(ValueError, match="^motif purpose encoding supports at most 65,534 distinct values$"):
        _core.encode_motif_purposes(pa.chunked_array([values[:1000], values[1000:]], pa.large_string()))


@pytest.mark.parametrize("kind", [pa.string(), pa.large_string(), pa.string_view()])
def test_purpose_encoding_reads_sliced_chunks(kind):
    first = pa.array(["x", None, "HOME", "a long string beyond twelve", None, "y"], kind).slice(1, 4)
    second = pa.array(["a long string beyond twelve", "q"], kind).slice(1)
    assert encode([first, second], kind) == ([0, 1, 2, 0, 3], 1, 4)
