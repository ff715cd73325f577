# A file that may not be written: the write fails in the record-file layer,
# which hands the failure back as the outcome of the write.
import pytest

import mpar
from conftest import EXAMPLE


@pytest.mark.parametrize("mode", [0o444, 0o555, 0o400], ids=["r--r--r--", "r-xr-xr-x", "r--------"])
def test_a_file_without_write_bits_raises_write_error_and_stays(example_copy, mode):
    p = mpar.read(example_copy)
    p.threshold_area = 40000.0
    example_copy.chmod(mode)
    before = example_copy.stat()
    with pytest.raises(mpar.WriteError) as caught:
        mpar.write(example_copy, p)
    e = caught.value
    assert (e.status, e.message) == (12, "Permission denied (unit=12).")
    assert e.detail == f"{example_copy}: no write permission bit is set, so the file is left as it is"
    after = example_copy.stat()
    assert example_copy.read_bytes() == EXAMPLE.read_bytes()
    assert (after.st_mtime_ns, after.st_mode) == (before.st_mtime_ns, before.st_mode)
