"""Build backend of the Python package mpar.

Builds the extension with this project's own CMake build (-DMPAR_PYTHON=ON,
against its static libraries), lays the package out with `cmake --install
--component python`, and packs the wheel for the running interpreter. It
uses only the standard library, so that a build needs no download.
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path

_ROOT = Path(__file__).resolve().parents[2]
# Files in the archives get this time, so that the same tree packs the same
# bytes (the earliest a zip file can hold).
_EPOCH = (1980, 1, 1, 0, 0, 0)


def _project():
    with open(_ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _version():
    # The one version of the project is that of its CMake project.
    text = (_ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*mpar\s+VERSION\s+([0-9][0-9.]*)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt names no version of the project")
    return match.group(1)


def _tag():
    if sys.implementation.name != "cpython":
        raise RuntimeError("the extension is built for CPython only")
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}{sys.abiflags}-{platform}"


def _dist_info():
    return f"mpar-{_version()}.dist-info"


def _metadata():
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {_version()}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    return "\n".join(lines) + "\n"


def _wheel_file():
    return f"Wheel-Version: 1.0\nGenerator: mpar_build_backend\nRoot-Is-Purelib: false\nTag: {_tag()}\n"


def _run(*command):
    # The build's own lines go to standard error, where pip shows them when
    # the build fails or runs with -v.
    subprocess.run(command, check=True, stdout=sys.stderr)


def _build_package(work):
    """Builds the extension and lays out the package under work/stage."""
    if shutil.which("cmake") is None:
        raise RuntimeError("building the package mpar needs CMake (3.25 or later) on the PATH")
    build, stage = work / "build", work / "stage"
    configure = ["cmake", "-S", str(_ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DMPAR_PYTHON=ON", "-DMPAR_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja") is not None:
        configure += ["-G", "Ninja"]
    _run(*configure)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
    _run("cmake", "--build", str(build), "--target", "mpar_python", "--parallel", jobs)
    _run("cmake", "--install", str(build), "--component", "python", "--prefix", str(stage))
    return stage


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _add(archive, name, data, executable=False):
    info = zipfile.ZipInfo(name, _EPOCH)
    info.external_attr = (0o755 if executable else 0o644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = Path(metadata_directory) / _dist_info()
    target.mkdir(parents=True, exist_ok=True)
    (target / "METADATA").write_text(_metadata(), encoding="utf-8")
    (target / "WHEEL").write_text(_wheel_file(), encoding="utf-8")
    return target.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = f"mpar-{_version()}-{_tag()}.whl"
    dist_info = _dist_info()
    with tempfile.TemporaryDirectory(prefix="mpar-wheel-") as work:
        stage = _build_package(Path(work))
        files = sorted(p for p in stage.rglob("*") if p.is_file())
        record = []
        with zipfile.ZipFile(Path(wheel_directory) / name, "w") as wheel:
            for path in files:
                data = path.read_bytes()
                entry = path.relative_to(stage).as_posix()
                _add(wheel, entry, data, executable=path.suffix == ".so")
                record.append(_record_line(entry, data))
            for entry, text in ((f"{dist_info}/METADATA", _metadata()),
                                (f"{dist_info}/WHEEL", _wheel_file())):
                data = text.encode("utf-8")
                _add(wheel, entry, data)
                record.append(_record_line(entry, data))
            record.append(f"{dist_info}/RECORD,,")
            _add(wheel, f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8"))
    return name


def _source_files():
    # What git tracks, where the tree is a checkout; otherwise everything but
    # build folders and caches.
    listed = subprocess.run(["git", "-C", str(_ROOT), "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        return sorted(n for n in listed.stdout.decode().split("\0") if n and (_ROOT / n).is_file())
    skipped = re.compile(r"^(build[^/]*|\.git|\.cache)(/|$)|(^|/)__pycache__(/|$)")
    return sorted(p.relative_to(_ROOT).as_posix() for p in _ROOT.rglob("*")
                  if p.is_file() and not skipped.search(p.relative_to(_ROOT).as_posix()))


def build_sdist(sdist_directory, config_settings=None):
    base = f"mpar-{_version()}"
    name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        pkg_info = _metadata().encode("utf-8")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        sdist.addfile(info, io.BytesIO(pkg_info))
        for entry in _source_files():
            sdist.add(_ROOT / entry, arcname=f"{base}/{entry}", recursive=False)
    return name
