#!/usr/bin/env python3
"""Throughput of the ensemble example (examples/ensemble_dask.py) on Dask
against the same trials in one process.

    python3 bench/ensemble_throughput.py [--trials N] [--workers N] [--batch N]... [--rounds N]

Run it with an interpreter that has the package installed (pip install .)
and Debian's python3-distributed. Each round runs the same trials (copy the
catchment's file into the trial's directory, set the sampled values, write,
read back, score) once in this process and once on a LocalCluster for each
batch size, every run into a fresh directory; the cluster is started once,
before the rounds, and its start-up is reported on its own. The figure of
each is the median over the rounds, in trials per second.
"""

import argparse
import importlib.util
import statistics
import tempfile
import time
from pathlib import Path

from distributed import Client, LocalCluster

REPO = Path(__file__).resolve().parents[1]


def load_example():
    found = importlib.util.spec_from_file_location("ensemble_dask",
                                                   REPO / "examples" / "ensemble_dask.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def timed(run):
    with tempfile.TemporaryDirectory() as out:
        started = time.perf_counter()
        results = run(Path(out))
        elapsed = time.perf_counter() - started
    return elapsed, results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--trials", type=int, default=4000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--batch", type=int, action="append",
                        help="trials per task (repeatable; default 1, 25 and 250)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    batch_sizes = args.batch or [1, 25, 250]
    ensemble = load_example()

    started = time.perf_counter()
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    client = Client(cluster)
    client.wait_for_workers(args.workers)
    start_up = time.perf_counter() - started

    times = {"one process": []}
    times.update({f"Dask, batch {b}": [] for b in batch_sizes})
    try:
        for _ in range(args.rounds):
            elapsed, results = timed(lambda out: ensemble.run_in_process(args.trials, out))
            assert len(results) == args.trials
            times["one process"].append(elapsed)
            for b in batch_sizes:
                elapsed, results = timed(
                    lambda out: ensemble.run_ensemble(client, args.trials, out, batch=b))
                assert len(results) == args.trials
                times[f"Dask, batch {b}"].append(elapsed)
    finally:
        client.close()
        cluster.close()

    print(f"{args.trials} trials, {args.workers} workers, {args.rounds} rounds; "
          f"cluster start-up {start_up:.2f} s")
    base = statistics.median(times["one process"])
    for name, samples in times.items():
        median = statistics.median(samples)
        print(f"{name:>16}: {args.trials / median:9.0f} trials/s "
              f"({median * 1e3 / args.trials:.3f} ms per trial, {base / median:.2f}x one process)")


if __name__ == "__main__":
    main()
