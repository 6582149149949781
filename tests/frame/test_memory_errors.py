"""A size the caller chooses that cannot be allocated raises MemoryError with
a message that says what was asked for; never an empty MemoryError."""

import pytest

import trekora._core as core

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
