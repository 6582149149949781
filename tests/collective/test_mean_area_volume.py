import datetime as dt
from collections import defaultdict

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core

SLOT = 600_000_000
US = 1_000_000


def us(year, month, day, hour=0, minute=0, second=0):
    t = dt.datetime(year, month, day, hour, minute, second, tzinfo=dt.timezone.utc)
    return int(t.timestamp()) * US


def call(areas, users, starts, ends, tz=None):
    ts = pa.timestamp("us", tz=tz)
    out = core.mean_area_volume_arrow(pa.array(areas, pa.uint32()), pa.array(users, pa.uint32()),
                                      pa.array(starts, ts), pa.array(ends, ts))
    assert [pa.array(c).type for c in out] == [pa.uint32(), pa.uint32(), pa.float64()]
    return list(zip(*(pa.array(c).to_pylist() for c in out)))


def reference(areas, users, starts, ends):
    """The density formula, slot by slot, with Python's own calendar."""
    present = defaultdict(set)  # (area, date, minute) -> users
    for a, u, s, e in zip(areas, users, starts, ends):
        if None in (a, u, s, e):
            continue
        slot = (s // SLOT) * SLOT
        while slot <= (e // SLOT) * SLOT:
            when = dt.datetime(1970, 1, 1) + dt.timedelta(microseconds=slot)
            present[(a, when.date(), when.hour * 60 + when.minute)].add(u)
            slot += SLOT
    days = defaultdict(set)
    for a, day, _ in present:
        days[(a, day.weekday())].add(day)
    value = defaultdict(float)
    for (a, day, minute), who in present.items():
        value[(a, minute)] += len(who) / len(days[(a, day.weekday())])
    return sorted((a, m, v / 7) for (a, m), v in value.items() if v > 0)


MONDAY = (2024, 1, 1)


@pytest.mark.parametrize("stays, expected", [
    ([(3, 1, us(*MONDAY, 10, 5), us(*MONDAY, 10, 8))], [(3, 600, 1 / 7)]),
    ([(3, 1, us(*MONDAY, 10, 5), us(*MONDAY, 10, 15))], [(3, 600, 1 / 7), (3, 610, 1 / 7)]),
    ([(3, 1, us(*MONDAY, 10, 5), us(*MONDAY, 10, 20))], [(3, 600, 1 / 7), (3, 610, 1 / 7), (3, 620, 1 / 7)]),
    ([(3, 1, us(*MONDAY, 10, 8), us(*MONDAY, 10, 5))], [(3, 600, 1 / 7)]),
    ([(3, 1, us(*MONDAY, 10, 15), us(*MONDAY, 10, 5))], []),
    # The same user twice in one slot counts once; another user counts again.
    ([(3, 1, us(*MONDAY, 10, 0), us(*MONDAY, 10, 5)), (3, 1, us(*MONDAY, 10, 1), us(*MONDAY, 10, 2)),
      (3, 2, us(*MONDAY, 10, 3), us(*MONDAY, 10, 4))], [(3, 600, 2 / 7)]),
    # Two Mondays at 10:00 and a third Monday at 15:00 only.
    ([(3, 1, us(2024, 1, 1, 10), us(2024, 1, 1, 10)), (3, 1, us(2024, 1, 8, 10), us(2024, 1, 8, 10)),
      (3, 1, us(2024, 1, 15, 15), us(2024, 1, 15, 15))], [(3, 600, 2 / 3 / 7), (3, 900, 1 / 3 / 7)]),
    ([], []),
])
def test_worked_examples(stays, expected):
    got = call(*map(list, zip(*stays))) if stays else call([], [], [], [])
    assert [(a, m) for a, m, _ in got] == [(a, m) for a, m, _ in expected]
    assert [v for *_, v in got] == pytest.approx([v for *_, v in expected], rel=1e-15)


def test_against_reference_with_nulls_and_times_before_1970():
    rng = np.random.default_rng(6)
    n = 400
    starts = rng.integers(-3 * 365 * 86400 * US, 365 * 86400 * US, n)
    ends = starts + rng.integers(-SLOT, 20 * SLOT, n)
    areas = rng.integers(0, 5, n).tolist()
    users = rng.integers(0, 30, n).tolist()
    starts, ends = starts.tolist(), ends.tolist()
    for column in (areas, users, starts, ends):
        for i in rng.choice(n, 10, replace=False):
            column[i] = None
    got = call(areas, users, starts, ends, tz="Europe/Rome")
    want = reference(areas, users, starts, ends)
    assert [(a, m) for a, m, _ in got] == [(a, m) for a, m, _ in want]
    assert [v for *_, v in got] == pytest.approx([v for *_, v in want], rel=1e-12)


def test_weekday_and_minute_before_the_epoch():
    # 1969-12-31 23:55 UTC was a Wednesday; 1970-01-01 00:00 a Thursday.
    got = call([1, 2], [1, 1], [-5 * 60 * US, 0], [-5 * 60 * US, 0])
    assert [(a, m) for a, m, _ in got] == [(1, 1430), (2, 0)]


def test_calendar_limits():
    low = us(1, 1, 1) - 262144 * 365 * 86400 * US  # about year -262143 and beyond
    with pytest.raises(ValueError, match="^timestamp is outside the supported date range$"):
        call([1], [1], [np.iinfo(np.int64).min + 1], [np.iinfo(np.int64).min + 1])
    with pytest.raises(ValueError, match="^timestamp is outside the supported date range$"):
        call([1], [1], [np.iinfo(np.int64).max - 1], [np.iinfo(np.int64).max - 1])
    assert low < 0


def test_a_stay_of_centuries_is_a_memory_error():
    with pytest.raises(MemoryError, match="slot records"):
        call([1], [1], [0], [250_000 * 365 * 86400 * US])


@pytest.mark.parametrize("index, bad, message", [
    (0, pa.array([1], pa.int64()), "expected uint32 Arrow array for area_codes"),
    (1, pa.array([1], pa.uint64()), "expected uint32 Arrow array for user_codes"),
    (2, pa.array([1], pa.timestamp("ms")), "expected timestamp[us] Arrow array for starts_us"),
    (3, pa.array([1], pa.int64()), "expected timestamp[us] Arrow array for ends_us"),
    (3, pa.array([1, None], pa.timestamp("us")), "area, user, start, and end arrays must have the same length"),
])
def test_refusals(index, bad, message):
    columns = [pa.array([1], pa.uint32()), pa.array([1], pa.uint32()), pa.array([0], pa.timestamp("us")),
               pa.array([0], pa.timestamp("us"))]
    columns[index] = bad
    with pytest.raises(ValueError) as raised:
        core.mean_area_volume_arrow(*columns)
    assert str(raised.value) == message
