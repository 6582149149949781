"""Gravity flows: the dense matrix, its sparse Arrow triplets and the single
row of one origin, against a direct numpy rendering of the model; the
normalisations, the variant names, the errors and the edge cases."""

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core as core

MATRIX_RADIUS_KM = 6371.01
ROW_RADIUS_KM = 6371.0088


def haversine_matrix_km(lat, lng, radius_km):
    phi, lam = np.radians(lat), np.radians(lng)
    h = (np.sin((phi[:, None] - phi[None, :]) / 2) ** 2
         + np.cos(phi)[:, None] * np.cos(phi)[None, :] * np.sin((lam[:, None] - lam[None, :]) / 2) ** 2)
    return 2 * np.arcsin(np.sqrt(np.clip(h, 0, 1))) * radius_km


def raw_values(lat, lng, rel, deterrence_type, deterrence_arg, origin_exp, destination_exp, radius_km):
    d = haversine_matrix_km(lat, lng, radius_km)
    with np.errstate(all="ignore"):
        f = np.exp(-d * deterrence_arg) if deterrence_type == "exponential" else d**deterrence_arg
        v = f * rel[None, :] ** destination_exp * rel[:, None] ** origin_exp
    v[~np.isfinite(v)] = 0.0
    np.fill_diagonal(v, 0.0)
    return v


def gravity_oracle(lat, lng, rel, tot, deterrence_type, deterrence_arg, origin_exp, destination_exp, gravity_type,
                   out_format):
    v = raw_values(lat, lng, rel, deterrence_type, deterrence_arg, origin_exp, destination_exp, MATRIX_RADIUS_KM)
    if gravity_type == "globally constrained":
        total = v.sum()
        if total != 0:
            v = v / total
        if out_format == "flows":
            v = v * tot.sum()
        return v
    s = v.sum(axis=1, keepdims=True)
    with np.errstate(all="ignore"):
        v = np.where(s == 0, 0.0, v / s)
    return v * tot[:, None] if out_format == "flows" else v


def random_locations(n, seed=0):
    rng = np.random.default_rng(seed)
    return (rng.uniform(44.0, 46.0, n), rng.uniform(7.0, 10.0, n), rng.uniform(0.5, 50.0, n),
            rng.uniform(10.0, 1000.0, n))


def arrow_triplets(result):
    origins, destinations, values = result
    assert [pa.array(c).type for c in result] == [pa.uint64(), pa.uint64(), pa.float64()]
    return (pa.array(origins).to_numpy(), pa.array(destinations).to_numpy(), pa.array(values).to_numpy())


def both_forms(lat, lng, rel, tot, *settings):
    dense = core.model_gravity_matrix_numpy(lat, lng, rel, tot, *settings)
    sparse = core.model_gravity_flows_arrow(pa.array(lat), pa.array(lng), pa.array(rel), pa.array(tot), *settings)
    return dense, arrow_triplets(sparse)


DETERRENCES = {"power law": ("power_law", -2.0), "exponential": ("exponential", 0.05)}
GRAVITY_TYPES = ["globally constrained", "singly constrained"]
OUT_FORMATS = ["flows", "probabilities"]


@pytest.mark.parametrize("out_format", OUT_FORMATS)
@pytest.mark.parametrize("gravity_type", GRAVITY_TYPES)
@pytest.mark.parametrize("deterrence", DETERRENCES.values(), ids=DETERRENCES.keys())
def test_matrix_and_triplets_match_a_numpy_rendering(deterrence, gravity_type, out_format):
    lat, lng, rel, tot = random_locations(60)
    settings = (*deterrence, 1.0, 0.7, gravity_type, out_format)
    dense, (origins, destinations, values) = both_forms(lat, lng, rel, tot, *settings)
    expected = gravity_oracle(lat, lng, rel, tot, *settings)
    assert dense.dtype == np.float64 and dense.shape == (60 * 60,)
    np.testing.assert_allclose(dense.reshape(60, 60), expected, rtol=1e-12, atol=0)
    # The sparse form holds exactly the positive entries, row-major.
    (k,) = np.nonzero(dense > 0)
    np.testing.assert_array_equal(origins, k // 60)
    np.testing.assert_array_equal(destinations, k % 60)
    np.testing.assert_array_equal(values, dense[k])
    # What each normalisation promises of the sums.
    m = dense.reshape(60, 60)
    if gravity_type == "globally constrained":
        np.testing.assert_allclose(m.sum(), tot.sum() if out_format == "flows" else 1.0, rtol=1e-12)
    else:
        np.testing.assert_allclose(m.sum(axis=1), tot if out_format == "flows" else np.ones(60), rtol=1e-12)


# Enough locations for several tiles of the dense matrix and several tasks
# of sparse rows.
@pytest.mark.parametrize("gravity_type", GRAVITY_TYPES)
def test_many_locations_over_many_tasks(gravity_type):
    lat, lng, rel, tot = random_locations(300, seed=3)
    settings = ("power_law", -1.5, 1.2, 0.8, gravity_type, "flows")
    dense, (origins, destinations, values) = both_forms(lat, lng, rel, tot, *settings)
    np.testing.assert_allclose(dense.reshape(300, 300), gravity_oracle(lat, lng, rel, tot, *settings), rtol=1e-12)
    (k,) = np.nonzero(dense > 0)
    np.testing.assert_array_equal(origins * 300 + destinations, k)
    np.testing.assert_array_equal(values, dense[k])


@pytest.mark.parametrize("deterrence", DETERRENCES.values(), ids=DETERRENCES.keys())
def test_single_row_is_the_normalised_row_on_the_other_sphere(deterrence):
    lat, lng, rel, _ = random_locations(50, seed=1)
    for origin in (0, 17, 49):
        row = core.model_gravity_od_row_numpy(origin, lat, lng, rel, *deterrence, 0.8, 1.2)
        v = raw_values(lat, lng, rel, *deterrence, 0.8, 1.2, ROW_RADIUS_KM)[origin]
        assert row.dtype == np.float64 and row.shape == (50,)
        np.testing.assert_allclose(row, v / v.sum(), rtol=1e-12, atol=0)
        assert row[origin] == 0.0


def test_the_two_radii_are_those_given():
    # Under d^-1 the two destinations of origin 0 split in inverse proportion
    # to their distances whatever the radius; unnormalised by rows, the global
    # total shows the matrix's own radius.
    lat, lng, rel = np.array([0.0, 0.0, 2.0]), np.array([0.0, 1.0, 0.0]), np.ones(3)
    angles = haversine_matrix_km(lat, lng, 1.0)
    row = core.model_gravity_od_row_numpy(0, lat, lng, rel, "power_law", -1.0, 1.0, 1.0)
    np.testing.assert_allclose(row[1:], (1 / angles[0, 1:]) / (1 / angles[0, 1:]).sum(), rtol=1e-13)
    # "globally constrained" probabilities with tot_outflows summing to 1
    # under "flows": entries are v / T, T = sum of 1 / (angle * radius).
    matrix = core.model_gravity_matrix_numpy(lat, lng, rel, np.ones(3), "power_law", -1.0, 1.0, 1.0,
                                             "globally constrained", "probabilities").reshape(3, 3)
    inv = np.where(angles > 0, 1 / np.where(angles > 0, angles, 1), 0)
    np.testing.assert_allclose(matrix, inv / inv.sum(), rtol=1e-13)
    # The radius itself, through an exponential deterrence: the ratio of the
    # two destinations is exp(-(angle difference) * R); the other radius would
    # be off by about 2e-5.
    e = core.model_gravity_matrix_numpy(lat, lng, rel, np.ones(3), "exponential", 1.0, 1.0, 1.0,
                                        "singly constrained", "probabilities").reshape(3, 3)
    ratio = np.exp(-(angles[0, 1] - angles[0, 2]) * MATRIX_RADIUS_KM)
    np.testing.assert_allclose(e[0, 1] / e[0, 2], ratio, rtol=1e-9)
    r = core.model_gravity_od_row_numpy(0, lat, lng, rel, "exponential", 1.0, 1.0, 1.0)
    np.testing.assert_allclose(r[1] / r[2], np.exp(-(angles[0, 1] - angles[0, 2]) * ROW_RADIUS_KM), rtol=1e-9)


def test_worked_edge_cases():
    # Locations 0 and 3 share a place; location 2 has no relevance.
    lat = np.array([45.0, 45.1, 44.9, 45.0])
    lng = np.array([9.0, 9.1, 9.2, 9.0])
    rel = np.array([1.0, 2.0, 0.0, 3.0])
    tot = np.array([10.0, 20.0, 30.0, 40.0])
    m = core.model_gravity_matrix_numpy(lat, lng, rel, tot, "power_law", -2.0, 1.0, 1.0,
                                        "singly constrained", "flows").reshape(4, 4)
    assert m[0, 3] == 0.0 and m[3, 0] == 0.0  # d = 0 under a negative power: infinite, so 0
    assert (m[:, 2] == 0).all()  # a destination without relevance receives nothing
    assert (m[2] == 0).all()  # an origin without relevance sends nothing, its outflow lost
    np.testing.assert_allclose(m.sum(axis=1), [10.0, 20.0, 0.0, 40.0], rtol=1e-12)
    e = core.model_gravity_matrix_numpy(lat, lng, rel, tot, "exponential", 0.1, 1.0, 1.0,
                                        "singly constrained", "probabilities").reshape(4, 4)
    np.testing.assert_allclose(e[0, 3] / e[0, 1], 3.0 / (2.0 * np.exp(-0.1 * haversine_matrix_km(lat, lng, MATRIX_RADIUS_KM)[0, 1])), rtol=1e-12)
    # The single row of an origin without weight is uniform, its own entry included.
    np.testing.assert_array_equal(core.model_gravity_od_row_numpy(2, lat, lng, rel, "power_law", -2.0, 1.0, 1.0),
                                  np.full(4, 0.25))


def test_one_location_and_none():
    one = (np.array([45.0]), np.array([9.0]), np.array([2.0]), np.array([5.0]))
    settings = ("power_law", -2.0, 1.0, 1.0, "globally constrained", "flows")
    dense, sparse = both_forms(*one, *settings)
    assert dense.tolist() == [0.0] and all(len(c) == 0 for c in sparse)
    assert core.model_gravity_od_row_numpy(0, *one[:3], "power_law", -2.0, 1.0, 1.0).tolist() == [1.0]
    # No locations: empty results, not a failure.
    empty = (np.empty(0),) * 4
    dense, sparse = both_forms(*empty, *settings)
    assert dense.dtype == np.float64 and dense.shape == (0,) and all(len(c) == 0 for c in sparse)
    for origin in (0, 5):
        with pytest.raises(ValueError, match="^origin must be within coordinate bounds$"):
            core.model_gravity_od_row_numpy(origin, *empty[:3], "power_law", -2.0, 1.0, 1.0)


@pytest.mark.parametrize(
    "changed, recognised",
    [
        (dict(deterrence_type="Exponential"), dict(deterrence_type="power_law")),
        (dict(deterrence_type="exp"), dict(deterrence_type="power_law")),
        (dict(gravity_type="Globally constrained"), dict(gravity_type="singly constrained")),
        (dict(gravity_type="global"), dict(gravity_type="singly constrained")),
        (dict(out_format="Flows"), dict(out_format="probabilities")),
        (dict(out_format="flow"), dict(out_format="probabilities")),
    ],
)
def test_an_unrecognised_variant_name_selects_the_other_variant(changed, recognised):
    lat, lng, rel, tot = random_locations(12, seed=2)
    base = dict(deterrence_type="exponential", deterrence_arg=0.02, origin_exp=1.0, destination_exp=1.0,
                gravity_type="globally constrained", out_format="flows")
    got = core.model_gravity_matrix_numpy(lat, lng, rel, tot, **{**base, **changed})
    want = core.model_gravity_matrix_numpy(lat, lng, rel, tot, **{**base, **recognised})
    np.testing.assert_array_equal(got, want)
    assert not np.array_equal(got, core.model_gravity_matrix_numpy(lat, lng, rel, tot, **base))


@pytest.mark.parametrize(
    "lengths, named",
    [((3, 3, 3, 2), "tot_outflows"), ((2, 3, 3, 3), "latitudes"), ((3, 3, 2, 3), "relevances"),
     ((3, 2, 3, 3), "relevances")],
)
def test_length_mismatch_names_the_first_column_that_differs_from_longitudes(lengths, named):
    columns = [np.ones(k) for k in lengths]
    message = f"^{named} must have the same length as the coordinate arrays$"
    settings = ("power_law", -2.0, 1.0, 1.0, "globally constrained", "flows")
    with pytest.raises(ValueError, match=message):
        core.model_gravity_matrix_numpy(*columns, *settings)
    with pytest.raises(ValueError, match=message):
        core.model_gravity_flows_arrow(*map(pa.array, columns), *settings)
    if named != "tot_outflows":
        with pytest.raises(ValueError, match=message):
            core.model_gravity_od_row_numpy(0, *columns[:3], "power_law", -2.0, 1.0, 1.0)


def test_column_and_argument_errors():
    good = [pa.array([1.0, 2.0])] * 4
    settings = ("power_law", -2.0, 1.0, 1.0, "globally constrained", "flows")
    for i, name in enumerate(["latitudes", "longitudes", "relevances", "tot_outflows"]):
        wrong = list(good)
        wrong[i] = pa.array([1, 2], type=pa.int64())
        with pytest.raises(ValueError, match=f"^expected float64 Arrow array for {name}$"):
            core.model_gravity_flows_arrow(*wrong, *settings)
        wrong[i] = pa.array([1.0, None])
        with pytest.raises(ValueError, match=f"^Arrow array for {name} must not contain nulls$"):
            core.model_gravity_flows_arrow(*wrong, *settings)
    arrays = [np.ones(4)] * 4
    strided = np.ones(8)[::2]
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        core.model_gravity_matrix_numpy(arrays[0], strided, *arrays[2:], *settings)
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        core.model_gravity_od_row_numpy(0, arrays[0], arrays[1], strided, "power_law", -2.0, 1.0, 1.0)
    with pytest.raises(TypeError, match="relevances"):
        core.model_gravity_matrix_numpy(arrays[0], arrays[1], np.ones(4, dtype=np.float32), arrays[3], *settings)
    with pytest.raises(TypeError, match="deterrence_type"):
        core.model_gravity_matrix_numpy(*arrays, 2, -2.0, 1.0, 1.0, "globally constrained", "flows")
    with pytest.raises(OverflowError):
        core.model_gravity_od_row_numpy(-1, *arrays[:3], "power_law", -2.0, 1.0, 1.0)
    with pytest.raises(ValueError, match="^origin must be within coordinate bounds$"):
        core.model_gravity_od_row_numpy(4, *arrays[:3], "power_law", -2.0, 1.0, 1.0)


def test_a_matrix_too_large_to_hold_is_a_memory_error():
    # 10^6 locations ask for 8 TB of matrix: refused up front, not attempted.
    big = np.zeros(10**6)
    settings = ("power_law", -2.0, 1.0, 1.0, "globally constrained", "flows")
    with pytest.raises(MemoryError, match="gravity matrix"):
        core.model_gravity_matrix_numpy(big, big, big, big, *settings)
    with pytest.raises(MemoryError, match="gravity flows"):
        core.model_gravity_flows_arrow(*[pa.array(big)] * 4, *settings)
