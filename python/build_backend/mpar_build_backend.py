"""Build backend of the Python package mpar.

Builds the extension with this project's own CMake build (-DMPAR_PYTHON=ON,
against its static libraries), lays the package out with `cmake --install
--component python`, and packs the wheel for the running interpreter. It
uses only the standard library, so that a build needs no download.

Build settings (pip's --config-settings, the -C of python -m build):

    cmake.define.NAME=VALUE    passed to CMake as -DNAME=VALUE, e.g.
                               pip install --config-settings=cmake.define.MPAR_WERROR=ON .

Any other setting is refused, so that a misspelt one does not go unnoticed.

Editable installs (pip install -e .) build in build-editable/ at the top of
the source tree and put its python/ folder on sys.path; see build_editable.

The archives are reproducible: the same tree packs the same bytes. Their
members are sorted, owned by 0/0 without names, with modes 0644 or 0755,
and dated SOURCE_DATE_EPOCH when it is set, else the time of the last
commit (as `git archive` dates its files), else 0 outside a git checkout.
"""

import base64
import gzip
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
import time
import tomllib
import zipfile
from pathlib import Path

_ROOT = Path(__file__).resolve().parents[2]
# Where an editable install builds; it stays, so that the next build is
# incremental. Build folders at the top of the tree are ignored by git.
_EDITABLE_BUILD = _ROOT / "build-editable"
# The earliest time a zip file can hold: 1980-01-01.
_ZIP_EPOCH = 315532800
_DEFINE = "cmake.define."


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


def _git(*arguments):
    """What git prints for the tree, or None where it is no checkout or git
    is missing."""
    try:
        done = subprocess.run(["git", "-C", str(_ROOT), *arguments], capture_output=True)
    except OSError:
        return None
    return done.stdout if done.returncode == 0 and done.stdout else None


def _source_date():
    """The time the archives give their members, in seconds since 1970."""
    setting = os.environ.get("SOURCE_DATE_EPOCH", "")
    if setting:
        if not setting.isdigit():
            raise RuntimeError(f"SOURCE_DATE_EPOCH is not a count of seconds: {setting!r}")
        return int(setting)
    stamp = (_git("log", "-1", "--format=%ct") or b"").strip()
    return int(stamp) if stamp.isdigit() else 0


def _cmake_defines(config_settings):
    """-DNAME=VALUE for each build setting cmake.define.NAME=VALUE."""
    defines = []
    for key, value in (config_settings or {}).items():
        name = key.removeprefix(_DEFINE)
        if name == key or not name:
            raise RuntimeError(f"unknown build setting {key!r}; the backend takes only "
                               f"{_DEFINE}NAME=VALUE, passed to CMake as -DNAME=VALUE")
        # pip gives a list when the same setting is given more than once;
        # as with repeated -D options of CMake, the last one holds.
        for v in value if isinstance(value, list) else [value]:
            defines.append(f"-D{name}={v}")
    return defines


def _run(*command):
    # The build's own lines go to standard error, where pip shows them when
    # the build fails or runs with -v.
    subprocess.run(command, check=True, stdout=sys.stderr)


def _build_extension(build, config_settings):
    """Configures the CMake build in build and builds the extension there."""
    if shutil.which("cmake") is None:
        raise RuntimeError("building the package mpar needs CMake (3.25 or later) on the PATH")
    configure = ["cmake", "-S", str(_ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DMPAR_PYTHON=ON", "-DMPAR_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
    # A build folder keeps the generator it was made with.
    if shutil.which("ninja") is not None and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    _run(*configure, *_cmake_defines(config_settings))
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
    _run("cmake", "--build", str(build), "--target", "mpar_python", "--parallel", jobs)


def _build_package(work, config_settings):
    """Builds the extension and lays out the package under work/stage."""
    build, stage = work / "build", work / "stage"
    _build_extension(build, config_settings)
    _run("cmake", "--install", str(build), "--component", "python", "--prefix", str(stage))
    return stage


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _mode(executable):
    return 0o755 if executable else 0o644


def _pack_wheel(path, files):
    """Writes the wheel at path from (name, bytes, executable) triples and
    the metadata, with its RECORD; the members are sorted and dated alike."""
    dist_info = _dist_info()
    date = time.gmtime(max(_source_date(), _ZIP_EPOCH))[:6]
    members = sorted(files) + [(f"{dist_info}/METADATA", _metadata().encode("utf-8"), False),
                               (f"{dist_info}/WHEEL", _wheel_file().encode("utf-8"), False)]
    record = [_record_line(name, data) for name, data, _ in members] + [f"{dist_info}/RECORD,,"]
    members.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8"), False))
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data, executable in members:
            info = zipfile.ZipInfo(name, date)
            info.external_attr = _mode(executable) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)


def _wheel_name():
    return f"mpar-{_version()}-{_tag()}.whl"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = Path(metadata_directory) / _dist_info()
    target.mkdir(parents=True, exist_ok=True)
    (target / "METADATA").write_text(_metadata(), encoding="utf-8")
    (target / "WHEEL").write_text(_wheel_file(), encoding="utf-8")
    return target.name


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = _wheel_name()
    with tempfile.TemporaryDirectory(prefix="mpar-wheel-") as work:
        stage = _build_package(Path(work), config_settings)
        files = [(p.relative_to(stage).as_posix(), p.read_bytes(), p.suffix == ".so")
                 for p in stage.rglob("*") if p.is_file()]
        _pack_wheel(Path(wheel_directory) / name, files)
    return name


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that installs a path instead of the package: build-editable/python.

    There the CMake build puts the extension and the stubs, and links to the
    package's Python files in the source tree, so that an edit of one shows
    at the next import without a new install; a change to the C++ sources
    shows after `cmake --build build-editable` or another install. A plain
    path in a .pth file, rather than an import hook, because mypy and editors
    follow such a path too, and so see the stubs.
    """
    name = _wheel_name()
    _build_extension(_EDITABLE_BUILD, config_settings)
    package = _EDITABLE_BUILD / "python"
    _pack_wheel(Path(wheel_directory) / name,
                [("mpar-editable.pth", os.fsencode(package) + b"\n", False)])
    return name


def _source_files():
    # What git tracks, where the tree is a checkout; otherwise everything but
    # build folders and caches.
    listed = _git("ls-files", "-z")
    if listed is not None:
        return sorted(n for n in listed.decode().split("\0") if n and (_ROOT / n).is_file())
    skipped = re.compile(r"^(build[^/]*|\.git|\.cache)(/|$)|(^|/)__pycache__(/|$)")
    return sorted(p.relative_to(_ROOT).as_posix() for p in _ROOT.rglob("*")
                  if p.is_file() and not skipped.search(p.relative_to(_ROOT).as_posix()))


def build_sdist(sdist_directory, config_settings=None):
    base = f"mpar-{_version()}"
    name = f"{base}.tar.gz"
    date = _source_date()
    members = [(f"{base}/{entry}", (_ROOT / entry).read_bytes(),
                os.stat(_ROOT / entry).st_mode & 0o111 != 0) for entry in _source_files()]
    members.append((f"{base}/PKG-INFO", _metadata().encode("utf-8"), False))
    # The gzip header holds a time and a file name too: the same time, and
    # no name.
    with open(Path(sdist_directory) / name, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=date) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as sdist:
        for entry, data, executable in sorted(members):
            info = tarfile.TarInfo(entry)
            info.size, info.mtime, info.mode = len(data), date, _mode(executable)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            sdist.addfile(info, io.BytesIO(data))
    return name
