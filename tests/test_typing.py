"""The typing stub of the extension: it describes the module as built, and a type
checker reading it finds every function and keyword the examples use."""
import ast
import importlib.util
import inspect
import os
import pathlib
import subprocess
import sys
import types

import pytest

from trekora import _core

ROOT = pathlib.Path(__file__).resolve().parents[1]
STUB = ROOT / "python" / "trekora" / "_core.pyi"


def load_generator():
    spec = importlib.util.spec_from_file_location("generate_stub", ROOT / "scripts" / "generate_stub.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_committed_stub_matches_the_module():
    rendered = load_generator().render_stub(_core)
    assert rendered == STUB.read_text(), (
        "python/trekora/_core.pyi is out of date: regenerate it with scripts/generate_stub.py")
    assert (STUB.parent / "py.typed").is_file()


def test_stub_declares_every_name_and_parameter():
    # An independent reading of the stub against the live module: every public name,
    # and for each function exactly the parameters of its text signature.
    tree = ast.parse(STUB.read_text())
    declared = {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(declared) == set(_core.__all__)
    for name in _core.__all__:
        member = getattr(_core, name)
        if isinstance(member, type):
            continue
        expected = list(inspect.signature(member).parameters)
        node = declared[name]
        assert [a.arg for a in node.args.args] == expected, name
        with_defaults = [p for p in inspect.signature(member).parameters.values() if p.default is not p.empty]
        assert len(node.args.defaults) == len(with_defaults), name


MISTAKES = '''
import pyarrow as pa
from trekora import _core

_core.radius_of_gyration_indexd(pa.array([1.0]), pa.array([1.0]), None, None)
_core.factorize_arrow(pa.array([1]), sorted=True)
_core.haversine_km(1.0, 2.0, 3.0)
config = _core.FilterConfig(max_speed_kmh=100.0)
config.max_speed_kmh = "fast"
_core.FilterConfig(max_speed=100.0)
'''


def test_mypy_passes_the_examples_and_catches_mistakes(tmp_path):
    pytest.importorskip("mypy")
    mistakes = tmp_path / "mistakes.py"
    mistakes.write_text(MISTAKES)
    env = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(ROOT / "build" / "mypy-cache"),
         "--check-untyped-defs", "--disable-error-code=import-untyped", "--no-error-summary",
         "--hide-error-context", "--no-pretty", str(ROOT / "examples"), str(mistakes)],
        cwd=ROOT, env=env, capture_output=True, text=True, timeout=300, check=False)
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    # mypy may name the scratch file by the path of an earlier run (its cache keys files
    # by module name), so it is told apart by its name only.
    in_examples = [line for line in errors if not line.split(":")[0].endswith("mistakes.py")]
    assert not in_examples, "\n".join(in_examples)
    caught = "\n".join(errors)
    for expected in ['has no attribute "radius_of_gyration_indexd"',
                     'Unexpected keyword argument "sorted" for "factorize_arrow"',
                     'Missing positional argument "lon2" in call to "haversine_km"',
                     'variable has type "float"',
                     'Unexpected keyword argument "max_speed" for "FilterConfig"']:
        assert expected in caught, done.stdout + done.stderr


# Uses of results, one a line: a line that ends in "# error: ..." must get that error
# from mypy, every other line none, so the stub is held to both what it refuses and
# what it lets through.
RESULT_USES = '''
import pyarrow as pa
from trekora import _core

lat, lng, u64 = pa.array([45.0, 45.1]), pa.array([9.0, 9.1]), pa.uint64()
indices, ends = _core.single_user_indices(2)
codes, first_rows = _core.factorize_arrow(pa.array(["a", "b"]))
codes, first_rows, counts = _core.factorize_arrow(pa.array(["a", "b"]))  # error: Need more than 2 values to unpack (3 expected)
radius, has_rows = _core.radius_of_gyration_indexed(lat, lng, indices, ends)
users_with_rows = int(has_rows.sum())
starts, jumps = _core.jump_lengths_indexed(lat, lng, indices, ends)  # error: Too many values to unpack (2 expected, 3 provided)
users, places, starts_ms, ends_ms = pa.array([0, 1], pa.uint32()), pa.array([0, 0], pa.uint32()), pa.array([0, 0]), pa.array([9, 9])
*ties, persistence_threshold, overlap_threshold, windows = _core.recast_classify(2, users, places, starts_ms, ends_ms, 1, 0.1, 2, 0)
handle = _core.RoadNetworkHandle(pa.array([0]), pa.array([1]), pa.array([5]), pa.array([10.0]), lat, lng)
tails, heads, flows, unrouted = handle.route_edge_flows(pa.array([0]), pa.array([1]), pa.array([1.0]))
tails, heads, flows = handle.route_edge_flows(pa.array([0]), pa.array([1]), pa.array([1.0]))  # error: Too many values to unpack (3 expected, 4 provided)
run_starts, run_ends = _core.value_run_boundaries(pa.array([1, 1, 2]))  # error: "None" object is not iterable
distance_m: int = _core.haversine_km(45.0, 9.0, 45.1, 9.1)  # error: Incompatible types in assignment (expression has type "float", variable has type "int")
first_jump = _core.jump_lengths_km([45.0, 45.1], [9.0, 9.1])[0] + 1.0
risks = _core.privacy_assess_risk(lat, lng, pa.array([2], u64), pa.array([0], u64), "location", 1).risks
'''


def test_mypy_checks_results_and_passes_the_quick_start(tmp_path):
    # The README's quick start is checked as the examples are: it must type-check
    # against the stub's result types as well as run.
    pytest.importorskip("mypy")
    from test_examples import quick_start_block

    uses = tmp_path / "result_uses.py"
    uses.write_text(RESULT_USES)
    quick_start = tmp_path / "quick_start.py"
    quick_start.write_text(quick_start_block("python"))
    env = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(ROOT / "build" / "mypy-cache"),
         "--check-untyped-defs", "--disable-error-code=import-untyped", "--no-error-summary",
         "--hide-error-context", "--no-pretty", str(uses), str(quick_start)],
        cwd=ROOT, env=env, capture_output=True, text=True, timeout=300, check=False)
    found: dict[tuple[str, int], list[str]] = {}
    for line in done.stdout.splitlines():
        path, number, kind, message = line.split(":", 3)
        assert kind.strip() == "error", line
        found.setdefault((pathlib.Path(path).name, int(number)), []).append(message.strip())
    expected = {("result_uses.py", number): [text.split("# error: ", 1)[1]]
                for number, text in enumerate(RESULT_USES.splitlines(), 1) if "# error: " in text}
    found = {key: [message.split("  [")[0] for message in messages] for key, messages in found.items()}
    assert found == expected, done.stdout + done.stderr


@pytest.mark.parametrize("names, table, refusal", [
    (["haversine_km"], {}, "^haversine_km has no result type in stub_result_types.txt$"),
    (["haversine_km", "RoadNetworkHandle"], {"haversine_km": "float"},
     "^RoadNetworkHandle.batch_nearest_nodes has no result type"),
    (["haversine_km"], {"haversine_km": "float", "haversine_m": "float"},
     "^stub_result_types.txt lists names the module does not have: haversine_m$"),
])
def test_generator_refuses_a_result_type_table_that_does_not_fit_the_module(names, table, refusal):
    # A new function without a line in the table would otherwise go out typed Any, and a
    # line left behind by a renamed one would go unnoticed.
    generator = load_generator()
    module = types.ModuleType("_core")
    module.__all__ = names
    for name in names:
        setattr(module, name, getattr(_core, name))
    with pytest.raises(ValueError, match=refusal):
        generator.render_stub(module, table)
    module.__all__ = ["haversine_km"]
    fitting = generator.render_stub(module, {"haversine_km": "float"})
    assert "def haversine_km(lat1: Any, lon1: Any, lat2: Any, lon2: Any) -> float: ..." in fitting
