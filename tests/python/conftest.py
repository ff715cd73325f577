import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "ryn.in"


def single(x):
    """x rounded to the nearest single, as the standard library packs it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


@pytest.fixture
def example_copy(tmp_path):
    """A scratch copy of the canonical example file."""
    path = tmp_path / "ryn.in"
    shutil.copyfile(EXAMPLE, path)
    return path


@pytest.fixture(scope="session")
def mpar_program(tmp_path_factory):
    """The mpar program, built from this tree (seconds)."""
    build = tmp_path_factory.mktemp("program")
    configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DMPAR_TESTS=OFF"]
    if shutil.which("ninja") is not None:
        configure += ["-G", "Ninja"]
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
    for command in (configure, ["cmake", "--build", build, "--target", "mpar", "--parallel", jobs]):
        subprocess.run(command, check=True, capture_output=True)
    return build / "mpar"
