"""mpar.edit: one transaction from the read to the rewrite."""

import fcntl
import multiprocessing
import os
import signal
import subprocess
import sys
import time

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


NESTED_DETAIL = (": already being edited by this process; end that edit before reading, "
                 "writing or editing it again")


@pytest.mark.parametrize(
    "call, error",
    [
        pytest.param(lambda path, p: mpar.read(path), mpar.ReadError, id="read"),
        pytest.param(lambda path, p: mpar.write(path, p), mpar.WriteError, id="write"),
        pytest.param(lambda path, p: mpar.edit(path).__enter__(), mpar.ReadError, id="edit"),
    ],
)
def test_a_file_being_edited_is_refused_at_once_inside_the_edit(example_copy, call, error):
    # Waiting would never end: the edit holds the lock the call waits for.
    with mpar.edit(example_copy) as p:
        with pytest.raises(error) as caught:
            call(example_copy, p)
        assert caught.value.detail == str(example_copy) + NESTED_DETAIL
        p.threshold_area = 60000.0
    assert mpar.read(example_copy).threshold_area == 60000.0


def test_a_file_that_may_not_be_written_is_refused_before_the_block(example_copy):
    os.chmod(example_copy, 0o444)
    with pytest.raises(mpar.WriteError) as caught:
        with mpar.edit(example_copy):
            pytest.fail("the block ran for a file that may not be written")
    assert caught.value.message == "Permission denied (unit=12)."


def test_a_file_replaced_during_the_block_is_not_written(example_copy):
    # An editor's save or a checkout puts another file in its place; the
    # change would go into a file that nobody sees any more.
    saved = example_copy.with_name("saved")
    with pytest.raises(mpar.WriteError) as caught:
        with mpar.edit(example_copy) as p:
            p.threshold_area = 60000.0
            saved.write_bytes(example_copy.read_bytes())
            os.replace(saved, example_copy)
    assert caught.value.message == "Replaced by another file (unit=12)."
    assert mpar.read(example_copy).threshold_area == 50000.0


WAITS_AND_IS_INTERRUPTED = """
import sys, time
import mpar
try:
    with mpar.edit(sys.argv[1]) as p:
        p.threshold_area = 1.0
    print("written")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


def waiter_of(path):
    """The process that waits for a lock on path, as /proc/locks lists it."""
    inode = f":{os.stat(path).st_ino} "
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if len(fields) > 6 and fields[1] == "->" and (fields[6] + " ").endswith(inode):
                    return int(fields[5])
        time.sleep(0.01)
    pytest.fail("the edit never waited for the lock")


def test_ctrl_c_during_a_wait_raises_keyboard_interrupt_at_once(example_copy):
    before = example_copy.read_bytes()
    with open(example_copy, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        child = subprocess.Popen(
            [sys.executable, "-c", WAITS_AND_IS_INTERRUPTED, str(example_copy)],
            stdout=subprocess.PIPE, text=True,
            # As at a terminal: SIGINT raises KeyboardInterrupt.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            assert waiter_of(example_copy) == child.pid
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out, _ = child.communicate(timeout=10)
            took = time.monotonic() - sent
        finally:
            child.kill()
    assert out == "KeyboardInterrupt\n"
    assert took < 0.5, f"KeyboardInterrupt came {took:.2f} s after the signal"
    assert example_copy.read_bytes() == before
