# The wheel and the source archive that the build backend packs, and the
# editable install. Building a wheel runs the whole CMake build of the
# extension (seconds).
import base64
import csv
import hashlib
import importlib.machinery
import importlib.util
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile
from pathlib import Path

import pytest

from conftest import EXAMPLE, ROOT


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
        yield name, {n: z.read(n) for n in z.namelist()}, z.infolist()


def test_every_file_of_the_wheel_is_recorded_with_its_hash(wheel):
    _, files, _ = wheel
    record = next(n for n in files if n.endswith(".dist-info/RECORD"))
    rows = list(csv.reader(io.StringIO(files[record].decode())))
    assert sorted(r[0] for r in rows) == sorted(files)
    for name, digest, size in rows:
        if name == record:
            assert (digest, size) == ("", "")
            continue
        expected = base64.urlsafe_b64encode(hashlib.sha256(files[name]).digest()).rstrip(b"=")
        assert (digest, int(size)) == ("sha256=" + expected.decode(), len(files[name])), name


def test_the_wheels_members_are_sorted_and_dated_alike(wheel):
    _, _, members = wheel
    names = [m.filename for m in members]
    package = [n for n in names if ".dist-info/" not in n]
    assert package == sorted(package) and names[:len(package)] == package
    assert len({m.date_time for m in members}) == 1


def test_the_wheel_is_tagged_for_this_interpreter(wheel):
    name, files, _ = wheel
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
    _, files, _ = wheel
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


def test_two_source_archives_of_the_tree_are_the_same_bytes(tmp_path, monkeypatch):
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    backend = load_backend()
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    name = backend.build_sdist(str(first))
    time.sleep(1.1)  # a clock read anywhere would now differ
    assert backend.build_sdist(str(second)) == name
    assert (first / name).read_bytes() == (second / name).read_bytes()


def test_the_source_archive_is_dated_source_date_epoch_and_owned_by_no_one(tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1234567890")
    name = load_backend().build_sdist(str(tmp_path))
    data = (tmp_path / name).read_bytes()
    assert int.from_bytes(data[4:8], "little") == 1234567890  # the gzip header's time
    base = name.removesuffix(".tar.gz")
    with tarfile.open(tmp_path / name) as sdist:
        members = sdist.getmembers()
    assert [m.name for m in members] == sorted(m.name for m in members)
    for m in members:
        assert (m.mtime, m.uid, m.gid, m.uname, m.gname) == (1234567890, 0, 0, "", ""), m.name
        source = ROOT / m.name.removeprefix(f"{base}/")
        executable = source.exists() and os.stat(source).st_mode & 0o111 != 0
        assert m.mode == (0o755 if executable else 0o644), m.name
    assert any(m.mode == 0o755 for m in members)


def test_an_unknown_build_setting_is_refused(tmp_path):
    with pytest.raises(RuntimeError, match="unknown build setting 'cmake.defines.MPAR_WERROR'"):
        load_backend().build_wheel(str(tmp_path), {"cmake.defines.MPAR_WERROR": "ON"})


def run(*command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_an_editable_install_runs_the_sources_and_shows_mypy_the_stubs(tmp_path):
    # The tree of the source archive, so that the sources may be edited.
    name = load_backend().build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as sdist:
        # The filter is there from Python 3.11.4 on, and from 3.14 the default.
        sdist.extractall(tmp_path, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    tree = tmp_path / name.removesuffix(".tar.gz")
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(venv))
    python = str(venv / "bin" / "python")
    run(python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--disable-pip-version-check",
        "--config-settings=cmake.define.MPAR_WERROR=ON", "-e", str(tree))
    assert "MPAR_WERROR:BOOL=ON\n" in (tree / "build-editable" / "CMakeCache.txt").read_text()

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shown = run(python, "-c", f"import mpar; print(mpar.__file__); print(mpar.read({str(EXAMPLE)!r}).dem_size_x)",
                cwd=elsewhere)
    assert shown.split() == [str(tree / "build-editable" / "python" / "mpar" / "__init__.py"), "400"]
    with open(tree / "python" / "mpar" / "__init__.py", "a") as package:
        package.write("EDITED = 'the edit shows'\n")
    assert run(python, "-c", "import mpar; print(mpar.EDITED)", cwd=elsewhere) == "the edit shows\n"

    if not os.environ.get("CI"):
        pytest.importorskip("mypy")
    (elsewhere / "typed.py").write_text("import mpar\n\nx: str = mpar.ParameterSet().threshold_area\n")
    checked = subprocess.run([python, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                              "typed.py"], capture_output=True, text=True, cwd=elsewhere)
    assert 'typed.py:3: error: Incompatible types in assignment (expression has type "float"' in checked.stdout
