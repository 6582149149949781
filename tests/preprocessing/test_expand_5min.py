import re

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.conftest import run_with_address_space_limit

SLOT = 300_000
HOUR = 3_600_000
MISSING = np.iinfo(np.int64).min


def i64(values):
    return pa.array(values, type=pa.int64())


def u64(values):
    return pa.array(values, type=pa.uint64())


def u32(values):
    return pa.array(values, type=pa.uint32())


def expand_reference(starts, ends, sorted_indices, user_ends):
    """Straightforward rendering: each user's slots in row order, each slot time once."""
    users, times, rows = [], [], []
    start = 0
    for user, end in enumerate(user_ends):
        seen = set()
        for row in sorted_indices[start:end]:
            s, e = starts[row], ends[row]
            if s == MISSING or e == MISSING:
                continue
            t = -(-s // SLOT) * SLOT
            while t <= (e // SLOT) * SLOT:
                if t not in seen:
                    seen.add(t)
                    users.append(user)
                    times.append(t)
                    rows.append(row)
                t += SLOT
        start = end
    return users, times, rows


def impute_reference(starts, ends, locations, sorted_indices, user_ends):
    def klass(t):
        h = (t // HOUR) % 24
        return 1 if 2 <= h <= 5 else 2 if h == 10 else 3 if 14 <= h <= 16 else 0

    out = []
    _, times, rows = expand_reference(starts, ends, sorted_indices, user_ends)
    users, _, _ = expand_reference(starts, ends, sorted_indices, user_ends)
    for user in range(len(user_ends)):
        slots = sorted((t, locations[r]) for u, t, r in zip(users, times, rows) if u == user)
        if not slots:
            continue
        counts = {1: {}, 2: {}, 3: {}}
        for t, loc in slots:
            c = klass(t)
            if c:
                seen_before = sum(counts[c].get(k, (0, 0))[0] for k in counts[c])
                n, first = counts[c].get(loc, (0, seen_before))
                counts[c][loc] = (n + 1, first)
        anchors = {c: min(tab, key=lambda k: (-tab[k][0], tab[k][1])) for c, tab in counts.items() if tab}
        observed = dict(slots)
        emitted, run = set(), None
        for t in range(slots[0][0], slots[-1][0] + 1, SLOT):
            if t in observed:
                loc = observed[t]
            elif klass(t) in anchors:
                loc = anchors[klass(t)]
            else:
                continue
            seen = loc in emitted
            emitted.add(loc)
            if run and run[1] == loc and run[3] == seen:
                run[2] += 1
            else:
                if run:
                    out.append((user, run[0], run[1], run[2]))
                run = [t, loc, 1, seen]
        out.append((user, run[0], run[1], run[2]))
    return out


def expand(starts, ends, sorted_indices, user_ends):
    users, times, rows = core.expand_5min_trajectory_batch_indexed(
        i64(starts), i64(ends), u64(sorted_indices), u64(user_ends))
    assert users.dtype == np.uint64 and rows.dtype == np.uint64
    assert pa.array(times).type == pa.int64()
    return users.tolist(), pa.array(times).to_pylist(), rows.tolist()


M = 60_000


@pytest.mark.parametrize("start, end, slots", [
    (2 * M, 13 * M, [5 * M, 10 * M]),
    (5 * M, 5 * M, [5 * M]),
    (6 * M, 9 * M, []),
    (-1, 0, [0]),
    (-7 * M, -1, [-5 * M]),
    (10 * M, 5 * M, []),
    (MISSING, 5 * M, []),
    (np.iinfo(np.int64).max - 10, np.iinfo(np.int64).max, []),
])
def test_slots_of_one_interval(start, end, slots):
    assert expand([start], [end], [0], [1])[1] == slots


def test_first_row_in_index_order_takes_a_shared_slot():
    # Row 1 comes first in the user's order, so it owns the shared slot 10.
    users, times, rows = expand([0, 10 * M], [10 * M, 15 * M], [1, 0], [2])
    assert times == [10 * M, 15 * M, 0, 5 * M]
    assert rows == [1, 1, 0, 0]
    assert users == [0, 0, 0, 0]


def test_expansion_against_reference():
    rng = np.random.default_rng(5)
    n = 300
    starts = rng.integers(-10**9, 10**9, n)
    ends = starts + rng.integers(-10**6, 5 * 10**7, n)
    starts[::17] = MISSING
    order = rng.permutation(n)
    user_ends = [0, 40, 40, 200, 300]
    assert expand(starts.tolist(), ends.tolist(), order.tolist(), user_ends) == expand_reference(
        starts.tolist(), ends.tolist(), order.tolist(), user_ends)


def test_a_row_spanning_centuries_is_refused_before_any_work():
    year = 365 * 24 * HOUR
    with pytest.raises(MemoryError, match="more than can be allocated"):
        expand([0], [10**6 * year], [0], [1])
    with pytest.raises(MemoryError, match="more than can be allocated"):
        core.expand_5min_trajectory_with_imputation_batch_indexed(
            i64([0]), i64([10**6 * year]), u32([1]), u64([0]), u64([1]))


def imputed(starts, ends, locations, sorted_indices, user_ends):
    result = core.expand_5min_trajectory_with_imputation_batch_indexed(
        i64(starts), i64(ends), u32(locations), u64(sorted_indices), u64(user_ends))
    assert result[0].dtype == np.uint64
    assert [pa.array(c).type for c in result[1:]] == [pa.int64(), pa.uint32(), pa.uint32()]
    return list(zip(result[0].tolist(), *(pa.array(c).to_pylist() for c in result[1:])))


def test_runs_mark_the_first_emission_of_a_location():
    # Locations 5, 5, 5, 8, 8, 5 on six consecutive observed slots.
    starts = [k * SLOT for k in range(6)]
    got = imputed(starts, starts, [5, 5, 5, 8, 8, 5], list(range(6)), [6])
    assert [(loc, length) for _, _, loc, length in got] == [(5, 1), (5, 2), (8, 1), (8, 1), (5, 1)]


def test_gap_is_filled_with_the_hour_anchor_or_skipped():
    day = 24 * HOUR
    # Night observations at 03:00 on day 0 (location 7) and day 1 (location 9,
    # then 7 twice): class 1 anchor is 7. A gap slot at 03:05 on day 1 takes 7.
    starts = [3 * HOUR, day + 3 * HOUR, day + 3 * HOUR + 2 * SLOT]
    ends = [3 * HOUR, day + 3 * HOUR, day + 3 * HOUR + 2 * SLOT]
    got = imputed(starts, ends, [7, 9, 7], [0, 1, 2], [3])
    assert got == [tuple(r) for r in impute_reference(starts, ends, [7, 9, 7], [0, 1, 2], [3])]
    # Only hours 2-5 have an anchor: day 0 03:00-05:55 (36 slots) and day 1
    # 02:00-03:10 (15 slots) are emitted; the hours between are skipped.
    assert sum(length for *_, length in got) == 36 + 15


def test_tie_goes_to_the_location_first_seen_in_its_class():
    starts = [15 * HOUR + k * SLOT for k in range(4)] + [15 * HOUR + 10 * SLOT]
    got = imputed(starts, starts, [7, 9, 9, 7, 3], [0, 1, 2, 3, 4], [5])
    # 7 and 9 are both seen twice at hour 15; 7 came first, so the six gap
    # slots take 7 and lengthen the run of the observed 7 before them.
    assert [(loc, length) for _, _, loc, length in got] == [(7, 1), (9, 1), (9, 1), (7, 7), (3, 1)]


def test_imputation_against_reference():
    rng = np.random.default_rng(11)
    n = 120
    starts = rng.integers(0, 5 * 24 * HOUR, n)
    ends = starts + rng.integers(0, 3 * HOUR, n)
    locations = rng.integers(0, 4, n)
    order = rng.permutation(n)
    user_ends = [30, 30, 90, 120]
    args = (starts.tolist(), ends.tolist(), locations.tolist(), order.tolist(), user_ends)
    assert imputed(*args) == [tuple(r) for r in impute_reference(*args)]


@pytest.mark.parametrize("call, message", [
    (lambda: core.expand_5min_trajectory_batch_indexed(i64([1]), i64([1, 2]), u64([0]), u64([1])),
     "start_timestamps_ms and end_timestamps_ms must have the same length"),
    (lambda: core.expand_5min_trajectory_batch_indexed(i64([None]), i64([1]), u64([0]), u64([1])),
     "Arrow array for start_timestamps_ms must not contain nulls"),
    (lambda: core.expand_5min_trajectory_batch_indexed(i64([1]), u64([1]), u64([0]), u64([1])),
     "expected int64 Arrow array for end_timestamps_ms"),
    (lambda: core.expand_5min_trajectory_batch_indexed(i64([1]), i64([1]), u64([1]), u64([1])),
     "index must be within coordinate array bounds"),
    (lambda: core.expand_5min_trajectory_batch_indexed(i64([1]), i64([1]), u64([0]), u64([2])),
     "range end must be within index array bounds"),
    (lambda: core.expand_5min_trajectory_with_imputation_batch_indexed(
        i64([1]), i64([1]), u32([1, 2]), u64([0]), u64([1])),
     "location_codes must have the same length as start_timestamps_ms"),
    (lambda: core.expand_5min_trajectory_with_imputation_batch_indexed(
        i64([1]), i64([1]), u64([1]), u64([0]), u64([1])),
     "expected uint32 Arrow array for location_codes"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


def test_same_result_at_every_pool_size(with_threads):
    code = (
        "import numpy as np, pyarrow as pa, trekora._core as core\n"
        "rng = np.random.default_rng(3); n = 20000\n"
        "s = rng.integers(0, 10**10, n); e = s + rng.integers(0, 10**7, n)\n"
        "ends = np.sort(rng.integers(0, n, 500)); ends[-1] = n\n"
        "r = core.expand_5min_trajectory_batch_indexed(pa.array(s), pa.array(e), pa.array(rng.permutation(n).astype('u8')), pa.array(ends.astype('u8')))\n"
        "import hashlib; print(hashlib.sha256(r[0].tobytes() + pa.array(r[1]).to_numpy().tobytes() + r[2].tobytes()).hexdigest())\n"
    )
    assert with_threads(code, 1) == with_threads(code, 4)


# A thread rewrites one end time of a zero-copy column to 2^62 and back while
# the expansion runs. Whatever the call saw, it stays within what it checked:
# either the timeline of the unchanged column or the refusal of the huge one,
# never a runaway expansion (which the address-space limit would end with
# another MemoryError). Each call has about even odds to see the value change
# between two reads, so a few dozen calls find it.
RACE_SCRIPT = """
import threading
n = 200_000
starts = np.arange(n, dtype=np.int64) * 600_000
ends = starts + 300_000
locations = pa.array(np.arange(n, dtype=np.uint32) % 7)
S, E = pa.array(starts), pa.array(ends)
assert E.buffers()[1].address == ends.ctypes.data  # the call reads `ends` itself
order = pa.array(np.arange(n, dtype=np.uint64))
user_ends = pa.array(np.arange(100, n + 1, 100, dtype=np.uint64))
calls = {
    "expand": lambda: core.expand_5min_trajectory_batch_indexed(S, E, order, user_ends),
    "impute": lambda: core.expand_5min_trajectory_with_imputation_batch_indexed(S, E, locations, order, user_ends),
}
call = calls[WHICH]
unchanged = call()
stop = False
def rewrite():
    while not stop:
        ends[-1] = 2**62
        ends[-1] = 300_000 + starts[-1]
writer = threading.Thread(target=rewrite)
writer.start()
limit_address_space(2 * 2**30)
seen = set()
for _ in range(40):
    try:
        got = call()
    except MemoryError as error:
        seen.add("refused: " + str(error))
    else:
        same = all(np.array_equal(np.asarray(pa.array(a)), np.asarray(pa.array(b))) for a, b in zip(got, unchanged))
        seen.add("unchanged" if same else "changed")
stop = True
writer.join()
print("\\n".join(sorted(seen)))
"""


@pytest.mark.parametrize("which, refusal", [
    ("expand", r"^refused: 5-minute expansion needs up to \d+ slots, more than can be allocated$"),
    ("impute", r"^refused: 5-minute imputation needs up to \d+ slots and \d+ runs, more than can be allocated$"),
])
def test_an_end_time_rewritten_during_the_call_stays_within_the_budget(which, refusal):
    got = run_with_address_space_limit(f"WHICH = {which!r}\n" + RACE_SCRIPT)
    for outcome in got.strip().split("\n"):
        assert outcome == "unchanged" or re.match(refusal, outcome), got
