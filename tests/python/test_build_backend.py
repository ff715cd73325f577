# The wheel and the source archive that the build backend packs. Building the
# wheel runs the whole CMake build of the extension (seconds).
import base64
import csv
import hashlib
import importlib.machinery
import importlib.util
import io
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def load_backend():
    path = ROOT / "python" / "build_backend" / "mpar_build_backend.py"
    found = importlib.util.spec_from_file_location("mpar_build_backend", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    name = load_backend().build_wheel(str(out))
    with zipfile.ZipFile(out / name) as z:
        yield name, {n: z.read(n) for n in z.namelist()}


def test_every_file_of_the_wheel_is_recorded_with_its_hash(wheel):
    _, files = wheel
    record = next(n for n in files if n.endswith(".dist-info/RECORD"))
    rows = list(csv.reader(io.StringIO(files[record].decode())))
    assert sorted(r[0] for r in rows) == sorted(files)
    for name, digest, size in rows:
        if name == record:
            assert (digest, size) == ("", "")
            continue
        expected = base64.urlsafe_b64encode(hashlib.sha256(files[name]).digest()).rstrip(b"=")
        assert (digest, int(size)) == ("sha256=" + expected.decode(), len(files[name])), name


def test_the_wheel_is_tagged_for_this_interpreter(wheel):
    name, files = wheel
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    tag = name.removesuffix(".whl").split("-", 2)[2]
    assert tag.startswith(f"{python}-{python}-")
    wheel_file = next(v for n, v in files.items() if n.endswith(".dist-info/WHEEL")).decode()
    assert f"Tag: {tag}\n" in wheel_file and "Root-Is-Purelib: false\n" in wheel_file
    extensions = [n for n in files if n.startswith("mpar/_mpar.")]
    assert len(extensions) == 1
    assert any(extensions[0].endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES)
    assert {"mpar/__init__.py", "mpar/__init__.pyi", "mpar/py.typed"} <= set(files)


def test_the_metadata_prepared_is_the_wheels(wheel, tmp_path):
    _, files = wheel
    dist_info = load_backend().prepare_metadata_for_build_wheel(str(tmp_path))
    metadata = (tmp_path / dist_info / "METADATA").read_bytes()
    assert files[f"{dist_info}/METADATA"] == metadata
    text = metadata.decode()
    assert "Name: mpar\n" in text and 'Requires-Dist: pytest; extra == "test"\n' in text
    version = dist_info.removeprefix("mpar-").removesuffix(".dist-info")
    assert f"Version: {version}\n" in text
    assert f"project(mpar VERSION {version} " in (ROOT / "CMakeLists.txt").read_text()


def test_the_source_archive_holds_what_a_build_needs(tmp_path):
    name = load_backend().build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as sdist:
        names = set(sdist.getnames())
    base = name.removesuffix(".tar.gz")
    for needed in ["PKG-INFO", "pyproject.toml", "CMakeLists.txt", "src/mpar/mpar.hpp",
                   "python/extension.cpp", "python/build_backend/mpar_build_backend.py"]:
        assert f"{base}/{needed}" in names
    assert not any("/build/" in n or "__pycache__" in n for n in names)
