# The type stubs against the extension: they name every field with the type
# it reads as, and mypy (Debian's) takes what the extension takes.
import ast
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import mpar
from conftest import EXAMPLE, ROOT


def stub_class(name):
    tree = ast.parse(Path(mpar.__file__).with_name("__init__.pyi").read_text())
    return next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)


def stub_type_of(value):
    if isinstance(value, tuple) and isinstance(value[0], tuple):
        return "tuple[_Row, _Row, _Row, _Row, _Row, _Row]"
    if isinstance(value, tuple):
        return "tuple[float, float]"
    return type(value).__name__


def test_the_stubs_list_every_field_with_the_type_it_reads_as():
    cls = stub_class("ParameterSet")
    read_as = {}
    for node in cls.body:
        if isinstance(node, ast.AnnAssign):
            field = node.annotation
            assert isinstance(field, ast.Subscript) and ast.unparse(field.value) == "_Field"
            read_as[node.target.id] = ast.unparse(field.slice.elts[0])
    p = mpar.read(EXAMPLE)
    names = list(p.to_dict())
    assert list(read_as) == names
    for name in names:
        assert read_as[name] == stub_type_of(getattr(p, name)), name
    init = next(n for n in cls.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    assert [a.arg for a in init.args.kwonlyargs] == names


def test_the_keys_of_the_stubs_read_as_the_type_their_overload_gives():
    cls = stub_class("ParameterSet")
    groups = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef) and node.name == "__getitem__":
            key = node.args.args[1].annotation
            if isinstance(key, ast.Subscript) and ast.unparse(key.value) == "Literal":
                groups[ast.unparse(node.returns)] = [e.value for e in key.slice.elts]
    shapes = {"int": "int", "float": "float", "tuple[float, float]": "tuple[float, float]",
              "_Row": "tuple[float, float, float, float]",
              "tuple[_Row, _Row, _Row, _Row, _Row, _Row]": "tuple[_Row, _Row, _Row, _Row, _Row, _Row]"}
    assert set(groups) == set(shapes)
    p = mpar.read(EXAMPLE)
    for declared, names in groups.items():
        for name in names:
            value = p[name]
            shape = stub_type_of(value)
            if shape == "tuple[float, float]" and len(value) == 4:
                shape = "tuple[float, float, float, float]"
            assert shape == shapes[declared], name
    listed = {name for names in groups.values() for name in names}
    assert set(p) | set(p.to_dict()) <= listed


def test_the_package_is_marked_typed():
    assert Path(mpar.__file__).with_name("py.typed").is_file()


# --- mypy


def mypy_error_lines(folder, sources):
    """The lines of each source that mypy --strict finds an error on, seeing
    the package as this interpreter has it installed."""
    if not os.environ.get("CI"):
        pytest.importorskip("mypy")
    paths = []
    for name, text in sources.items():
        paths.append(folder / f"{name}.py")
        paths[-1].write_text(text)
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                          "--cache-dir", str(folder / ".mypy_cache"), *map(str, paths)],
                         capture_output=True, text=True, cwd=folder)
    assert run.returncode in (0, 1), run.stdout + run.stderr
    errors = {name: set() for name in sources}
    for line in run.stdout.splitlines():
        found = re.match(r"(\w+)\.py:(\d+): error: ", line)
        if found:
            errors[found[1]].add(int(found[2]))
    return errors, run.stdout


def test_mypy_takes_the_readmes_python_examples(tmp_path):
    readme = (ROOT / "README.md").read_text()
    blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.DOTALL | re.MULTILINE)
    assert blocks, "README.md shows no Python example"
    errors, report = mypy_error_lines(tmp_path, {f"example{i}": b for i, b in enumerate(blocks)})
    assert not any(errors.values()), report


# Statements that the extension and mypy both take (True) or both refuse
# (False). At run time a refusal is a TypeError.
ASSIGNMENTS = [
    ("p.threshold_area = 1", True),
    ("p.threshold_area = fractions.Fraction(1, 3)", True),
    ("p.dem_size_x = True", True),
    ("p.vegetation_height_range = [1, 2.5]", True),
    ("p.vegetation_height_range = (0.1, 0.2)", True),
    ("p.vegetation_height_range = range(1, 3)", True),
    ("p.hydraulic_geometry = [[0.3, 0.5, 0.4, 0.3]] * 6", True),
    ("p.hydraulic_geometry = [list(r) for r in p.hydraulic_geometry]", True),
    ("p.hydraulic_geometry = tuple((1, 2, 3, 4) for _ in range(6))", True),
    ("mpar.ParameterSet(threshold_area='NaN', vegetation_height_range=['-Infinity', 1])", True),
    ("mpar.ParameterSet(dem_size_x=3, hydraulic_geometry=[('Infinity', 0, 0, 0)] * 6)", True),
    ("p['ksat_lo'] = 1e-6", True),
    ("p['hydraulic_geometry[2]'] = [1, 2, 3, 4]", True),
    ("p['thresh_area'] = 'NaN'", True),
    ("p.update({'ncols': 400}, thresh_area=1.0)", True),
    ("p['thresh_area'] = None", False),
    ("p['thresh_area'] = {1.0}", False),
    ("p.threshold_area = '1'", False),
    ("p.threshold_area = 'NaN'", False),
    ("p.dem_size_x = 2.5", False),
    ("p.vegetation_height_range = {1.0, 2.0}", False),
    ("p.vegetation_height_range = 1.0", False),
    ("p.hydraulic_geometry = [{1.0, 2.0, 3.0, 4.0}] * 6", False),
    ("mpar.ParameterSet(threshold_area='nan')", False),
    ("mpar.ParameterSet(dem_size_x='NaN')", False),
]

# What the fields read as stays precise. (A fresh set each time: after an
# assignment mypy takes the attribute to hold the type assigned.)
READINGS = [
    ("k: float = mpar.ParameterSet()['ksat_lo']", True),
    ("c: int = mpar.ParameterSet()['ncols']", True),
    ("e: tuple[float, float] = mpar.ParameterSet()['saturated_conductivity_range']", True),
    ("w: tuple[float, float, float, float] = mpar.ParameterSet()['hydraulic_geometry[2]']", True),
    ("a: float = mpar.ParameterSet()['KSAT_LO']", True),
    ("j: int = mpar.ParameterSet()['thresh_area']", False),
    ("u: list[float] = mpar.ParameterSet()['hydraulic_geometry[2]']", False),
    ("r: tuple[float, float] = mpar.ParameterSet().vegetation_height_range", True),
    ("row: tuple[float, float, float, float] = mpar.ParameterSet().hydraulic_geometry[5]", True),
    ("n: int = mpar.ParameterSet().dem_size_x", True),
    ("x: float = mpar.ParameterSet().threshold_area", True),
    ("s: list[float] = mpar.ParameterSet().vegetation_height_range", False),
    ("i: int = mpar.ParameterSet().threshold_area", False),
]

PREAMBLE = "import fractions\n\nimport mpar\n\np = mpar.ParameterSet()\n"


def test_mypy_takes_what_the_extension_takes_and_reads_fields_precisely(tmp_path):
    for statement, taken in ASSIGNMENTS:
        namespace = {}
        exec(PREAMBLE, namespace)
        try:
            exec(statement, namespace)
        except TypeError:
            assert not taken, statement
        else:
            assert taken, statement
    cases = ASSIGNMENTS + READINGS
    first = PREAMBLE.count("\n") + 1
    source = PREAMBLE + "".join(f"{statement}\n" for statement, _ in cases)
    errors, report = mypy_error_lines(tmp_path, {"cases": source})
    refused = {statement for i, (statement, _) in enumerate(cases) if first + i in errors["cases"]}
    assert refused == {statement for statement, taken in cases if not taken}, report
