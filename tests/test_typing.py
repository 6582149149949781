"""The typing stub of the extension: it describes the module as built, and a type
checker reading it finds every function and keyword the examples use."""
import ast
import importlib.util
import inspect
import os
import pathlib
import subprocess
import sys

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
