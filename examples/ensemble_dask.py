"""An ensemble of model runs on Dask: sample parameters, write each trial's
ryn.in in its own directory, read it back, and collect a score.

    python3 examples/ensemble_dask.py --trials 1000 --workers 4 --out runs

Each trial starts from the catchment's own file (examples/ryn.in unless
--base says otherwise), copied into runs/trial-NNNNN/, and changes the
calibrated values there. The score stands in for a model run: how far the
values read back lie from a target. distributed.LocalCluster runs the
workers as processes on this machine; a cluster's scheduler address in
--scheduler runs the same tasks there.

A trial takes well under a millisecond and a Dask task costs about as much
again, so trials go to the workers in batches (--batch): one task per batch,
not per trial.
"""

import argparse
import math
import random
import shutil
import sys
import time
from pathlib import Path

import mpar

BASE = Path(__file__).resolve().parent / "ryn.in"

# The values a calibration varies, with the bounds it samples from; the
# target is what the score measures against.
BOUNDS = {
    "threshold_area": (10000.0, 90000.0),
    "saturated_conductivity_range": ((1e-6, 1e-5), (1e-5, 1e-4)),
    "pore_size_index_range": ((0.1, 0.3), (0.3, 0.6)),
    "vegetation_height_range": ((0.1, 1.0), (10.0, 30.0)),
    "d8_dampening_factor": (0.5, 2.0),
}
TARGET = {
    "threshold_area": 40000.0,
    "saturated_conductivity_range": (5e-6, 5e-5),
    "pore_size_index_range": (0.2, 0.45),
    "vegetation_height_range": (0.5, 20.0),
    "d8_dampening_factor": 1.0,
}


def sample(trial, seed):
    """The values of one trial: the same for the same trial and seed."""
    rng = random.Random(seed * 1_000_003 + trial)
    values = {}
    for name, bounds in BOUNDS.items():
        if isinstance(bounds[0], tuple):
            values[name] = tuple(rng.uniform(lo, hi) for lo, hi in bounds)
        else:
            values[name] = rng.uniform(*bounds)
    return values


def with_values(p, values):
    for name, value in values.items():
        setattr(p, name, value)
    return p


def score(p):
    """The stand-in for a model run: the squared relative distance of the
    values in p from the target."""
    total = 0.0
    for name, want in TARGET.items():
        got = getattr(p, name)
        for g, w in zip(got if isinstance(got, tuple) else (got,),
                        want if isinstance(want, tuple) else (want,)):
            total += ((g - w) / w) ** 2
    return total


def trial_dir(out, trial):
    return Path(out) / f"trial-{trial:05d}"


def run_trial(trial, seed, out, base):
    """Writes, reads back and scores one trial in its own directory."""
    directory = trial_dir(out, trial)
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "ryn.in"
    shutil.copyfile(base, path)
    values = sample(trial, seed)
    # One transaction: read, change and rewrite with the file held alone.
    with mpar.edit(path) as p:
        with_values(p, values)
    written = mpar.read(path)
    return trial, score(written), written


def run_batch(trials, seed, out, base):
    return [run_trial(t, seed, out, base) for t in trials]


def batches(trials, size):
    return [list(range(i, min(i + size, trials))) for i in range(0, trials, size)]


def run_ensemble(client, trials, out, seed=1, base=BASE, batch=25):
    """Runs `trials` trials on the Dask client; returns (trial, score,
    ParameterSet read back) for each, in trial order."""
    if __name__ != "__main__" and __name__ in sys.modules:
        # Imported by a name the workers may not be able to import: send
        # the functions themselves, as for a script.
        import cloudpickle
        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    futures = client.map(run_batch, batches(trials, batch), seed=seed, out=str(out),
                         base=str(base), pure=False)
    results = [r for f in client.gather(futures) for r in f]
    return sorted(results, key=lambda r: r[0])


def run_in_process(trials, out, seed=1, base=BASE):
    """The same trials one after the other, without Dask."""
    return run_batch(range(trials), seed, str(out), str(base))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--trials", type=int, default=1000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--batch", type=int, default=25, help="trials per Dask task")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--base", type=Path, default=BASE, help="the catchment's ryn.in")
    parser.add_argument("--out", type=Path, required=True, help="the directory for the trials")
    parser.add_argument("--scheduler", help="a running scheduler's address, instead of a LocalCluster")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    started = time.perf_counter()
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        results = run_ensemble(client, args.trials, args.out, args.seed, args.base, args.batch)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    elapsed = time.perf_counter() - started
    best = min(results, key=lambda r: r[1])
    print(f"{len(results)} trials in {elapsed:.2f} s; best trial {best[0]}, score {best[1]:.4g}")
    print(f"its values are in {trial_dir(args.out, best[0]) / 'ryn.in'}")
    return 0 if all(math.isfinite(r[1]) for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
