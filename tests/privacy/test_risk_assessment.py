"""privacy_assess_risk: hand-derived risks per attack, a plain-Python oracle on
random populations, the reported instances, the result's columns, every
refusal, and pool sizes."""

import math

import h3
import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.conftest import run_with_threads
from tests.privacy import oracle

MAX_U64 = 2**64 - 1
ATTACKS = ("location", "sequence", "time", "unique_location", "frequency", "probability", "proportion", "home_work")
COLUMNS = ("user_indices", "risks", "force_lats", "force_lngs", "row_indices", "force_user_indices", "instances",
           "elems", "probs")

# Five resolution-12 cells about 10 km apart, south to north: A has the
# lowest centre latitude, E the highest.
CELLS = [h3.latlng_to_cell(45.0 + 0.1 * i, 9.0, 12) for i in range(5)]
A, B, C, D, E = CELLS
CENTRES = {cell: h3.cell_to_latlng(cell) for cell in CELLS}


def u64(values):
    return pa.array(values, pa.uint64())


def population(users, time_keys=None):
    """Columns of users given as lists of cells (None: a null row)."""
    lat, lng, ends = [], [], []
    for visits in users:
        for cell in visits:
            lat.append(None if cell is None else CENTRES[cell][0])
            lng.append(None if cell is None else CENTRES[cell][1])
        ends.append(len(lat))
    columns = [pa.array(lat, pa.float64()), pa.array(lng, pa.float64()), u64(ends)]
    return columns


def assess(users, targets, attack, knowledge_length, **kwargs):
    lat, lng, ends = population(users)
    return core.privacy_assess_risk(lat, lng, ends, u64(targets), attack, knowledge_length, **kwargs)


def risks(result):
    return dict(zip(result.user_indices.to_pylist(), result.risks.to_pylist()))


def columns(result):
    return {name: getattr(result, name).to_pylist() for name in COLUMNS}


# ------------------------------------------------------------ hand-derived --

@pytest.mark.parametrize(
    "attack, users, knowledge_length, kwargs, expected",
    [
        # (A) is shared by all three users, (B) by u0 and u2; (A, B) by u0 and u2.
        ("location", [[A, B], [A, C], [A, B]], 1, {}, {0: 0.5, 1: 1.0, 2: 0.5}),
        ("location", [[A, B], [A, C], [A, B]], 2, {}, {0: 0.5, 1: 1.0, 2: 0.5}),
        # Twice at A needs two visits there: u1 has one, u2 two.
        ("location", [[A, A], [A, B], [B, A, A]], 2, {}, {0: 0.5, 1: 0.5, 2: 0.5}),
        ("location", [[A, A], [A, B], [B, A]], 2, {}, {0: 1.0, 1: 0.5, 2: 0.5}),
        # Order matters, gaps do not: B-then-A does not agree with (A, B), A-C-B does.
        ("sequence", [[A, B], [B, A], [A, C, B]], 2, {}, {0: 0.5, 1: 1.0, 2: 1.0}),
        # Without time keys every key is 0: the same as "location".
        ("time", [[A, B], [A, C], [A, B]], 1, {}, {0: 0.5, 1: 1.0, 2: 0.5}),
        # Locations alone: u2's extra visit at A makes no difference.
        ("unique_location", [[A, B], [B, A, A], [A, C]], 2, {}, {0: 0.5, 1: 0.5, 2: 1.0}),
        # Counts must be equal with no tolerance.
        ("frequency", [[A, A], [A, A], [A, A, A]], 1, {}, {0: 0.5, 1: 0.5, 2: 1.0}),
        # Tolerance 0.5: a candidate count of 4 accepts target counts 2 to 6.
        ("frequency", [[A] * 2, [A] * 4, [A] * 7], 1, {"tolerance": 0.5}, {0: 0.5, 1: 0.5, 2: 1.0}),
        # Visit shares: u0 and u1 both visit A and B half of the time.
        ("probability", [[A, B], [A, A, B, B], [A, B, B]], 2, {}, {0: 0.5, 1: 0.5, 2: 1.0}),
        # Proportions of the instance's largest count: 1:2 for u0 and u1.
        ("proportion", [[A, B, B], [A, A, B, B, B, B], [A, A, B, B]], 2, {}, {0: 0.5, 1: 0.5, 2: 1.0}),
        # The two most visited places: u0 (A:5, B:1, C:2) has (A, C), as u1
        # (A:3, C:2); u2 (B:2, A:1, C:1) has B and then A, whose centre lies
        # further south than C's.
        ("home_work", [[A] * 5 + [B, C, C], [A, A, A, C, C], [B, B, A, C]], 1, {}, {0: 0.5, 1: 0.5, 2: 1.0}),
        # A user with one location has a one-element instance, held by all three.
        ("home_work", [[A], [A, B], [A, A, C]], 1, {}, {0: 1 / 3, 1: 1.0, 2: 1.0}),
    ],
)
def test_risks_derived_by_hand(attack, users, knowledge_length, kwargs, expected):
    got = risks(assess(users, range(len(users)), attack, knowledge_length, **kwargs))
    assert got == pytest.approx(expected, rel=1e-15)


def test_time_keys_tell_visits_to_one_place_apart():
    lat, lng, ends = population([[A], [A]])
    for keys, expected in [([1, 1], {0: 0.5, 1: 0.5}), ([1, 2], {0: 1.0, 1: 1.0})]:
        result = core.privacy_assess_risk(lat, lng, ends, u64([0, 1]), "time", 1, time_keys=pa.array(keys, pa.uint32()))
        assert risks(result) == expected


def test_home_work_ignores_knowledge_length():
    users = [[A] * 5 + [B, C, C], [A, A, A, C, C], [B, B, A, C]]
    assert risks(assess(users, [0, 1, 2], "home_work", 1)) == risks(assess(users, [0, 1, 2], "home_work", 10**6))


@pytest.mark.parametrize("attack", ATTACKS)
def test_knowledge_beyond_the_profile_is_one_instance_of_all_of_it(attack):
    result = assess([[A, B, C], [A, B], [C]], [0], attack, 50, force_instances=True)
    assert result.instances.to_pylist() == [1] * len(result.elems)
    assert result.elems.to_pylist() == list(range(1, len(result.elems) + 1))


@pytest.mark.parametrize("attack", ATTACKS)
def test_a_single_user_is_always_re_identified(attack):
    assert risks(assess([[A, B, B, C]], [0], attack, 2)) == {0: 1.0}


def test_negative_tolerance_agrees_with_nothing():
    for attack in ("frequency", "probability", "proportion"):
        result = assess([[A, B], [A, B]], [0, 1], attack, 1, tolerance=-0.1)
        assert risks(result) == {}


def test_nan_tolerance_agrees_with_nothing():
    assert risks(assess([[A, B], [A, B]], [0, 1], "frequency", 1, tolerance=math.nan)) == {}


def test_targets_without_visits_or_out_of_range_are_skipped():
    # u1's rows are null or not finite; u3 does not exist; duplicates repeat.
    lat = pa.array([CENTRES[A][0], None, math.nan, CENTRES[B][0]])
    lng = pa.array([CENTRES[A][1], CENTRES[A][1], CENTRES[A][1], math.inf])
    result = core.privacy_assess_risk(lat, lng, u64([1, 3, 4]), u64([3, 1, 0, 2, 0, MAX_U64]), "location", 1)
    assert result.user_indices.to_pylist() == [0, 0]
    assert result.risks.to_pylist() == [1.0, 1.0]


def test_indices_order_the_visits_of_each_user():
    # Rows B, A of user 0 taken as A then B through `indices`.
    lat, lng, _ = population([[B, A, B, A]])
    ends = u64([2, 4])
    seq = core.privacy_assess_risk(lat, lng, ends, u64([0, 1]), "sequence", 2, indices=u64([1, 0, 3, 2]))
    assert risks(seq) == {0: 0.5, 1: 0.5}
    forced = core.privacy_assess_risk(lat, lng, ends, u64([0]), "sequence", 2, indices=u64([1, 0, 2, 3]),
                                      force_instances=True)
    assert forced.row_indices.to_pylist() == [1, 0]


# -------------------------------------------------------- forced instances --

def test_forced_instances_report_every_element_of_matched_instances():
    users = [[A, B], [A, C], [A, B]]
    result = assess(users, [0, 1], "location", 1, force_instances=True)
    got = columns(result)
    assert got["user_indices"] == [] and got["risks"] == []
    # u0: (A) by 3 users, (B) by 2; u1: (A) by 3, (C) by 1.
    assert got["row_indices"] == [0, 1, 2, 3]
    assert got["force_user_indices"] == [0, 0, 1, 1]
    assert got["instances"] == [1, 2, 1, 2]
    assert got["elems"] == [1, 1, 1, 1]
    assert got["probs"] == [1 / 3, 1 / 2, 1 / 3, 1.0]
    expected = [CENTRES[A], CENTRES[B], CENTRES[A], CENTRES[C]]
    assert got["force_lats"] == pytest.approx([c[0] for c in expected], abs=1e-12)
    assert got["force_lngs"] == pytest.approx([c[1] for c in expected], abs=1e-12)


def test_forced_probability_reports_the_targets_own_shares():
    # u0's list ascends by count: B (1 of 4), then A (3 of 4).
    result = assess([[A, A, A, B], [A, B]], [0], "probability", 2, force_instances=True)
    got = columns(result)
    assert got["probs"] == [0.25, 0.75]
    assert got["elems"] == [1, 2]
    assert got["row_indices"] == [MAX_U64, MAX_U64]


def test_forced_home_work_reports_home_then_work():
    # Counts A:5, B:1, C:2: the two most visited places, the most visited first.
    result = assess([[A] * 5 + [B, C, C], [C, A]], [0], "home_work", 1, force_instances=True)
    got = columns(result)
    assert got["elems"] == [1, 2] and got["instances"] == [1, 1]
    assert got["force_lats"] == pytest.approx([CENTRES[A][0], CENTRES[C][0]], abs=1e-12)
    assert got["probs"] == [0.5, 0.5]


@pytest.mark.parametrize("attack", ["unique_location", "frequency", "proportion", "home_work"])
def test_forced_location_weights_have_no_row(attack):
    result = assess([[A, A, B], [A, B]], [0, 1], attack, 1, force_instances=True)
    assert set(result.row_indices.to_pylist()) == {MAX_U64}
    assert result.row_indices.type == pa.uint64()


def test_forced_instances_of_two_elements_number_their_elements():
    result = assess([[A, B, C], [A, B]], [0], "location", 2, force_instances=True)
    got = columns(result)
    # (A, B) by both users, (A, C) and (B, C) by u0 alone.
    assert got["instances"] == [1, 1, 2, 2, 3, 3]
    assert got["elems"] == [1, 2, 1, 2, 1, 2]
    assert got["row_indices"] == [0, 1, 0, 2, 1, 2]
    assert got["probs"] == [0.5, 0.5, 1.0, 1.0, 1.0, 1.0]


# -------------------------------------------------------- result columns --

@pytest.mark.parametrize("force", [False, True])
def test_columns_are_typed_even_when_empty(force):
    result = assess([[A]], [5], "location", 1, force_instances=force)
    for name in COLUMNS:
        array = getattr(result, name)
        assert isinstance(array, pa.Array) and len(array) == 0
        assert array.type == (pa.float64() if name in ("risks", "force_lats", "force_lngs", "probs") else pa.uint64())


def test_columns_are_new_arrays_at_every_read():
    result = assess([[A, B], [A]], [0, 1], "location", 1)
    first, second = result.risks, result.risks
    assert first is not second and first.equals(second)
    with pytest.raises(AttributeError):
        result.risks = first


def test_the_largest_row_marker_reads_as_a_value():
    result = assess([[A]], [0], "frequency", 1, force_instances=True)
    assert result.row_indices.to_pylist() == [MAX_U64]
    assert result.row_indices.null_count == 0


# ------------------------------------------------------------- the oracle --

def random_case(rng, attack):
    n_users = int(rng.integers(1, 7))
    cells = CELLS[: int(rng.integers(2, 6))]
    lat, lng, keys = [], [], []
    ends = []
    for _ in range(n_users):
        for _ in range(int(rng.integers(0, 6))):
            kind = rng.random()
            cell = cells[int(rng.integers(len(cells)))]
            if kind < 0.07:
                lat.append(None), lng.append(CENTRES[cell][1])
            elif kind < 0.12:
                lat.append(math.nan), lng.append(CENTRES[cell][1])
            else:
                # Anywhere inside the cell: a few metres off its centre.
                lat.append(CENTRES[cell][0] + rng.uniform(-5e-5, 5e-5))
                lng.append(CENTRES[cell][1] + rng.uniform(-5e-5, 5e-5))
            keys.append(int(rng.integers(0, 3)))
        ends.append(len(lat))
    indices = None
    if rng.random() < 0.5:
        indices = [int(i) for i in rng.permutation(len(lat))]
    targets = [int(t) for t in rng.integers(0, n_users + 1, size=int(rng.integers(1, 5)))]
    kwargs = {
        "time_keys": keys if attack == "time" and rng.random() < 0.7 else None,
        "indices": indices,
        "tolerance": float(rng.choice([0.0, 0.0, 0.3, 0.5, 1.0, -0.2])),
        "force_instances": bool(rng.random() < 0.4),
    }
    return lat, lng, ends, targets, int(rng.integers(1, 4)), kwargs


def call_native(lat, lng, ends, targets, attack, knowledge_length, time_keys=None, indices=None, **kwargs):
    return core.privacy_assess_risk(
        pa.array(lat, pa.float64()), pa.array(lng, pa.float64()), u64(ends), u64(targets), attack, knowledge_length,
        time_keys=None if time_keys is None else pa.array(time_keys, pa.uint32()),
        indices=None if indices is None else u64(indices), **kwargs)


def assert_same_columns(got, expected):
    for name in COLUMNS:
        if name in ("force_lats", "force_lngs"):
            assert got[name] == pytest.approx(expected[name], abs=1e-12), name
        else:
            assert got[name] == expected[name], name


@pytest.mark.parametrize("attack", ATTACKS)
def test_agrees_with_the_python_rendering_on_random_populations(attack):
    rng = np.random.default_rng(sum(map(ord, attack)))
    for _ in range(60):
        lat, lng, ends, targets, k, kwargs = random_case(rng, attack)
        got = columns(call_native(lat, lng, ends, targets, attack, k, **kwargs))
        expected = oracle.assess(lat, lng, ends, targets, attack, k, **kwargs)
        assert_same_columns(got, expected)


@pytest.mark.parametrize("attack", ATTACKS)
@pytest.mark.parametrize("force_instances", [False, True])
def test_agrees_with_the_python_rendering_on_crowded_places(attack, force_instances):
    # 150 users on three places: every instance is shared by many users, and
    # the same instances recur from target to target.
    rng = np.random.default_rng(11)
    lat, lng, keys, ends = [], [], [], []
    for _ in range(150):
        for _ in range(int(rng.integers(1, 5))):
            cell = CELLS[int(rng.integers(3))]
            lat.append(CENTRES[cell][0])
            lng.append(CENTRES[cell][1])
            keys.append(int(rng.integers(2)))
        ends.append(len(lat))
    targets = [int(t) for t in rng.integers(0, 150, 40)]
    kwargs = {"time_keys": keys if attack == "time" else None, "tolerance": 0.5 if attack == "proportion" else 0.0,
              "force_instances": force_instances}
    for k in (1, 2, 3):
        got = columns(call_native(lat, lng, ends, targets, attack, k, **kwargs))
        assert_same_columns(got, oracle.assess(lat, lng, ends, targets, attack, k, **kwargs))


@pytest.mark.parametrize("attack", ATTACKS)
def test_external_location_ids_agree_with_the_python_rendering(attack):
    # Visit-list attacks accept any id; the others need cells.
    rng = np.random.default_rng(7)
    for _ in range(30):
        lat, lng, ends, targets, k, kwargs = random_case(rng, attack)
        kwargs["force_instances"] = False
        pool = [int(h3.str_to_int(c)) for c in CELLS] if attack not in oracle.VISIT_ATTACKS else [3, 17, 2**63]
        ids = [pool[int(i)] for i in rng.integers(len(pool), size=len(lat))]
        got = columns(call_native(lat, lng, ends, targets, attack, k, location_ids=u64(ids), **kwargs))
        expected = oracle.assess(lat, lng, ends, targets, attack, k, location_ids=ids, **kwargs)
        assert_same_columns(got, expected)


def test_resolution_chooses_the_cells():
    # Two points 300 m apart share a resolution-7 cell but not a resolution-12 one.
    lat = [45.0, 45.0027]
    lng = [9.0, 9.0]
    for resolution in (7, 12):
        got = columns(call_native(lat, lng, [1, 2], [0, 1], "location", 1, h3_resolution=resolution))
        assert_same_columns(got, oracle.assess(lat, lng, [1, 2], [0, 1], "location", 1, h3_resolution=resolution))


# --------------------------------------------------------------- refusals --

def base_arguments():
    lat, lng, ends = population([[A, B], [A]])
    return {"latitudes": lat, "longitudes": lng, "ends": ends, "target_user_indices": u64([0, 1]),
            "attack": "location", "knowledge_length": 1}


@pytest.mark.parametrize(
    "changes, error, message",
    [
        ({"knowledge_length": 0}, ValueError, "knowledge_length must be greater than zero"),
        ({"longitudes": pa.array([9.0, 9.0])}, ValueError, "latitudes and longitudes must have the same length"),
        ({"time_keys": pa.array([1, 2], pa.uint32())}, ValueError,
         "time_keys and coordinates must have the same length"),
        ({"location_ids": u64([1, 2])}, ValueError, "location_ids and coordinates must have the same length"),
        ({"ends": u64([2, 1])}, ValueError, "range ends must be monotonically non-decreasing"),
        ({"ends": u64([2, 4])}, ValueError, "range end must be within input bounds"),
        ({"indices": u64([0, 1]), "ends": u64([2, 3])}, ValueError, "range end must be within input bounds"),
        ({"indices": u64([0, 1, 3])}, ValueError, "index must be within coordinate array bounds"),
        ({"attack": "Location"}, ValueError, "unknown privacy attack kind"),
        ({"h3_resolution": 16}, ValueError, "h3_resolution must be between 0 and 15, got 16"),
        ({"force_instances": True, "location_ids": u64([1, 2, 3])}, ValueError,
         "force_instances is not supported with externally assigned location_ids"),
        ({"attack": "frequency", "location_ids": u64([1, 2, 3])}, ValueError,
         "privacy location ID must be a valid H3 cell"),
        ({"latitudes": pa.array([45.0, 45.0, 45.0], pa.float32())}, ValueError,
         "expected float64 Arrow array for latitudes"),
        ({"longitudes": pa.array([1, 2, 3], pa.int64())}, ValueError, "expected float64 Arrow array for longitudes"),
        ({"ends": pa.array([2, 3], pa.int64())}, ValueError, "expected uint64 Arrow index array"),
        ({"target_user_indices": u64([0, None])}, ValueError, "Arrow index arrays must not contain nulls"),
        ({"indices": pa.array([0, 1, 2], pa.uint32())}, ValueError, "expected uint64 Arrow index array"),
        ({"time_keys": pa.array([1, 2, 3], pa.int32())}, ValueError, "expected uint32 Arrow array for time_keys"),
        ({"time_keys": pa.array([1, None, 3], pa.uint32())}, ValueError,
         "Arrow array for time_keys must not contain nulls"),
        ({"location_ids": pa.array([1, 2, 3], pa.int64())}, ValueError,
         "expected uint64 Arrow array for location_ids"),
        ({"location_ids": u64([1, None, 3])}, ValueError, "Arrow array for location_ids must not contain nulls"),
        ({"knowledge_length": -1}, OverflowError, None),
        ({"h3_resolution": 256}, OverflowError, None),
        ({"h3_resolution": -1}, OverflowError, None),
        ({"attack": 3}, TypeError, "attack"),
        ({"tolerance": "wide"}, TypeError, "tolerance"),
        ({"force_instances": 1}, TypeError, "force_instances"),
    ],
)
def test_refusals(changes, error, message):
    arguments = base_arguments() | changes
    with pytest.raises(error) as raised:
        core.privacy_assess_risk(**arguments)
    if message is not None:
        assert message in str(raised.value)
    if error is ValueError:
        assert str(raised.value) == message


@pytest.mark.parametrize(
    "changes, message",
    [
        # The attack is parsed after the cells and before the core checks.
        ({"attack": "Location", "h3_resolution": 16}, "h3_resolution must be between 0 and 15, got 16"),
        ({"attack": "Location", "knowledge_length": 0}, "unknown privacy attack kind"),
        # Refused before anything is computed.
        ({"force_instances": True, "location_ids": u64([1]), "knowledge_length": 0, "h3_resolution": 99},
         "force_instances is not supported with externally assigned location_ids"),
        # The cells come before the core's length checks.
        ({"h3_resolution": 20, "longitudes": pa.array([9.0])}, "h3_resolution must be between 0 and 15, got 20"),
        ({"knowledge_length": 0, "longitudes": pa.array([9.0])}, "knowledge_length must be greater than zero"),
        ({"ends": u64([5]), "indices": u64([7])}, "range end must be within input bounds"),
        # time_keys is converted first, then indices, ends, the targets, the coordinates, location_ids.
        ({"time_keys": pa.array([1], pa.int8()), "ends": pa.array([1], pa.int8())},
         "expected uint32 Arrow array for time_keys"),
        ({"indices": pa.array([1], pa.int8()), "ends": pa.array([1], pa.int8())}, "expected uint64 Arrow index array"),
        ({"target_user_indices": pa.array([1], pa.int8()), "latitudes": pa.array([1], pa.int8())},
         "expected uint64 Arrow index array"),
        ({"latitudes": pa.array([1], pa.int8()), "location_ids": pa.array([1], pa.int8())},
         "expected float64 Arrow array for latitudes"),
    ],
)
def test_the_order_of_refusals(changes, message):
    with pytest.raises(ValueError) as raised:
        core.privacy_assess_risk(**(base_arguments() | changes))
    assert str(raised.value) == message


def test_resolution_is_not_checked_with_external_ids():
    arguments = base_arguments() | {"h3_resolution": 16, "location_ids": u64([1, 2, 1])}
    assert risks(core.privacy_assess_risk(**arguments)) == {0: 1.0, 1: 0.5}


def test_visit_list_attacks_accept_ids_that_are_not_cells():
    arguments = base_arguments() | {"location_ids": u64([0, MAX_U64 - 1, 0]), "attack": "sequence"}
    assert risks(core.privacy_assess_risk(**arguments)) == {0: 1.0, 1: 0.5}


def test_an_invalid_id_of_any_user_is_refused_for_location_weights():
    # Only user 0 is a target; user 1's id is not a cell.
    arguments = base_arguments() | {"target_user_indices": u64([0]), "attack": "unique_location",
                                    "location_ids": u64([h3.str_to_int(A), h3.str_to_int(B), 12345])}
    with pytest.raises(ValueError, match="privacy location ID must be a valid H3 cell"):
        core.privacy_assess_risk(**arguments)


@pytest.mark.parametrize("attack", ["location", "frequency"])
def test_too_many_instances_are_refused_before_matching(attack):
    # C(64, 32) instances; refused at once instead of running for ages.
    n = 64
    ids = u64([int(h3.str_to_int(h3.latlng_to_cell(45 + i * 0.01, 9.0, 9))) for i in range(n)])
    lat = pa.array(np.full(n, 45.0))
    with pytest.raises(ValueError, match=r"too many attack instances for target user 0: C\(64, 32\)"):
        core.privacy_assess_risk(lat, lat, u64([n]), u64([0]), attack, 32, location_ids=ids)
    # The same user at a knowledge length the bound allows: C(64, 3) instances.
    result = core.privacy_assess_risk(lat, lat, u64([n]), u64([0]), attack, 3, location_ids=ids)
    assert risks(result) == {0: 1.0}


# ----------------------------------------------------------- pool sizes --

POOL_SCRIPT = """
import numpy as np, pyarrow as pa, trekora._core as core
rng = np.random.default_rng(5)
n = 3000
lat = 45 + rng.integers(0, 12, n) * 0.01
lng = 9 + rng.integers(0, 12, n) * 0.01
ends = pa.array(np.sort(rng.integers(0, n, 149)).tolist() + [n], pa.uint64())
targets = pa.array(rng.integers(0, 160, 120), pa.uint64())
keys = pa.array(rng.integers(0, 4, n), pa.uint32())
for attack in {attacks!r}:
    for force in (False, True):
        r = core.privacy_assess_risk(pa.array(lat), pa.array(lng), ends, targets, attack, 2, time_keys=keys,
                                     tolerance=0.2, force_instances=force, h3_resolution=8)
        print(attack, force, [getattr(r, c).to_pylist() for c in {columns!r}])
"""


def test_pool_sizes_give_the_same_result():
    script = POOL_SCRIPT.format(attacks=ATTACKS, columns=COLUMNS)
    assert run_with_threads(script, 1) == run_with_threads(script, 8)
