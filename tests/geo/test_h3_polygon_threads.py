"""The cover of one outline is walked in pieces on the pool: on pools of 1, 2
and 8 threads it must still be the reference package's cover, for every
outline and resolution of the cover tables."""
import json
import pathlib

import pytest

from tests.conftest import run_with_threads

REPO = pathlib.Path(__file__).resolve().parents[2]

CHILD = f"import sys\nsys.path.insert(0, {str(REPO)!r})\n" + r'''
import json
from trekora import _core
from tests.geo.test_h3_polygons import COVERS, OUTLINES, RESOLUTIONS, reference_cover

cases = [(name, [OUTLINES[name]], r) for name, rs in RESOLUTIONS.items() for r in rs]
cases += [(name, polygons, r) for name, (polygons, r) in COVERS.items()]
bad = [f"{name} res {r}" for name, polygons, r in cases
       if _core.h3_polygons_to_cells(polygons, r) != reference_cover(polygons, r)]
print(json.dumps(bad))
'''


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_covers_match_the_reference_on_every_pool_size(threads):
    assert json.loads(run_with_threads(CHILD, threads)) == []
