# The package for calibration, against the program itself: a set as a
# mapping of its values by the names that --set takes, the PEST files of
# --template and --pest-par, the tables of --values, the JSON of --json,
# and the scipy example.
import json
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys

import pytest

import mpar
from conftest import EXAMPLE, ROOT, single


def run(program, *args, cwd=None):
    return subprocess.run([program, *map(str, args)], capture_output=True, cwd=cwd)


def usage_line(result):
    """The program's usage error, without "mpar: " and the hint after it."""
    assert result.returncode == 2, result.stderr
    first = result.stderr.decode().split("\n")[0]
    assert first.startswith("mpar: ")
    return first[len("mpar: "):]


def schema(program):
    return json.loads(run(program, "--json-schema").stdout)["properties"]["parameters"]["properties"]


def places(names, path=()):
    """(calibration name, index path) for each name of x-calibration-names,
    which has the shape of the field's value."""
    if isinstance(names, str):
        yield names, path
        return
    for i, inner in enumerate(names):
        yield from places(inner, path + (i,))


def at(value, path):
    for i in path:
        value = value[i]
    return value


def put(value, path, new):
    """`value` (a number or nested lists) with `new` at `path`."""
    if not path:
        return new
    copy = list(value)
    copy[path[0]] = put(copy[path[0]], path[1:], new)
    return copy


# --- The keys: every name of the template and of the schema, and no other


def test_every_name_of_the_template_and_the_schema_names_its_value_and_no_other(mpar_program):
    fields = schema(mpar_program)
    example = mpar.read(EXAMPLE)
    before = example.to_dict()
    calibration_names = []
    for field, description in fields.items():
        # The field's JSON name: its attribute's value, and assigned whole.
        p = mpar.read(EXAMPLE)
        assert p[field] == getattr(p, field), field
        p[field] = getattr(p, field)
        assert p == example
        for name, path in places(description["x-calibration-names"]):
            calibration_names.append(name)
            p = mpar.read(EXAMPLE)
            integer = type(at(before[field], path)) is int
            new = len(calibration_names) if integer else len(calibration_names) + 0.5
            assert p[name] == p[name.upper()] == at(getattr(p, field), path), name
            p[name] = new
            assert p[name] == new
            assert p.to_dict() == dict(before, **{field: put(before[field], path, new)}), name
    # The keys are these 81 names and no more; the reals among them stand
    # in the template's order.
    assert sorted(example) == sorted(calibration_names) and len(example) == 81
    template = run(mpar_program, "--template", EXAMPLE).stdout.decode()
    spaces = re.findall(r"~ (\w+) +~", template)
    assert [k for k in example if type(example[k]) is float] == spaces
    assert [line.split()[0] for line in mpar.pest_par(example).splitlines()[1:]] == spaces


def test_the_names_of_set_set_the_values_set_sets(mpar_program, tmp_path):
    # Every calibration name and every other form of name at once, in
    # Python and with --set: the same file.
    p = mpar.read(EXAMPLE)
    settings = []
    for k, name in enumerate(p):
        value = k + 1 if type(p[name]) is int else round(0.125 * (k + 1), 3)
        p[name] = value
        settings.append(f"{name.upper() if k % 2 else name}={value}")
    parts = {
        "saturated_conductivity_range[2]": 3e-5,
        "vegetation_height_range": (0.75, 12.5),
        "hydraulic_geometry[3]": (0.11, 0.22, 0.33, 0.44),
        "hydraulic_geometry[4][2]": 0.375,
        "threshold_area": 45678.25,
        "dem_size_y": 333,
    }
    for name, value in parts.items():
        p[name] = value
        text = ",".join(map(str, value)) if isinstance(value, tuple) else str(value)
        settings.append(f"{name}={text}")
    shutil.copyfile(EXAMPLE, tmp_path / "ryn.in")
    args = [a for s in settings for a in ("--set", s)]
    written = run(mpar_program, *args, tmp_path / "ryn.in")
    assert written.returncode == 0, written.stderr
    assert (tmp_path / "ryn.in").read_bytes() == mpar.canonical_text(p)


@pytest.mark.parametrize(
    "name",
    ["treshold_area", "thresh-area", "ksat", "hg7_1", "hg2_5", "ksat_lo ", "",
     "threshold_area[1]", "saturated_conductivity_range[3]", "saturated_conductivity_range[0]",
     "hydraulic_geometry[0]", "hydraulic_geometry[7]", "hydraulic_geometry[2][5]",
     "hydraulic_geometry[02]", "Threshold_Area"],
)
def test_a_name_that_set_refuses_is_no_key_in_the_words_of_set(mpar_program, name):
    p = mpar.read(EXAMPLE)
    words = usage_line(run(mpar_program, "--check", "--set", f"{name}=1", EXAMPLE))
    for call in (lambda: p[name], lambda: p.__setitem__(name, 1.0), lambda: p.update({name: 1.0})):
        with pytest.raises(KeyError) as caught:
            call()
        assert caught.value.args == (words,)
    assert name not in p and p.get(name) is None
    assert p == mpar.read(EXAMPLE)


def test_keys_that_are_no_text_are_no_keys():
    p = mpar.ParameterSet()
    for key in (3, b"ksat_lo", None, ("ksat_lo",)):
        with pytest.raises(KeyError):
            p[key]
        assert key not in p
    with pytest.raises(TypeError, match="cannot be deleted"):
        del p["ksat_lo"]


# --- The values a key takes


class Number:
    def __float__(self):
        return 0.25


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("ncols", 401, 401),
        ("ncols", -(2**31), -(2**31)),
        ("thresh_area", 40000, 40000.0),
        ("thresh_area", 0.1, single(0.1)),
        ("thresh_area", Number(), 0.25),
        ("thresh_area", "-Infinity", -math.inf),
        ("saturated_conductivity_range[1]", 2e-6, single(2e-6)),
        ("saturated_conductivity_range", [1e-6, "Infinity"], (single(1e-6), math.inf)),
        ("hydraulic_geometry[2]", (1, 2, 3, 4), (1.0, 2.0, 3.0, 4.0)),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 6, ((1.0, 2.0, 3.0, 4.0),) * 6),
    ],
)
def test_a_key_takes_what_set_takes(name, value, expected):
    p = mpar.read(EXAMPLE)
    p[name] = value
    assert p[name] == expected
    assert type(p[name]) is type(expected)


@pytest.mark.parametrize(
    "name, value, error, words",
    [
        # An integer is an int, as --set takes "400" and not "400.0".
        ("ncols", 400.0, TypeError, "ncols: 400.0 is not an integer"),
        ("ncols", "400", TypeError, 'ncols: "400" is not an integer'),
        ("ncols", True, TypeError, "ncols takes an int, not bool"),
        ("dem_size_x", 2**31, OverflowError, "dem_size_x: 2147483648 is out of range for an integer"),
        ("thresh_area", "abc", TypeError, 'thresh_area: "abc" is not a number'),
        ("thresh_area", "nan", TypeError, 'thresh_area: "nan" is not a number'),
        ("thresh_area", "1.5", TypeError, 'thresh_area: "1.5" is not a number'),
        ("thresh_area", None, TypeError, "thresh_area takes a real number, not NoneType"),
        ("thresh_area", False, TypeError, "thresh_area takes a real number, not bool"),
        ("thresh_area", 1e39, OverflowError,
         "thresh_area: 1e+39 is out of range for a single-precision real"),
        ("saturated_conductivity_range", [1e-6], ValueError,
         "saturated_conductivity_range: too few values: 2 needed, 1 given"),
        ("hydraulic_geometry[2]", [1, 2, 3, 4, 5], ValueError,
         "hydraulic_geometry[2]: too many values: 4 needed"),
        ("hydraulic_geometry[2]", [1, 2, "x", 4], TypeError,
         'hydraulic_geometry[2]: "x" is not a number'),
        ("saturated_conductivity_range", 1e-6, TypeError,
         "takes a sequence of 2 values, not float"),
        ("saturated_conductivity_range", {1e-6, 1e-5}, TypeError, "not set"),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 5, ValueError, "takes 6 rows, not 5"),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 5 + [(1, 2, 3)], ValueError,
         "hydraulic_geometry: too few values: 4 needed, 3 given"),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_a_refused_value_changes_nothing(name, value, error, words):
    p = mpar.read(EXAMPLE)
    with pytest.raises(error, match=re.escape(words)):
        p[name] = value
    with pytest.raises(error, match=re.escape(words)):
        p.update([("thresh_area", 1.0), (name, value)])
    assert p == mpar.read(EXAMPLE)


def test_update_takes_a_mapping_pairs_and_keywords():
    p = mpar.ParameterSet()
    p.update(mpar.read(EXAMPLE))  # another set is a mapping of all its values
    assert p == mpar.read(EXAMPLE)
    p.update({"thresh_area": 1.0}, ksat_lo=2e-6)
    p.update([("d8_damp", 1.25), ("hydraulic_geometry[1]", (0.5, 0.5, 0.5, 0.5))])
    p.update(ncols=7)
    assert (p.threshold_area, p.saturated_conductivity_range[0], p.d8_dampening_factor,
            p.hydraulic_geometry[0], p.dem_size_x) == (1.0, single(2e-6), 1.25, (0.5,) * 4, 7)
    with pytest.raises(ValueError, match="pairs"):
        p.update([("thresh_area", 1.0, 2.0)])
    assert dict(p) == {name: p[name] for name in p.keys()} == dict(zip(p, p.values()))


# --- to_dict() and the JSON output


def parameters_text(out):
    """The text of the "parameters" object of one line of --json."""
    line = out.decode()
    assert line.endswith("}}\n")
    return line[line.index('"parameters": ') + len('"parameters": '):-2]


def flat(value):
    """The numbers of a field's value, in order."""
    if isinstance(value, (list, tuple)):
        return [x for item in value for x in flat(item)]
    return [value]


def random_real(rng):
    """A finite single of any magnitude, or one of the edges of notation."""
    while True:
        x = struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))[0]
        if math.isfinite(x):
            return rng.choice([x, x, x, single(10.0 ** rng.randint(-6, 17)), 0.0, -0.0,
                               single(rng.choice([1e-4, 9.999999e-5, 1e16, 9.999999e15]))])


def random_set(rng):
    p = mpar.ParameterSet()
    for name in p:
        p[name] = rng.randint(-(2**31), 2**31 - 1) if type(p[name]) is int else random_real(rng)
    return p


def test_json_dumps_of_to_dict_is_the_text_of_the_json_output(mpar_program, tmp_path):
    numpy = pytest.importorskip("numpy") if not os.environ.get("CI") else __import__("numpy")
    path = tmp_path / "ryn.in"
    lines = EXAMPLE.read_bytes().decode().split("\r\n")
    for index, text in [(3, "Grid spacing along the x-direction = inf"),
                        (22, "Threshold area = -inf"),
                        (29, "Residual soil water content range = nan 0.08"),
                        (58, "Hydraulic geometry parameters = -nan 0.45 0.35 0.3")]:
        lines[index] = text
    path.write_text("\n".join(lines))
    for source in (EXAMPLE, path):
        shown = run(mpar_program, "--json", source)
        assert json.dumps(mpar.read(source).to_dict()) == parameters_text(shown.stdout)
    # Sets of random values, given to the program as to_dict() writes them.
    rng = random.Random(30)
    sets = [random_set(rng) for _ in range(40)]
    values = tmp_path / "values.json"
    values.write_text("".join(json.dumps(p.to_dict()) + "\n" for p in sets))
    for row, p in enumerate(sets, 1):
        shown = run(mpar_program, "--json", "--values", values, "--row", row, EXAMPLE)
        d = p.to_dict()
        assert json.dumps(d) == parameters_text(shown.stdout), row
        assert mpar.ParameterSet.from_dict(json.loads(json.dumps(d))) == p
        # Each real is the shortest decimal of its single, as numpy finds
        # it on its own.
        for field, value in d.items():
            for shown, held in zip(flat(value), flat(getattr(p, field))):
                if type(held) is float:
                    shortest = numpy.format_float_scientific(numpy.float32(held), unique=True)
                    assert shown == float(shortest), (field, shortest)


# --- template() and pest_par()


@pytest.mark.parametrize(
    "options, arguments",
    [
        ([], {}),
        (["--parameters", "thresh_area,KSAT_LO,hydraulic_geometry[2]"],
         {"parameters": "thresh_area,KSAT_LO,hydraulic_geometry[2]"}),
        (["--template=@", "--parameters=dx", "--parameters", "saturated_conductivity_range,hg6_4"],
         {"delimiter": "@", "parameters": ["dx", "saturated_conductivity_range,hg6_4"]}),
    ],
    ids=["every real", "chosen", "another delimiter, repeated"],
)
def test_template_and_pest_par_are_what_the_program_prints(mpar_program, tmp_path, options,
                                                           arguments):
    # A file of values with all their digits, as a calibration leaves it.
    shutil.copyfile(EXAMPLE, tmp_path / "ryn.in")
    with mpar.edit(tmp_path / "ryn.in") as p:
        p.update({"thresh_area": 61234.57, "ksat_lo": 3.27e-6, "hg2_3": 0.412, "dx": 12.5})
    options = options if any(o.startswith("--template") for o in options) else ["--template", *options]
    template = run(mpar_program, *options, tmp_path / "ryn.in")
    assert template.returncode == 0, template.stderr
    assert mpar.template(tmp_path / "ryn.in", **arguments).encode() == template.stdout
    assert mpar.template(p, **arguments).encode() == template.stdout
    chosen = [o for o in options if not o.startswith("--template")]
    par = run(mpar_program, "--pest-par", *chosen, tmp_path / "ryn.in")
    assert par.returncode == 0, par.stderr
    chosen_names = {k: v for k, v in arguments.items() if k == "parameters"}
    assert mpar.pest_par(tmp_path / "ryn.in", **chosen_names).encode() == par.stdout
    assert mpar.pest_par(p, **chosen_names).encode() == par.stdout


@pytest.mark.parametrize(
    "options, arguments",
    [
        (["--template==", ], {"delimiter": "="}),
        (["--template=_"], {"delimiter": "_"}),
        (["--template=~~"], {"delimiter": "~~"}),
        (["--template=a"], {"delimiter": "a"}),
        (["--template=\u00e9"], {"delimiter": "\u00e9"}),
        (["--template", "--parameters", "ncols"], {"parameters": "ncols"}),
        (["--template", "--parameters", "treshold_area"], {"parameters": ["treshold_area"]}),
        (["--template", "--parameters", "thresh_area,,ksat_lo"], {"parameters": "thresh_area,,ksat_lo"}),
        (["--pest-par", "--parameters", "dem_size_x"], {"parameters": "dem_size_x"}),
    ],
    ids=["=", "_", "two characters", "a letter", "beyond ASCII", "an integer", "an unknown name",
         "an empty name", "pest-par: an integer"],
)
def test_what_the_program_refuses_is_a_usage_error_in_its_words(mpar_program, options, arguments):
    words = usage_line(run(mpar_program, *options, EXAMPLE))
    call = mpar.pest_par if options[0] == "--pest-par" else mpar.template
    with pytest.raises(mpar.UsageError) as caught:
        call(EXAMPLE, **arguments)
    e = caught.value
    assert e.status == 2 and isinstance(e, ValueError)
    assert words in (e.message, "--parameters: " + e.message)


def test_no_names_at_all_is_refused():
    with pytest.raises(mpar.UsageError, match="names no value"):
        mpar.template(EXAMPLE, parameters=[])
    with pytest.raises(TypeError, match="names as str"):
        mpar.template(EXAMPLE, parameters=[3])


# --- read_values(): every table that --values takes

# One trial as PEST++ writes doubles, 16 significant digits and more.
TRIAL = {
    "thresh_area": "51234.56789012345",
    "d8_damp": "0.1234567890123456",
    "ksat_lo": "1.234567890123457e-06",
    "ksat_hi": "5.432109876543210e-05",
    "hg2_1": "0.2512345678901234",
    "hg2_2": "0.4498765432109876",
    "hg2_3": "0.3500000000000000",
    "hg2_4": "0.2999999999999999889",
}


def table(first=None, other="", run_id="", extra=()):
    """A table of the trial with a row of every value 1 before it; its
    first column, when it has one, is headed `first` and holds `other` and
    `run_id`. `extra` columns are another template's."""
    header = ([first] if first is not None else []) + list(TRIAL) + list(extra)
    before = ([other] if first is not None else []) + ["1"] * (len(TRIAL) + len(extra))
    row = ([run_id] if first is not None else []) + list(TRIAL.values()) + ["2"] * len(extra)
    return "".join(",".join(line) + "\n" for line in (header, before, row))


def parameter_values(pestpp_layout=False, scaled=False):
    """A parameter value file of the trial, in mpar's layout or PEST++'s; a
    scale of 2 halves each value."""
    text = "single point\n"
    for name, value in TRIAL.items():
        if scaled:
            text += f"{name} {float(value) / 2!r} 2.0 0.0\n"
        elif pestpp_layout:
            text += f"{name:>14}{float(value):25.15E}{1.0:25.15f}{0.0:25.15f}\n"
        else:
            text += f"{name} {value} 1.0 0.0\n"
    return text


def json_rows():
    p = mpar.read(EXAMPLE)
    first = json.dumps({"format": "mpar-parameters/1", "file": "a", "parameters": p.to_dict()})
    p.update({name: float(text) for name, text in TRIAL.items()})
    return first + "\n" + json.dumps(p.to_dict()) + "\n"


TABLES = [
    ("a pestpp-swp sweep, by run id", table("run_id", "0", "3"), ["--run", "3"], {"run": "3"}),
    ("a pestpp-swp sweep, by row", table("run_id", "0", "3"), ["--row", "2"], {"row": 2}),
    ("a pestpp-ies ensemble", table("real_name", "0", "base"), ["--run", "base"], {"run": "base"}),
    ("a pyemu ensemble", table("", "base", "7"), ["--run", "7"], {"run": "7"}),
    ("a table with no column for its runs", table(), ["--row", "2"], {"row": 2}),
    ("the table of a control file with two templates", table("run_id", "0", "3", ["rch_mult"]),
     ["--run", "3", "--ignore-unknown"], {"run": "3", "ignore_unknown": True}),
    ("mpar's parameter value file", parameter_values(), [], {}),
    ("PEST++'s parameter value file", parameter_values(pestpp_layout=True), [], {}),
    ("a parameter value file with a scale", parameter_values(scaled=True), [], {}),
    ("the JSON of --json, by row", json_rows(), ["--row", "2"], {"row": 2}),
    ("a parameters object with parts of fields",
     '{"saturated_conductivity_range[2]": 2e-5, "hydraulic_geometry[2]": [0.1, 0.2, 0.3, 0.4],'
     ' "hydraulic_geometry[3][1]": "NaN"}', [], {}),
]


@pytest.mark.parametrize("form, text, options, arguments", TABLES, ids=[t[0] for t in TABLES])
def test_read_values_gives_what_values_writes(mpar_program, tmp_path, form, text, options,
                                              arguments):
    (tmp_path / "trials").write_text(text)
    (tmp_path / "program").mkdir()
    shutil.copyfile(EXAMPLE, tmp_path / "program" / "ryn.in")
    written = run(mpar_program, "--values", "trials", *options, "program", cwd=tmp_path)
    assert written.returncode == 0, written.stderr
    values = mpar.read_values(tmp_path / "trials", **arguments)
    assert list(values) == [k for k in mpar.ParameterSet() if k in values]
    shutil.copyfile(EXAMPLE, tmp_path / "ryn.in")
    with mpar.edit(tmp_path / "ryn.in") as p:
        p.update(values)
    assert (tmp_path / "ryn.in").read_bytes() == (tmp_path / "program" / "ryn.in").read_bytes()


@pytest.mark.parametrize(
    "text, options, arguments, line",
    [
        ("run_id,thresh_area,rch_mult\n0,40000,1\n", [], {}, 1),
        ("thresh_area\n1\n2\n", ["--row", "5"], {"row": 5}, 0),
        ("thresh_area\n1\n2\n", [], {}, 0),
        ("run_id,thresh_area\n0,1\n1,2\n", ["--run", "7"], {"run": "7"}, 0),
        ("thresh_area,ncols\n1,2.5\n", [], {}, 2),
        ("thresh_area,ksat_lo\n1\n", [], {}, 2),
        ('{"threshold_area": 1,\n "dem_size_x" 2}', [], {}, 2),
        ("single point\nthresh_area 1 1.0\n", [], {}, 2),
        ("\xff\xfet\x00h\x00", [], {}, 1),
    ],
    ids=["unknown column", "no such row", "no row asked for", "no such run", "not an integer",
         "a cell short", "JSON without its colon", "a short line", "UTF-16"],
)
def test_a_file_that_values_refuses_raises_values_error_with_its_place(mpar_program, tmp_path,
                                                                       text, options, arguments,
                                                                       line):
    path = tmp_path / "v"
    path.write_bytes(text.encode("latin-1"))
    words = usage_line(run(mpar_program, "--check", "--values", "v", *options, EXAMPLE,
                           cwd=tmp_path))
    with pytest.raises(mpar.ValuesError) as caught:
        mpar.read_values(path, **arguments)
    e = caught.value
    assert e.status == 2 and isinstance(e, mpar.UsageError)
    assert e.message == words.replace("v", str(path), 1)
    assert (e.file, e.line) == (str(path), line)


def test_a_missing_or_huge_file_of_values(tmp_path):
    with pytest.raises(mpar.ValuesError) as caught:
        mpar.read_values(tmp_path / "none.csv")
    assert caught.value.message == f"{tmp_path / 'none.csv'}: No such file or directory"
    with pytest.raises(mpar.ValuesError, match="larger than 64 MiB, the most it may hold"):
        mpar.read_values("/dev/zero")


@pytest.mark.parametrize(
    "arguments, words",
    [({"row": 1, "run": "1"}, "cannot be combined"), ({"row": 0}, "row counts from 1, not 0")],
)
def test_a_row_is_picked_one_way(tmp_path, arguments, words):
    (tmp_path / "t.csv").write_text("run_id,thresh_area\n1,5\n")
    with pytest.raises(mpar.UsageError, match=words):
        mpar.read_values(tmp_path / "t.csv", **arguments)


# --- The scipy example


def test_the_scipy_example_finds_the_true_values_to_the_fields_resolution(mpar_program, tmp_path):
    if not os.environ.get("CI"):
        pytest.importorskip("scipy")
    import importlib.util

    found = importlib.util.spec_from_file_location("calibrate_scipy",
                                                   ROOT / "examples" / "calibrate_scipy.py")
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    # Its resolutions are those the schema gives.
    fields = schema(mpar_program)
    for name, true in example.TRUE.items():
        field = next(f for f, d in fields.items() if name in json.dumps(d["x-calibration-names"]))
        if "x-decimals" in fields[field]:
            want = 10.0 ** -fields[field]["x-decimals"]
        else:
            want = 10.0 ** (math.floor(math.log10(true)) - fields[field]["x-significant-digits"] + 1)
        assert example.resolution(name, true) == pytest.approx(want), name
    run = subprocess.run([sys.executable, ROOT / "examples" / "calibrate_scipy.py", "--out",
                          tmp_path, "--max-nfev", "30"], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    p = mpar.read(tmp_path / "ryn.in")
    for name, true in example.TRUE.items():
        assert abs(p[name] - true) <= example.resolution(name, true) / 2, name
    # The rest of the file is the catchment's.
    q = mpar.read(EXAMPLE)
    q.update({name: p[name] for name in example.TRUE})
    assert p == q
