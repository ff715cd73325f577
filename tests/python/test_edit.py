"""mpar.edit: one transaction from the read to the rewrite."""

import multiprocessing
import os

import pytest

import mpar

# Integer parameters wide enough to count up in: eight processes, one each.
COUNTERS = [
    "dem_size_x",
    "dem_size_y",
    "catchment_cell_count",
    "simulation_period_size",
    "simulation_start_interval",
    "simulation_end_interval",
    "sfp_subdivisions",
    "ssfp_subdivisions",
]


def test_edit_rewrites_with_the_change(example_copy):
    with mpar.edit(example_copy) as p:
        assert p.threshold_area == 50000.0
        p.threshold_area = 60000.0
    assert mpar.read(example_copy).threshold_area == 60000.0


def test_an_exception_in_the_block_writes_nothing(example_copy):
    before = example_copy.read_bytes()
    stamp = os.stat(example_copy).st_mtime_ns
    with pytest.raises(KeyError):
        with mpar.edit(example_copy) as p:
            p.threshold_area = 1.0
            raise KeyError("stop")
    assert example_copy.read_bytes() == before
    assert os.stat(example_copy).st_mtime_ns == stamp


@pytest.mark.parametrize(
    "prepare, error, status",
    [
        pytest.param(lambda path: path.unlink(), mpar.ReadError, 1, id="missing file"),
        pytest.param(lambda path: path.write_bytes(b""), mpar.ReadError, 1, id="empty file"),
    ],
)
def test_a_file_that_cannot_be_read(example_copy, prepare, error, status):
    prepare(example_copy)
    with pytest.raises(error) as caught:
        with mpar.edit(example_copy):
            pytest.fail("the block ran for a file that could not be read")
    assert caught.value.status == status
    assert caught.value.message == "error when reading the parameter file"


def test_a_missing_file_is_not_created(tmp_path):
    with pytest.raises(mpar.ReadError):
        with mpar.edit(tmp_path / "ryn.in"):
            pass
    assert not (tmp_path / "ryn.in").exists()


def test_a_refused_value_leaves_the_file(example_copy):
    before = example_copy.read_bytes()
    with pytest.raises(mpar.WriteError) as caught:
        with mpar.edit(example_copy) as p:
            p.threshold_area = 1e8
    assert caught.value.message == "Value does not fit its field in record 23 (unit=12)."
    assert example_copy.read_bytes() == before


def _count_up(path, name, times):
    for _ in range(times):
        with mpar.edit(path) as p:
            setattr(p, name, getattr(p, name) + 1)


def test_processes_editing_at_once_lose_no_change(example_copy):
    # Read, change, write by eight processes at once: each change builds on
    # the one before it, so a change lost shows as a count too small.
    start = mpar.read(example_copy)
    times = 25
    context = multiprocessing.get_context("spawn")
    workers = [
        context.Process(target=_count_up, args=(str(example_copy), name, times))
        for name in COUNTERS
    ]
    for w in workers:
        w.start()
    for w in workers:
        w.join(120)
        assert w.exitcode == 0
    end = mpar.read(example_copy)
    for name in COUNTERS:
        assert getattr(end, name) == getattr(start, name) + times, name


def test_the_lock_is_held_for_the_whole_block(example_copy):
    # A second edit started inside the block can only read the file once the
    # first has written it.
    context = multiprocessing.get_context("spawn")
    with mpar.edit(example_copy) as p:
        p.dem_size_x = 1234
        other = context.Process(target=_count_up, args=(str(example_copy), "dem_size_x", 1))
        other.start()
        other.join(0.5)
        assert other.is_alive(), "the second edit did not wait for the first"
    other.join(60)
    assert other.exitcode == 0
    assert mpar.read(example_copy).dem_size_x == 1235
