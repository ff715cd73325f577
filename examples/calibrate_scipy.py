"""Calibrates four parameters of a toy model with scipy.optimize.least_squares.

    venv/bin/python examples/calibrate_scipy.py --out run

Each trial puts its values into the catchment's ryn.in (a copy in --out) by
their calibration names, as one mpar.edit, and then runs the model. The
model here stands in for the real one: a few functions of the values as
mpar reads them back from the file, which keeps each to its field's
resolution. The observations are the model's outputs at the true values;
the calibration starts from the file's own values and must find those.

The file keeps thresh_area and d8_damp to 2 decimals, hg2_3 to 3, and
ksat_lo to 3 significant digits (`mpar --json-schema` gives each field's
x-decimals or x-significant-digits). A change smaller than that never
reaches the model, so the finite differences of the Jacobian take steps of
several resolutions, and least_squares works on values scaled to about 1.
"""

import argparse
import math
import shutil
import sys
from pathlib import Path

import numpy as np
from scipy.optimize import least_squares

import mpar

BASE = Path(__file__).resolve().parent / "ryn.in"

# The values calibrated, by calibration name, with the bounds of the search
# and the value the observations were made with.
PARAMETERS = {
    #              lower     upper     true
    "thresh_area": (20000.0, 90000.0, 61234.57),
    "ksat_lo": (1e-7, 1e-5, 3.27e-6),
    "d8_damp": (0.5, 3.0, 1.37),
    "hg2_3": (0.1, 0.9, 0.412),
}
NAMES = list(PARAMETERS)
TRUE = {name: bounds[2] for name, bounds in PARAMETERS.items()}
TIMES = range(1, 9)


def resolution(name, value):
    """The smallest change of `value` that the file keeps."""
    if name == "ksat_lo":  # E10.3: 3 significant digits
        return 10.0 ** (math.floor(math.log10(abs(value))) - 2)
    return 0.001 if name.startswith("hg") else 0.01  # F8.3; F10.2


def model(p):
    """The stand-in for a model run: outputs of the values in p."""
    area, k, damp, hg = (p[name] for name in NAMES)
    runoff = [area / 1e4 * (1.0 - math.exp(-k * 1e5 * t / 4.0)) for t in TIMES]
    storage = [hg * t + damp * math.exp(-t / 3.0) for t in TIMES]
    return np.array(runoff + storage)


def observations():
    """What the model gives for the true values."""
    return model(TRUE)


class Trials:
    """The trials of a calibration of the file at `path`, each one edit of
    it by calibration name and one run of the model on what it holds."""

    def __init__(self, path, scale):
        self.path = path
        self.scale = scale
        self.observed = observations()
        self.count = 0

    def values(self, x):
        return {name: float(v) * s for name, v, s in zip(NAMES, x, self.scale)}

    def residuals(self, x):
        self.count += 1
        with mpar.edit(self.path) as p:
            p.update(self.values(x))
        return model(mpar.read(self.path)) - self.observed


def calibrate(path, max_nfev=100):
    """Calibrates the file at `path` in place; returns the values it then
    holds, by calibration name, and the number of trials. max_nfev is
    least_squares's own: the trials of the Jacobian come on top."""
    start = mpar.read(path)
    scale = np.array([start[name] for name in NAMES])
    trials = Trials(path, scale)
    lower = [PARAMETERS[n][0] / s for n, s in zip(NAMES, scale)]
    upper = [PARAMETERS[n][1] / s for n, s in zip(NAMES, scale)]
    # Steps of 20 resolutions at the start, relative to the scaled values.
    step = [20 * resolution(n, s) / s for n, s in zip(NAMES, scale)]
    result = least_squares(trials.residuals, np.ones(len(NAMES)), bounds=(lower, upper),
                           diff_step=step, max_nfev=max_nfev)
    # The best values found, written once more: the last trial may have
    # been a step of the Jacobian.
    trials.residuals(result.x)
    found = mpar.read(path)
    return {name: found[name] for name in NAMES}, trials.count


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", type=Path, default=BASE, help="the catchment's ryn.in")
    parser.add_argument("--out", type=Path, required=True, help="the directory to calibrate in")
    parser.add_argument("--max-nfev", type=int, default=100,
                        help="least_squares's most evaluations, the Jacobian's not counted")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    path = args.out / "ryn.in"
    shutil.copyfile(args.base, path)
    found, count = calibrate(path, args.max_nfev)
    print(f"{count} trials; the values in {path}:")
    print(f"{'name':12} {'true':>12} {'found':>12}")
    recovered = True
    for name in NAMES:
        close = abs(found[name] - TRUE[name]) <= resolution(name, TRUE[name]) / 2
        recovered = recovered and close
        print(f"{name:12} {TRUE[name]:12.7g} {found[name]:12.7g}{'' if close else '  (off)'}")
    return 0 if recovered else 1


if __name__ == "__main__":
    sys.exit(main())
