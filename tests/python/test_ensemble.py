# The ensemble example on Dask, and what it relies on: the reads and writes
# of the workers' threads let go of the interpreter lock while they wait.
import copy
import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest
from distributed import Client, LocalCluster

import mpar
from conftest import EXAMPLE

ROOT = Path(__file__).resolve().parents[2]


def load_example():
    path = ROOT / "examples" / "ensemble_dask.py"
    found = importlib.util.spec_from_file_location("ensemble_dask", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_a_thousand_trials_on_four_workers_each_in_its_own_directory(tmp_path):
    ensemble = load_example()
    out = tmp_path / "runs"
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        results = ensemble.run_ensemble(client, 1000, out, seed=7)
    assert [r[0] for r in results] == list(range(1000))
    assert len(list(out.iterdir())) == 1000
    base = mpar.read(EXAMPLE)
    for trial, score, written in results:
        directory = ensemble.trial_dir(out, trial)
        assert [f.name for f in directory.iterdir()] == ["ryn.in"]
        # The catchment's file with this trial's values, as the writer
        # puts them in their fields, and nothing else.
        want = mpar.canonical_text(ensemble.with_values(copy.copy(base),
                                                        ensemble.sample(trial, 7)))
        assert (directory / "ryn.in").read_bytes() == want, trial
        assert written == mpar.read(directory / "ryn.in")
        assert score == ensemble.score(written)


def test_the_trials_are_the_same_in_one_process(tmp_path):
    ensemble = load_example()
    results = ensemble.run_in_process(20, tmp_path, seed=7)
    for trial, _, written in results:
        assert (ensemble.trial_dir(tmp_path, trial) / "ryn.in").read_bytes() == mpar.canonical_text(written)


# While the file is locked by another, a read or a write waits for the lock
# inside the library. The main thread can then go on only if the waiting
# call has let go of the interpreter lock; if it had not, the child would
# hang, and the time limit ends it.
WAITS_FOR_THE_LOCK = """
import fcntl, sys, threading, time
import mpar
path, call = sys.argv[1], sys.argv[2]
p = mpar.read(path)
finished = []
def run():
    if call == "read":
        mpar.read(path)
    else:
        mpar.write(path, p)
    finished.append(call)
with open(path, "rb") as f:
    fcntl.flock(f, fcntl.LOCK_EX if call == "read" else fcntl.LOCK_SH)
    t = threading.Thread(target=run)
    t.start()
    spins, until = 0, time.monotonic() + 0.3
    while time.monotonic() < until:
        spins += 1
    assert t.is_alive() and not finished, "the call did not wait for the lock"
    fcntl.flock(f, fcntl.LOCK_UN)
t.join(10)
assert finished == [call]
"""


@pytest.mark.parametrize("call", ["read", "write"])
def test_a_call_that_waits_lets_other_threads_run(example_copy, call):
    subprocess.run([sys.executable, "-c", WAITS_FOR_THE_LOCK, str(example_copy), call],
                   timeout=30, check=True)
