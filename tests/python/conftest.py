import shutil
import struct
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "ryn.in"


def single(x):
    """x rounded to the nearest single, as the standard library packs it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


@pytest.fixture
def example_copy(tmp_path):
    """A scratch copy of the canonical example file."""
    path = tmp_path / "ryn.in"
    shutil.copyfile(EXAMPLE, path)
    return path
