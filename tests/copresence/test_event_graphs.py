"""Daily co-location event graphs against a brute-force rendering, the worked
cases, the messages and the bounds on hostile input."""
import re

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from trekora import _core

from .oracles import DAY, as_lists, event_graphs_oracle, windows_of

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
H = 3_600_000


def event_graphs(users, locations, starts, ends, min_contact):
    out = _core.recast_event_graphs(
        pa.array(users, pa.uint32()), pa.array(locations, pa.uint32()),
        pa.array(starts, pa.int64()), pa.array(ends, pa.int64()), min_contact,
    )
    assert isinstance(out, tuple) and len(out) == 4
    assert [pa.array(a).type for a in out] == [pa.int64(), pa.uint64(), pa.uint32(), pa.uint32()]
    starts_ms, offsets, edge_from, edge_to = as_lists(out)
    return starts_ms, windows_of(offsets, edge_from, edge_to)


def check_against_oracle(users, locations, starts, ends, min_contact):
    got = event_graphs(users, locations, starts, ends, min_contact)
    assert got == event_graphs_oracle(list(users), list(locations), list(starts), list(ends), min_contact)
    return got


# (stays as (user, location, start, end), min_contact, window starts, edges per window)
WORKED = [
    ("empty", [], 5, [], []),
    ("one user alone over two days", [(4, 1, 0, DAY + 5)], 1, [0, DAY], [[], []]),
    ("users at different locations", [(1, 1, 0, 100), (2, 2, 0, 100)], 1, [0], [[]]),
    ("overlap of exactly min_contact", [(7, 1, 0, 5000), (3, 1, 2000, 9000)], 3000, [0], [[(3, 7)]]),
    ("overlap one ms short", [(7, 1, 0, 5000), (3, 1, 2001, 9000)], 3000, [0], [[]]),
    ("one pair at two locations on one day", [(1, 1, 0, 10), (2, 1, 0, 10), (1, 2, 20, 30), (2, 2, 20, 30)], 5, [0], [[(1, 2)]]),
    ("one pair on three days", [(u, 9, d * DAY, d * DAY + 50) for d in (0, 1, 2) for u in (5, 6)], 10, [0, DAY, 2 * DAY], [[(5, 6)]] * 3),
    ("same user twice at one location", [(1, 1, 0, 100), (1, 1, 10, 90)], 5, [0], [[]]),
    ("stay across midnight, each side too short", [(1, 1, DAY - H, DAY + H), (2, 1, DAY - H, DAY + H)], 2 * H, [0, DAY], [[], []]),
    ("stay across midnight, both sides long enough", [(1, 1, DAY - 2 * H, DAY + 2 * H), (2, 1, DAY - 2 * H, DAY + 2 * H)], H, [0, DAY], [[(1, 2)], [(1, 2)]]),
    ("stay ending at midnight", [(1, 1, 0, DAY), (2, 1, 0, DAY)], 1, [0], [[(1, 2)]]),
    ("negative timestamps", [(1, 1, -1000, 1000), (2, 1, -1000, 1000)], 1000, [-DAY, 0], [[(1, 2)], [(1, 2)]]),
    ("empty days in between", [(1, 1, 0, 10), (2, 1, 0, 10), (3, 1, 3 * DAY, 3 * DAY + 10)], 1, [0, DAY, 2 * DAY, 3 * DAY], [[(1, 2)], [], [], []]),
    ("zero-length stay at midnight", [(1, 1, 0, 0)], 1, [], []),
    ("zero-length stay before a longer one", [(1, 1, -DAY, -DAY), (2, 1, 10, 20)], 1, [-DAY, 0], [[], []]),
    ("ends of the 64-bit range", [(1, 1, I64_MAX - 100, I64_MAX), (2, 1, I64_MAX - 60, I64_MAX)], 50, [(I64_MAX // DAY) * DAY], [[(1, 2)]]),
    # The first day begins below the 64-bit range: its window start is clamped.
    ("low end of the 64-bit range", [(1, 1, I64_MIN, I64_MIN + 100), (2, 1, I64_MIN + 40, I64_MIN + 100)], 50, [I64_MIN], [[(1, 2)]]),
    ("largest user codes", [(2**32 - 1, 2**32 - 1, 0, 10), (0, 2**32 - 1, 0, 10)], 10, [0], [[(0, 2**32 - 1)]]),
    ("three users, edges sorted", [(9, 1, 0, 10), (4, 1, 0, 10), (6, 1, 0, 10)], 1, [0], [[(4, 6), (4, 9), (6, 9)]]),
]


@pytest.mark.parametrize("stays, min_contact, window_starts, windows", [c[1:] for c in WORKED], ids=[c[0] for c in WORKED])
def test_worked_cases(stays, min_contact, window_starts, windows):
    users, locations, starts, ends = (list(col) for col in zip(*stays)) if stays else ([], [], [], [])
    assert event_graphs(users, locations, starts, ends, min_contact) == (window_starts, windows)
    if stays and I64_MIN + DAY < starts[0] < I64_MAX - DAY:
        assert event_graphs_oracle(users, locations, starts, ends, min_contact) == (window_starts, windows)


@pytest.mark.parametrize("seed", range(6))
def test_random_stays_against_brute_force(seed):
    rng = np.random.default_rng(seed)
    n = 300
    users = rng.integers(0, 12, n)
    locations = rng.integers(0, 4, n)
    # Times around a few days, some before the epoch, stays from zero length to more than a day.
    starts = rng.integers(-2 * DAY, 3 * DAY, n)
    lengths = rng.choice([0, 1, 10 * 60_000, H, 6 * H, DAY + H], n) + rng.integers(0, 2 * H, n) * rng.integers(0, 2, n)
    ends = starts + lengths
    min_contact = int(rng.choice([1, 15 * 60_000, H, 3 * H]))
    starts_ms, windows = check_against_oracle(users, locations, starts, ends, min_contact)
    assert sum(map(len, windows)) > 0


@pytest.mark.parametrize("seed", range(3))
def test_crowded_locations_against_brute_force(seed):
    # Hundreds of pieces per day and location: the heap sweep rather than
    # the pairwise comparison of small groups.
    rng = np.random.default_rng(100 + seed)
    n = 500
    users = rng.integers(0, 60, n)
    locations = rng.integers(0, 2, n)
    starts = rng.integers(0, 2 * DAY, n)
    ends = starts + rng.integers(0, 5 * H, n)
    starts_ms, windows = check_against_oracle(users, locations, starts, ends, int(rng.choice([60_000, H])))
    assert sum(map(len, windows)) > 100


def test_results_do_not_depend_on_the_pool_size(with_threads):
    code = """
import hashlib, numpy as np, pyarrow as pa
from trekora import _core
rng = np.random.default_rng(5)
n = 200_000
users = pa.array(rng.integers(0, 5000, n), pa.uint32())
locations = pa.array(rng.integers(0, 300, n), pa.uint32())
starts = rng.integers(0, 20 * 86_400_000, n)
ends = starts + rng.integers(0, 4 * 3_600_000, n)
out = _core.recast_event_graphs(users, locations, pa.array(starts), pa.array(ends), 600_000)
print(hashlib.sha256(b"".join(np.asarray(pa.array(a)).tobytes() for a in out)).hexdigest(), len(pa.array(out[2])))
"""
    one, eight = with_threads(code, 1), with_threads(code, 8)
    assert one == eight
    assert int(one.split()[1]) > 10_000


u32 = lambda v: pa.array(v, pa.uint32())  # noqa: E731
i64 = lambda v: pa.array(v, pa.int64())  # noqa: E731


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((u32([1]), u32([1]), i64([0]), i64([1]), 1.5), TypeError, "min_contact_ms"),
        ((u32([1]), u32([1]), i64([0]), i64([1]), 2**63), OverflowError, ""),
        ((object(), u32([1]), i64([0]), i64([1]), 1), TypeError, "users"),
        ((pa.array([1], pa.int32()), u32([1]), i64([0]), i64([1]), 1), ValueError, "expected uint32 Arrow array for users"),
        ((u32([1]), pa.array([1], pa.int64()), i64([0]), i64([1]), 1), ValueError, "expected uint32 Arrow array for locations"),
        ((u32([1]), u32([1]), u32([0]), i64([1]), 1), ValueError, "expected int64 Arrow array for starts_ms"),
        ((u32([1]), u32([1]), i64([0]), pa.array([1.0]), 1), ValueError, "expected int64 Arrow array for ends_ms"),
        ((u32([1]), u32([None]), i64([0]), i64([1]), 1), ValueError, "Arrow array for locations must not contain nulls"),
        ((u32([1, 2]), u32([1]), i64([0]), i64([1]), 0), ValueError, "users, locations, starts_ms and ends_ms must have the same length"),
        ((u32([1]), u32([1]), i64([0]), i64([1, 2]), 1), ValueError, "users, locations, starts_ms and ends_ms must have the same length"),
        ((u32([1]), u32([1]), i64([0]), i64([1]), 0), ValueError, "min_contact_ms must be positive"),
        ((u32([1]), u32([1]), i64([0]), i64([1]), -5), ValueError, "min_contact_ms must be positive"),
        ((u32([1, 2]), u32([1, 9]), i64([0, 5]), i64([1, 4]), 1), ValueError, "ends_ms must be >= starts_ms"),
    ],
)
def test_messages(args, error, message):
    with pytest.raises(error) as raised:
        _core.recast_event_graphs(*args)
    if error is ValueError:
        assert str(raised.value) == message
    else:
        assert message in str(raised.value)


def test_window_count_is_bounded_before_allocating():
    # One stray timestamp two centuries away: refused, not a window per day.
    far = 200 * 365 * DAY
    with pytest.raises(ValueError, match=r"^the stays span 73001 days; at most 65536 daily windows are supported$"):
        _core.recast_event_graphs(u32([1, 2, 3]), u32([1, 1, 1]), i64([0, 0, far]), i64([10, 10, far + 1]), 1)
    # The whole 64-bit range: refused at once.
    with pytest.raises(ValueError, match="at most 65536 daily windows"):
        _core.recast_event_graphs(u32([1, 2]), u32([1, 1]), i64([I64_MIN, 0]), i64([0, I64_MAX]), 1)
    # The bound itself is accepted.
    starts_ms, windows = event_graphs([1], [1], [0], [65536 * DAY], DAY)
    assert len(starts_ms) == 65536 and not any(windows)


def test_pieces_beyond_memory_are_a_memory_error():
    # 100000 stays over 65536 days would be 6.5e9 pieces: refused before the cut.
    n = 100_000
    with pytest.raises(MemoryError, match=r"^cannot allocate \d+ bytes for stay pieces$"):
        _core.recast_event_graphs(u32(np.arange(n)), u32(np.zeros(n)), i64(np.zeros(n, np.int64)),
                                  i64(np.full(n, 65536 * DAY)), 1)


CROWD_CODE = """
k, places, step, length = {k}, {places}, {step}, {length}
users = pa.array(np.arange(k, dtype=np.uint32))
locations = pa.array(np.arange(k, dtype=np.uint32) % places)
starts = pa.array(np.arange(k, dtype=np.int64) * step)
ends = pa.array(np.arange(k, dtype=np.int64) * step + length)
limit_address_space(512 << 20)
print(outcome(lambda: core.recast_event_graphs(users, locations, starts, ends, 1)))
print(outcome(lambda: core.recast_classify(k, users, locations, starts, ends, 1, 0.05, 2, 1)))
print(outcome(lambda: core.recast_validate(k, users, locations, starts, ends, 1, 0.05, 2, 1)))
"""


def crowd_pairs(k, places):
    return sum(n * (n - 1) // 2 for n in (len(range(p, k, places)) for p in range(places)))


# k users on one day spread round-robin over `places`, user i staying `length`
# ms from i x `step`; 512 MiB of address space is left for the call.
@pytest.mark.parametrize(
    "k, places, step, length, refused",
    [
        # Everyone together for an hour: 2 x 10^8 pairs.
        (20_000, 1, 0, H, True),
        # Four places of 8,000 users: each place's pairs would fit, the window's do not.
        (32_000, 4, 0, H, True),
        # As many users one after another: no pair, nothing to refuse.
        (20_000, 1, 1000, 1000, False),
    ],
)
def test_a_window_too_crowded_to_hold_is_refused_naming_its_pairs(k, places, step, length, refused):
    got = run_with_address_space_limit(CROWD_CODE.format(k=k, places=places, step=step, length=length), timeout=60)
    lines = got.splitlines()
    assert len(lines) == 3, got
    if refused:
        pairs = crowd_pairs(k, places)
        message = rf"MemoryError: cannot allocate \d+ bytes for {pairs} contact pairs of one daily window"
        assert all(re.fullmatch(message, line) for line in lines), got
    else:
        assert lines == ["done"] * 3


def test_numpy_columns_are_imported_through_the_buffer_protocol():
    out = as_lists(_core.recast_event_graphs(np.array([3, 7], np.uint32), np.array([1, 1], np.uint32),
                                             np.array([0, 0]), np.array([10, 10]), 5))
    assert out == [[0], [0, 1], [3], [7]]
    with pytest.raises(ValueError, match="^expected uint32 Arrow array for users$"):
        _core.recast_event_graphs(np.array([3, 7], np.int64), u32([1, 1]), i64([0, 0]), i64([10, 10]), 5)


def test_columns_with_an_offset_are_read_from_their_first_element():
    users = pa.array([99, 1, 2], pa.uint32()).slice(1)
    locations = pa.array([5, 1, 1], pa.uint32()).slice(1)
    starts = pa.array([-10 * DAY, 0, 0], pa.int64()).slice(1)
    ends = pa.array([0, 10, 10], pa.int64()).slice(1)
    out = as_lists(_core.recast_event_graphs(users, locations, starts, ends, 1))
    assert out == [[0], [0, 1], [1], [2]]
