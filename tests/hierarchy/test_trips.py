import math

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core

MISSING = np.iinfo(np.int64).min
SP, TL = 0, 1


def timeline(rows):
    """rows: (uid, kind, activity, staypoint_id, tripleg_id, started, finished)."""
    cols = list(zip(*rows)) if rows else [[]] * 7
    types = [pa.uint32(), pa.uint8(), pa.bool_(), pa.int64(), pa.int64(), pa.int64(), pa.int64()]
    return [pa.array(list(c), type=t) for c, t in zip(cols, types)]


def trips(rows):
    out = core.trips_from_timeline(*timeline(rows))
    assert [pa.array(c).type for c in out[:5] + out[6:]] == [pa.uint32()] + [pa.int64()] * 5
    assert out[5].dtype == np.uint64
    users, started, finished, origin, dest = (pa.array(c).to_pylist() for c in out[:5])
    offsets, ids = out[5].tolist(), pa.array(out[6]).to_pylist()
    return [(users[k], started[k], finished[k], origin[k], dest[k], ids[offsets[k]:offsets[k + 1]])
            for k in range(len(users))], offsets


def test_trips_worked_example():
    rows = [
        (0, TL, False, 0, 100, 5, 6),     # before the first activity: origin missing
        (0, SP, True, 10, 0, 0, 0),
        (0, TL, False, 0, 101, 20, 30),
        (0, SP, False, 11, 0, 0, 0),      # not an activity: does not split
        (0, TL, False, 0, 102, 10, 40),
        (0, SP, True, 12, 0, 0, 0),
        (0, SP, True, 13, 0, 0, 0),       # two activities in a row: no trip
        (0, TL, False, 0, 103, 50, 60),   # after the last activity: destination missing
        (0, 7, True, 99, 0, 0, 0),        # neither kind
        (1, TL, False, 0, 200, 1, 2),
    ]
    got, offsets = trips(rows)
    assert got == [
        (0, 5, 6, MISSING, 10, [100]),
        (0, 10, 40, 10, 12, [101, 102]),
        (0, 50, 60, 13, MISSING, [103]),
        (1, 1, 2, MISSING, MISSING, [200]),
    ]
    assert offsets == [0, 1, 3, 4, 5]


@pytest.mark.parametrize("rows", [[], [(0, SP, True, 1, 0, 0, 0), (0, SP, True, 2, 0, 0, 0)]])
def test_no_trips(rows):
    assert trips(rows) == ([], [0])


def test_a_user_in_two_separate_runs_is_refused():
    rows = [(0, TL, False, 0, 1, 0, 1), (1, TL, False, 0, 2, 0, 1), (0, TL, False, 0, 3, 0, 1)]
    with pytest.raises(ValueError, match="rows of each user must be adjacent"):
        trips(rows)


@pytest.mark.parametrize("index, bad, message", [
    (0, pa.array([0], pa.int64()), "expected uint32 Arrow array for uid_codes"),
    (1, pa.array([0], pa.uint32()), "expected uint8 Arrow array for kind_codes"),
    (1, pa.array([None], pa.uint8()), "Arrow array for kind_codes must not contain nulls"),
    (2, pa.array([1], pa.uint8()), "expected bool Arrow array for activity"),
    (5, pa.array([0], pa.int32()), "expected int64 Arrow array for started_at_us"),
    (6, pa.array([0, 1], pa.int64()), "trip timeline input arrays must have the same length"),
])
def test_trip_refusals(index, bad, message):
    columns = timeline([(0, TL, False, 0, 1, 0, 1)])
    columns[index] = bad
    with pytest.raises(ValueError) as raised:
        core.trips_from_timeline(*columns)
    assert str(raised.value) == message


def test_sliced_activity_bits_are_read_from_their_offset():
    rows = [(0, SP, True, 1, 0, 0, 0), (0, TL, False, 0, 5, 0, 1), (0, SP, True, 2, 0, 0, 0)]
    columns = timeline(rows)
    columns[2] = pa.array([False, False, False, True, False, True], pa.bool_()).slice(3)
    got, _ = trips(rows)
    out = core.trips_from_timeline(*columns)
    assert pa.array(out[3]).to_pylist() == [1] and pa.array(out[4]).to_pylist() == [2] == [got[0][4]]


# ---- tours ----

def tours_reference(rows):
    out, i, n = [], 0, len(rows)
    while i < n:
        e = i
        while e + 1 < n and rows[e + 1][0] == rows[i][0]:
            e += 1
        k = i
        while k <= e:
            o = rows[k][4]
            j = next((j for j in range(k, e + 1) if rows[j][5] == o), None) if o != MISSING else None
            if j is None:
                k += 1
                continue
            out.append((rows[k][0], rows[k][2], rows[j][3], o, [r[1] for r in rows[k:j + 1]]))
            k = j + 1
        i = e + 1
    return out


def tours(rows):
    cols = list(zip(*rows)) if rows else [[]] * 6
    types = [pa.uint32()] + [pa.int64()] * 5
    out = core.tours_from_trips(*(pa.array(list(c), type=t) for c, t in zip(cols, types)))
    users, started, finished, origin = (pa.array(c).to_pylist() for c in out[:4])
    offsets, ids = out[4].tolist(), pa.array(out[5]).to_pylist()
    assert offsets[0] == 0 and len(offsets) == len(users) + 1
    return [(users[k], started[k], finished[k], origin[k], ids[offsets[k]:offsets[k + 1]]) for k in range(len(users))]


A, B, C, D = 1, 2, 3, 4


@pytest.mark.parametrize("rows, expected", [
    ([], []),
    ([(0, 7, 10, 20, A, A)], [(0, 10, 20, A, [7])]),
    ([(0, 1, 0, 1, A, B), (0, 2, 2, 3, B, C), (0, 3, 4, 5, C, A)], [(0, 0, 5, A, [1, 2, 3])]),
    ([(0, 1, 0, 1, A, B), (0, 2, 2, 3, B, C), (0, 3, 4, 5, C, D)], []),
    ([(0, 1, 0, 1, MISSING, B), (0, 2, 2, 3, B, B)], [(0, 2, 3, B, [2])]),
    ([(0, 1, 0, 1, A, B), (1, 2, 2, 3, B, A)], []),
    # B->C->B lies inside the tour A..A and is never an opener.
    ([(0, 1, 0, 1, A, B), (0, 2, 2, 3, B, C), (0, 3, 4, 5, C, B), (0, 4, 6, 7, B, A)],
     [(0, 0, 7, A, [1, 2, 3, 4])]),
])
def test_tours(rows, expected):
    assert tours(rows) == expected


def test_tours_against_reference():
    rng = np.random.default_rng(4)
    rows = []
    for user in range(60):
        for k in range(rng.integers(0, 40)):
            o, d = rng.integers(0, 5, 2)
            rows.append((user, len(rows), k, k + 1, MISSING if o == 4 else int(o), int(d)))
    assert tours(rows) == tours_reference(rows)


def test_tour_length_mismatch():
    cols = [pa.array([0], pa.uint32())] + [pa.array([0], pa.int64())] * 4 + [pa.array([], pa.int64())]
    with pytest.raises(ValueError, match="^tour input arrays must have the same length$"):
        core.tours_from_trips(*cols)


# ---- tripleg lengths ----

def haversine_km(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    a = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lon2 - lon1) / 2) ** 2
    return 2 * math.asin(math.sqrt(a)) * 6371.0088


def lengths(uids, segments, stops, lats, lngs):
    out = core.tripleg_lengths_attributed(
        pa.array(uids, pa.uint32()), pa.array(segments, pa.int64()), pa.array(stops, pa.bool_()),
        pa.array(lats, pa.float64()), pa.array(lngs, pa.float64()))
    assert [pa.array(c).type for c in out] == [pa.uint32(), pa.int64(), pa.float64()]
    return list(zip(*(pa.array(c).to_pylist() for c in out)))


def test_steps_into_and_out_of_a_stop():
    lats = [0.0, 0.0, 0.0, 0.0, 0.0]
    lngs = [0.0, 1.0, 2.0, 3.0, 4.0]
    got = lengths([0] * 5, [5, 6, 6, 7, 7], [False, True, True, False, False], lats, lngs)
    step = haversine_km(0, 0, 0, 1)
    assert [(u, s) for u, s, _ in got] == [(0, 5), (0, 6), (0, 7)]
    for (_, _, km), steps in zip(got, [1, 1, 2]):
        assert km == pytest.approx(steps * step, rel=1e-12)


def test_users_and_signed_order():
    got = lengths([1, 1, 0, 0, 2], [3, 3, -4, -4, 9], [False] * 5, [0, 1, 0, 1, 0], [0, 0, 0, 0, 0])
    assert [(u, s) for u, s, _ in got] == [(0, -4), (1, 3)]
    assert lengths([0], [1], [False], [0.0], [0.0]) == []
    nan = lengths([0, 0], [1, 1], [False, False], [0.0, float("nan")], [0.0, 0.0])
    assert math.isnan(nan[0][2])


def test_tripleg_length_mismatch():
    with pytest.raises(ValueError, match="^tripleg length input arrays must have the same length$"):
        core.tripleg_lengths_attributed(
            pa.array([0], pa.uint32()), pa.array([0], pa.int64()), pa.array([False]),
            pa.array([0.0]), pa.array([0.0, 1.0]))
