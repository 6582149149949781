"""A size the caller chooses that cannot be allocated raises MemoryError with
a message that says what was asked for; never an empty MemoryError."""

import re

import pytest

import trekora._core as core
from tests.conftest import run_with_address_space_limit

WORLD = [[[(-179.9, -89.0), (179.9, -89.0), (179.9, 89.0), (-179.9, 89.0)]]]

CALLS = {
    "single_user_indices": (lambda: core.single_user_indices(2**61), r"^cannot allocate \d+ .* for a result"),
    "polygon cover of the world at resolution 15": (
        lambda: core.h3_polygons_to_cells(WORLD, 15),
        r"^polygon cover at resolution 15 needs up to \d+ cells, more than can be allocated$",
    ),
}


@pytest.mark.parametrize("call, message", CALLS.values(), ids=CALLS.keys())
def test_memory_errors_say_what_was_asked_for(call, message):
    with pytest.raises(MemoryError, match=message):
        call()


# Requests of a few to tens of gigabytes from a few bytes of input. Under an
# address-space limit of 2 GiB above what is mapped, each must be refused by
# the guard, before allocating, with the size it was asked for; a request
# that slipped past would fail in the allocator with another text.
GIB = 2**30
LIMITED_CALLS = {
    "activity counts": (
        "core.activity_counts(pa.array([], pa.uint32()), 2**31)",
        r"^MemoryError: cannot allocate 17179869184 bytes for the activity counts$",
    ),
    "activity transitions": (
        "core.activity_transition_counts(pa.array([0], pa.uint32()), pa.array([0], pa.uint64()),"
        " pa.array([1], pa.uint64()), 50_000)",
        r"^MemoryError: cannot allocate 20000000000 bytes for the activity transition matrix$",
    ),
    "interpolation of empty users": (
        "core.interpolate_at_presorted(pa.array([], pa.float64()), pa.array([], pa.float64()),"
        " pa.array([], pa.int64()), pa.array(np.zeros(10**6, np.uint64)), np.arange(1000.0), 'linear')",
        r"^MemoryError: cannot allocate 17000000000 bytes for the answers of every user to every query$",
    ),
    "deep shape signature": (
        "core.trajectory_shape_signatures([(np.array([0.0, 1.0]), np.array([0.0, 1.0]))], 40_000)",
        # 40,000 x 40,001 / 2 values of 8 bytes.
        r"^MemoryError: cannot allocate 6400160000 bytes for the shape signatures$",
    ),
    "stay of 20,000 years": (
        "core.mean_area_volume_arrow(pa.array([1], pa.uint32()), pa.array([1], pa.uint32()),"
        " pa.array([0], pa.timestamp('us')), pa.array([20_000 * 365 * 86_400 * 10**6], pa.timestamp('us')))",
        r"^MemoryError: cannot allocate \d{11,} bytes for the 10-minute slot records of the stays$",
    ),
    "interest network of one user's 30,000 locations": (
        "core.interest_network(pa.array(np.zeros(30_000, np.uint32)), pa.array(np.arange(30_000, dtype=np.uint32)))",
        # 30,000 x 29,999 / 2 pairs.
        r"^MemoryError: cannot allocate \d+ bytes for the location pairs of the interest network$",
    ),
    "imputation across 10^8 days": (
        # Three anchors on day 0 and one stay 10^8 days later: one run per
        # anchor and day in between.
        "core.expand_5min_trajectory_with_imputation_batch_indexed("
        "pa.array([h * 3_600_000 for h in (3, 10, 15)] + [10**8 * 86_400_000 + 3 * 3_600_000]),"
        " pa.array([h * 3_600_000 + 3_600_000 for h in (3, 10, 15)] + [10**8 * 86_400_000 + 4 * 3_600_000]),"
        " pa.array([1, 2, 3, 1], pa.uint32()), pa.array([0, 1, 2, 3], pa.uint64()), pa.array([4], pa.uint64()))",
        r"^MemoryError: 5-minute imputation needs up to \d+ slots and \d{9,} runs, more than can be allocated$",
    ),
}


@pytest.mark.parametrize("call, message", LIMITED_CALLS.values(), ids=LIMITED_CALLS.keys())
def test_requests_beyond_the_address_space_limit_are_refused_first(call, message):
    got = run_with_address_space_limit(f"limit_address_space({2 * GIB})\nprint(outcome(lambda: {call}))")
    assert re.match(message, got.strip()), got


def test_requests_within_the_limit_still_pass():
    # Above the size from which the guard reads the limits, below the limit.
    got = run_with_address_space_limit(
        f"limit_address_space({2 * GIB})\n"
        "print(len(core.activity_counts(pa.array([5], pa.uint32()), 10**8)))\n"
        "print(len(core.trajectory_shape_signatures([(np.array([0.0, 1.0]), np.array([0.0, 1.0]))], 5_000)))\n"
        # 2,000 users of the same 300 locations: 9 x 10^7 pairs counted per
        # user, more than the limit holds, but only 44,850 distinct ones.
        "first, second, users = core.interest_network(pa.array(np.repeat(np.arange(2000, dtype=np.uint32), 300)),"
        " pa.array(np.tile(np.arange(300, dtype=np.uint32), 2000)))\n"
        "print(len(first), set(pa.array(users).to_pylist()))"
    )
    assert got.split("\n")[:3] == [str(10**8), str(5_000 * 5_001 // 2), "44850 {2000}"]
