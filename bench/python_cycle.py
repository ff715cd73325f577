#!/usr/bin/env python3
"""One read-set-write cycle of the Python package against one run of the program.

    python bench/python_cycle.py [--program PATH] [--rounds N] [--cycles N]

Run it with an interpreter that has the package installed (pip install .),
after bench/run has built the program in Release (or name another build).
Each cycle sets the threshold area to a new value, so that every write really
changes the file: in process, mpar.read, one assignment and mpar.write; as a
program, one `mpar --set threshold_area=VALUE PATH`, process start included,
from this interpreter as a script would call it. Where the program has no
--set yet, it is a plain run of the program in the file's directory (read and
rewrite, no edit), and the report says so. Rounds alternate which of the two
goes first; the figure of each is the median over all its cycles. The goal:
the cycle in process takes at most a tenth of the program's run.
"""

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import mpar

REPO = Path(__file__).resolve().parents[1]
GOAL = 0.10


def has_set_option(program):
    # An older program ignores its arguments and rewrites ryn.in in its
    # working directory: ask in an empty one.
    with tempfile.TemporaryDirectory() as empty:
        run = subprocess.run([program, "--version"], cwd=empty, capture_output=True, text=True)
        return run.returncode == 0 and run.stdout.startswith("mpar ")


def values():
    # Two values that the field shows differently, in turn.
    while True:
        yield 40000.0
        yield 50000.0


def in_process(path, value):
    p = mpar.read(path)
    p.threshold_area = value
    mpar.write(path, p)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(REPO / "build-bench" / "mpar"),
                        help="the program (default: bench/run's Release build)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--cycles", type=int, default=200)
    args = parser.parse_args()
    args.program = str(Path(args.program).resolve())

    with_set = has_set_option(args.program)
    work = Path(tempfile.mkdtemp(prefix="mpar-cycle-"))
    try:
        path = work / "ryn.in"
        shutil.copyfile(REPO / "examples" / "ryn.in", path)

        def program(value):
            if with_set:
                command = [args.program, "--set", f"threshold_area={value}", str(path)]
                subprocess.run(command, check=True)
            else:
                subprocess.run([args.program], cwd=work, check=True)

        times = {"python": [], "program": []}
        steps = {"python": lambda v: in_process(path, v), "program": program}
        value = values()
        for name in steps:  # warm up both
            steps[name](next(value))
        for r in range(args.rounds):
            order = ["python", "program"] if r % 2 == 0 else ["program", "python"]
            for name in order:
                for _ in range(args.cycles):
                    v = next(value)
                    start = time.perf_counter_ns()
                    steps[name](v)
                    times[name].append(time.perf_counter_ns() - start)
        assert mpar.read(path).threshold_area in (40000.0, 50000.0)
    finally:
        shutil.rmtree(work)

    python_ms = statistics.median(times["python"]) / 1e6
    program_ms = statistics.median(times["program"]) / 1e6
    what = "mpar --set threshold_area=VALUE PATH" if with_set else "mpar, a plain run (it has no --set)"
    print(f"{args.rounds} rounds of {args.cycles} cycles each, alternating order")
    print(f"  {'in process: read, set, write':<40} median {python_ms:8.3f} ms")
    print(f"  {what:<40} median {program_ms:8.3f} ms")
    ratio = python_ms / program_ms
    print(f"  ratio {ratio:.3f} (goal at most {GOAL:.2f}): {'met' if ratio <= GOAL else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
