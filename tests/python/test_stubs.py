import ast
from pathlib import Path

import mpar
from conftest import EXAMPLE


def stub_class(name):
    tree = ast.parse(Path(mpar.__file__).with_name("__init__.pyi").read_text())
    return next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name)


def stub_type_of(value):
    if isinstance(value, tuple) and isinstance(value[0], tuple):
        return "tuple[_Row, _Row, _Row, _Row, _Row, _Row]"
    if isinstance(value, tuple):
        return "tuple[float, float]"
    return type(value).__name__


def test_the_stubs_list_every_field_with_its_type():
    cls = stub_class("ParameterSet")
    attributes = {}
    for node in cls.body:
        if isinstance(node, ast.AnnAssign):
            attributes[node.target.id] = ast.unparse(node.annotation)
        elif isinstance(node, ast.FunctionDef) and [ast.unparse(d) for d in node.decorator_list] == ["property"]:
            attributes[node.name] = ast.unparse(node.returns)
    p = mpar.read(EXAMPLE)
    names = list(p.to_dict())
    assert list(attributes) == names
    for name in names:
        assert attributes[name] == stub_type_of(getattr(p, name)), name
    init = next(n for n in cls.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    assert [a.arg for a in init.args.kwonlyargs] == names


def test_the_package_is_marked_typed():
    assert Path(mpar.__file__).with_name("py.typed").is_file()
