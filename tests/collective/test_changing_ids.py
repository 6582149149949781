"""The string id columns of the collective functions, rewritten by another
thread during the call (see tests/borrowed_columns.py): a result or a
ValueError, never a crash, a sanitizer report or the panic exception."""

import numpy as np
import pyarrow as pa
import pytest

from tests.borrowed_columns import Rewriter, offset_strings, view_strings
from trekora import _core

N = 200_000
CALLS = 20
DAY_US = 86_400_000_000


def ids(prefix, distinct):
    return [f"{prefix} number {i % distinct}" for i in range(N)]


def id_columns(layout):
    """User and location ids: the users borrowed with the buffer that is
    rewritten, the locations an ordinary column."""
    locations = pa.array(ids("location", 300), pa.utf8())
    if layout == "utf8":
        offsets, _, users = offset_strings(ids("user", 2_000), pa.utf8())
        return users, locations, offsets, 2**31 - 1
    views, users = view_strings(ids("user", 2_000))
    return users, locations, views[:, 3], 2**31 - 100


def visitation_law(users, locations):
    rng = np.random.default_rng(1)
    r, f = pa.array(rng.lognormal(1.0, 1.0, N)), pa.array(rng.integers(1, 30, N).astype(np.float64))
    return lambda: _core.bin_visitation_law_arrow(users, locations, r, f, 8, 1.0)


def daily_histogram(users, locations):
    times = pa.array(np.random.default_rng(2).integers(0, 40 * DAY_US, N), pa.timestamp("us"))
    return lambda: _core.daily_unique_location_histogram_arrow(users, locations, times)


@pytest.mark.parametrize("layout", ["utf8", "utf8_view"])
@pytest.mark.parametrize("function", [visitation_law, daily_histogram], ids=lambda f: f.__name__)
@pytest.mark.parametrize("rewritten", ["user_ids", "location_ids"])
def test_ids_rewritten_during_the_call(function, layout, rewritten):
    users, locations, target, high = id_columns(layout)
    if rewritten == "location_ids":
        users, locations = locations, users
    call = function(users, locations)
    with Rewriter(target, np.array([4, 60_000, 150_000]), high):
        for _ in range(CALLS):
            try:
                first, second = (pa.array(part) for part in call())
            except ValueError as error:
                assert str(error)
                continue
            assert len(first) == len(second)
