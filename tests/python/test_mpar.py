import collections.abc
import copy
import json
import math
import os
import pickle
import struct
import subprocess
from pathlib import Path

import pytest

import mpar
from conftest import EXAMPLE, single

READ_ERROR = "error when reading the parameter file"
LARGEST_SINGLE = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]
# Half a unit in the last place above the largest single: from there on a
# value rounds to infinity.
OVERFLOW_BOUND = LARGEST_SINGLE + 2.0**103


def lines_of(text):
    return text.split(b"\r\n")[:-1]


# --- Reading the example


@pytest.mark.parametrize(
    "name, expected",
    [
        ("dem_size_x", 400),
        ("catchment_cell_count", 52340),
        ("simulation_end_interval", 8760),
        ("drainage_direction_method", 2),
        ("threshold_area", 50000.0),
        ("time_resolution", 3600.0),
        ("depit_threshold_slope", single(1e-4)),
        ("divergence_threshold", single(-0.05)),
        ("saturated_conductivity_range", (single(1e-6), single(5e-5))),
        ("canopy_storage_range", (single(0.0002), single(0.001))),
        ("subsurface_initial_discharge", single(0.05)),
        ("hydraulic_geometry", tuple(tuple(single(v) for v in row) for row in [
            (0.3, 0.5, 0.4, 0.3), (0.25, 0.45, 0.35, 0.3), (0.2, 0.4, 0.3, 0.25),
            (0.15, 0.35, 0.3, 0.2), (0.1, 0.3, 0.25, 0.2), (0.05, 0.25, 0.2, 0.15)])),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_reads_the_example(name, expected):
    value = getattr(mpar.read(EXAMPLE), name)
    assert value == expected
    assert type(value) is type(expected)


def test_a_geometry_row_is_four_reals():
    p = mpar.read(EXAMPLE)
    assert p.hydraulic_geometry[2] == (single(0.2), single(0.4), single(0.3), single(0.25))
    assert len(p.hydraulic_geometry) == 6


def test_reading_leaves_the_file_as_it_was(example_copy):
    before = example_copy.stat()
    mpar.read(example_copy)
    after = example_copy.stat()
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)


# --- Assigning values: each is stored as the file would hold it


@pytest.mark.parametrize(
    "value",
    [0.1, 1 / 3, 1e-6, -2.5e-5, 123456.789, 16777217, 1e-50, 1.4e-45, -0.0,
     LARGEST_SINGLE, OVERFLOW_BOUND - 2.0**80, -(OVERFLOW_BOUND - 2.0**80), math.inf,
     -math.inf, True],
    ids=["0.1", "third", "1e-6", "negative", "large", "int beyond 2^24", "underflow",
         "smallest subnormal", "negative zero", "largest single", "rounds to largest",
         "rounds to minus largest",
         "infinity", "minus infinity", "bool"],
)
def test_a_real_is_rounded_to_the_nearest_single(value):
    p = mpar.ParameterSet()
    p.threshold_area = value
    assert p.threshold_area == single(value)
    assert math.copysign(1, p.threshold_area) == math.copysign(1, single(value))
    p.saturated_conductivity_range = (value, -value)
    assert p.saturated_conductivity_range == (single(value), single(-value))


def test_nan_is_stored():
    p = mpar.ParameterSet(threshold_area=math.nan)
    assert math.isnan(p.threshold_area)


class Real:
    def __float__(self):
        return 0.1


class Index:
    def __index__(self):
        return 7


class Values(collections.abc.Sequence):
    """A sequence of the caller's own, that is neither a list nor a tuple."""

    def __init__(self, *values):
        self.values = values

    def __getitem__(self, i):
        return self.values[i]

    def __len__(self):
        return len(self.values)


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("dem_size_x", 2**31 - 1, 2**31 - 1),
        ("dem_size_x", -(2**31), -(2**31)),
        ("dem_size_x", Index(), 7),
        ("threshold_area", Real(), single(0.1)),
        ("threshold_area", 7, 7.0),
        ("vegetation_height_range", [1, 2.5], (1.0, 2.5)),
        ("vegetation_height_range", Values(0.1, 0.2), (single(0.1), single(0.2))),
        ("hydraulic_geometry", Values(*[Values(1, 2, 3, 4)] * 6), ((1.0, 2.0, 3.0, 4.0),) * 6),
    ],
    ids=["largest int32", "smallest int32", "__index__", "__float__", "int as real",
         "list as range", "a sequence of the caller's as range", "sequences as geometry"],
)
def test_accepted_values(name, value, expected):
    p = mpar.ParameterSet()
    setattr(p, name, value)
    assert getattr(p, name) == expected


@pytest.mark.parametrize(
    "name, value, error, words",
    [
        ("dem_size_x", 2.5, TypeError, "dem_size_x takes an integer, not float"),
        ("dem_size_x", "3", TypeError, "dem_size_x takes an integer, not str"),
        ("dem_size_x", 2**31, OverflowError, "beyond the 32-bit integer range"),
        ("dem_size_x", -(2**31) - 1, OverflowError, "beyond the 32-bit integer range"),
        ("dem_size_x", 2**80, OverflowError, "beyond the 32-bit integer range"),
        ("threshold_area", "5", TypeError, "threshold_area takes a real number, not str"),
        ("threshold_area", "NaN", TypeError, "threshold_area takes a real number, not str"),
        ("threshold_area", None, TypeError, "takes a real number, not NoneType"),
        ("threshold_area", 1e39, OverflowError, "beyond the single-precision range"),
        ("threshold_area", OVERFLOW_BOUND, OverflowError, "single-precision"),
        ("threshold_area", -OVERFLOW_BOUND, OverflowError, "single-precision"),
        ("threshold_area", 2**200, OverflowError, ""),
        ("vegetation_height_range", (1.0,), ValueError, "takes 2 values, not 1"),
        ("vegetation_height_range", (1.0, 2.0, 3.0), ValueError, "takes 2 values, not 3"),
        ("vegetation_height_range", 1.0, TypeError, "sequence of 2 real numbers"),
        ("vegetation_height_range", (1.0, "x"), TypeError, "takes a real number, not str"),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 5, ValueError, "takes 6 rows, not 5"),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 5 + [(1, 2, 3)], ValueError, "takes 4 values, not 3"),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 5 + [(1, 2, 3, None)], TypeError, "real number"),
        ("hydraulic_geometry", 5, TypeError, "six rows of four"),
        # An unordered or used-up collection cannot say which value is which,
        # and text is no sequence of numbers.
        ("vegetation_height_range", {1.0, 2.0}, TypeError, "sequence of 2 real numbers, not set"),
        ("vegetation_height_range", {1.0: 2.0, 3.0: 4.0}, TypeError, "not dict"),
        ("vegetation_height_range", iter((1.0, 2.0)), TypeError, "not tuple_iterator"),
        ("vegetation_height_range", (x for x in (1.0, 2.0)), TypeError, "not generator"),
        ("vegetation_height_range", "12", TypeError, "sequence of 2 real numbers, not str"),
        ("vegetation_height_range", b"\x01\x02", TypeError, "not bytes"),
        ("vegetation_height_range", bytearray(2), TypeError, "not bytearray"),
        ("hydraulic_geometry", {(1, 2, 3, 4)}, TypeError, "six rows of four real numbers, not set"),
        ("hydraulic_geometry", [(1, 2, 3, 4)] * 5 + [{1, 2, 3, 4}], TypeError, "not set"),
    ],
    ids=["int from float", "int from str", "int32 overflow", "int32 underflow", "huge int",
         "real from str", "real from JSON's NaN", "real from None", "real overflow", "just rounds to infinity",
         "just rounds to minus infinity",
         "int too large for a double", "range too short", "range too long", "range from scalar",
         "range with a str", "five rows", "short row", "row with None", "geometry from scalar",
         "range from set", "range from dict", "range from iterator", "range from generator",
         "range from str", "range from bytes", "range from bytearray", "geometry from set",
         "row from set"],
)
def test_refused_values_leave_the_field_as_it_was(name, value, error, words):
    p = mpar.read(EXAMPLE)
    before = getattr(p, name)
    with pytest.raises(error, match=words):
        setattr(p, name, value)
    assert getattr(p, name) == before
    assert p == mpar.read(EXAMPLE)


class Failing(Values):
    def __getitem__(self, i):
        if i == 1:
            raise ZeroDivisionError("from the caller's own sequence")
        return super().__getitem__(i)


def test_an_error_of_the_callers_sequence_passes_through():
    p = mpar.read(EXAMPLE)
    with pytest.raises(ZeroDivisionError, match="caller's own"):
        p.vegetation_height_range = Failing(1.0, 2.0)
    with pytest.raises(ZeroDivisionError, match="caller's own"):
        p.hydraulic_geometry = Failing(*[(1, 2, 3, 4)] * 6)
    assert p == mpar.read(EXAMPLE)


def test_the_geometry_is_assigned_whole():
    p = mpar.read(EXAMPLE)
    rows = [list(r) for r in p.hydraulic_geometry]
    rows[2][0] = 0.33
    p.hydraulic_geometry = rows
    assert p.hydraulic_geometry[2][0] == single(0.33)
    assert p.hydraulic_geometry[3] == mpar.read(EXAMPLE).hydraulic_geometry[3]
    # The rows are tuples: a row or a value cannot be set in place, so no
    # change is lost on a copy.
    with pytest.raises(TypeError):
        p.hydraulic_geometry[2] = (1, 2, 3, 4)
    with pytest.raises(TypeError):
        p.hydraulic_geometry[2][0] = 1.0


def test_fields_cannot_be_deleted_or_invented():
    p = mpar.ParameterSet()
    with pytest.raises(AttributeError, match="cannot be deleted"):
        del p.threshold_area
    with pytest.raises(AttributeError):
        p.treshold_area = 1.0  # a misspelt name must not pass unnoticed


# --- Construction, comparison, copies


def test_a_new_set_is_all_zero():
    d = mpar.ParameterSet().to_dict()
    assert d["threshold_area"] == 0.0 and d["dem_size_x"] == 0
    assert d["vegetation_height_range"] == [0.0, 0.0]
    assert d["hydraulic_geometry"] == [[0.0] * 4] * 6


def test_keywords_name_fields():
    p = mpar.ParameterSet(threshold_area=0.1, dem_size_x=3, vegetation_height_range=(1, 2))
    assert (p.threshold_area, p.dem_size_x, p.vegetation_height_range) == (single(0.1), 3, (1.0, 2.0))
    with pytest.raises(TypeError, match="no parameter 'treshold_area'"):
        mpar.ParameterSet(treshold_area=1.0)
    with pytest.raises(TypeError, match="keyword arguments only"):
        mpar.ParameterSet(1.0)


def changed(name, value):
    p = mpar.read(EXAMPLE)
    setattr(p, name, value)
    return p


@pytest.mark.parametrize(
    "other",
    [
        changed("dem_size_y", 321),
        changed("threshold_area", 50000.004),
        changed("vegetation_height_range", (0.5, 20.5)),
        changed("hydraulic_geometry", [(0.3, 0.5, 0.4, 0.3)] * 6),
        changed("channel_soil_conductivity_range", (5e-6, 5.1e-5)),
    ],
    ids=["integer", "real one unit off", "range", "geometry", "last field"],
)
def test_sets_differing_in_one_value_are_unequal(other):
    p = mpar.read(EXAMPLE)
    assert p != other and not p == other


def test_equality_is_bit_for_bit():
    assert mpar.read(EXAMPLE) == mpar.read(EXAMPLE)
    # A NaN equals the same NaN, whichever way it came, so that a set
    # holding one equals itself and its copies; its sign makes another.
    nan = mpar.ParameterSet(threshold_area=math.nan)
    assert nan == nan
    assert nan == mpar.ParameterSet(threshold_area="NaN")
    assert nan != mpar.ParameterSet(threshold_area=-math.nan)
    assert mpar.ParameterSet(threshold_area=0.0) != mpar.ParameterSet(threshold_area=-0.0)
    assert mpar.ParameterSet() != mpar.ParameterSet().to_dict()
    with pytest.raises(TypeError):
        hash(mpar.ParameterSet())


@pytest.mark.parametrize(
    "p",
    [
        mpar.read(EXAMPLE),
        mpar.ParameterSet(threshold_area=0.1, ask_threshold=1.4e-45, divergence_threshold=-0.0,
                          d8_dampening_factor=math.inf, dem_size_x=-(2**31),
                          vegetation_height_range=(3.4028235e38, 1 / 3)),
    ],
    ids=["example", "extremes"],
)
def test_repr_evaluates_to_an_equal_set(p):
    text = repr(p)
    assert text.startswith("mpar.ParameterSet(grid_spacing_x=")
    assert eval(text, {"mpar": mpar}) == p


def test_repr_shows_the_shortest_decimal():
    assert "threshold_area=0.1," in repr(mpar.ParameterSet(threshold_area=0.1))
    assert "threshold_area=50000.0," in repr(mpar.read(EXAMPLE))


def bits(p):
    """The 81 values of p as bytes, bit for bit."""
    return b"".join(struct.pack("<i" if type(v) is int else "<f", v) for v in p.values())


@pytest.mark.parametrize(
    "duplicate",
    [copy.copy, copy.deepcopy, lambda p: pickle.loads(pickle.dumps(p))],
    ids=["copy", "deepcopy", "pickle"],
)
def test_copies_are_equal_and_independent(duplicate):
    p = mpar.read(EXAMPLE)
    p.ask_threshold = -math.nan
    p.divergence_threshold = -0.0
    p.d8_dampening_factor = math.nan
    q = duplicate(p)
    assert q == p and q is not p and bits(q) == bits(p)
    q.threshold_area = 1.0
    assert p.threshold_area == 50000.0


# --- to_dict and from_dict


def test_to_dict_has_the_shapes_of_the_json_output():
    d = mpar.read(EXAMPLE).to_dict()
    assert len(d) == 42
    assert list(d)[:3] == ["grid_spacing_x", "grid_spacing_y", "time_resolution"]
    assert type(d["dem_size_x"]) is int and type(d["threshold_area"]) is float
    # Each real as the shortest decimal that reads back to its single.
    assert d["saturated_conductivity_range"] == [1e-6, 5e-5]
    grid = d["hydraulic_geometry"]
    assert type(grid) is list and len(grid) == 6
    assert all(type(row) is list and len(row) == 4 for row in grid)


def test_from_dict_inverts_to_dict_through_json():
    p = mpar.read(EXAMPLE)
    assert mpar.ParameterSet.from_dict(p.to_dict()) == p
    assert mpar.ParameterSet.from_dict(json.loads(json.dumps(p.to_dict()))) == p


def test_from_dict_rounds_like_assignment():
    d = mpar.read(EXAMPLE).to_dict()
    d["threshold_area"] = 0.1
    assert mpar.ParameterSet.from_dict(d).threshold_area == single(0.1)


@pytest.mark.parametrize(
    "edit, error, words",
    [
        (lambda d: d.pop("threshold_area"), KeyError, "misses the parameter 'threshold_area'"),
        (lambda d: d.update(treshold_area=1.0), KeyError, "no parameter is called 'treshold_area'"),
        (lambda d: d.update(dem_size_x=2.5), TypeError, "dem_size_x takes an integer"),
        (lambda d: d.update(vegetation_height_range=[1.0]), ValueError, "takes 2 values"),
    ],
    ids=["missing name", "unknown name", "wrong type", "wrong count"],
)
def test_from_dict_refuses(edit, error, words):
    d = mpar.read(EXAMPLE).to_dict()
    edit(d)
    with pytest.raises(error, match=words):
        mpar.ParameterSet.from_dict(d)


def json_file(tmp_path, *edits):
    """The example with the given (index, line) replacing its lines, as a
    file with LF line ends."""
    lines = EXAMPLE.read_bytes().decode().split("\r\n")
    for index, line in edits:
        lines[index] = line
    path = tmp_path / "ryn.in"
    path.write_text("\n".join(lines))
    return path


def test_nan_and_the_infinities_go_through_the_json_output_and_back(tmp_path, mpar_program):
    path = json_file(tmp_path, (3, "Grid spacing along the x-direction = inf"),
                     (22, "Threshold area = -inf"),
                     (29, "Residual soil water content range = nan 0.08"),
                     (57, "Hydraulic geometry parameters = -inf 0.5 0.4 0.3"),
                     (58, "Hydraulic geometry parameters = nan 0.45 0.35 0.3"))
    shown = subprocess.run([mpar_program, "--json", path], capture_output=True, check=True)
    d = json.loads(shown.stdout)["parameters"]
    assert (d["grid_spacing_x"], d["threshold_area"], d["residual_water_content_range"][0],
            d["hydraulic_geometry"][0][0], d["hydraulic_geometry"][1][0]) == (
        "Infinity", "-Infinity", "NaN", "-Infinity", "NaN")
    # NaN equals nothing, so the sets are compared by the file they write.
    expected = mpar.canonical_text(mpar.read(path))
    assert mpar.canonical_text(mpar.ParameterSet.from_dict(d)) == expected
    assert mpar.canonical_text(mpar.ParameterSet(**d)) == expected


def test_a_spelt_nan_holds_the_bits_of_a_nan_read_from_a_file(tmp_path):
    # One NaN whichever way it came, so that a set read twice is the same
    # bit for bit.
    path = json_file(tmp_path, (22, "Threshold area = nan"))
    read = struct.pack("<f", mpar.read(path).threshold_area)
    assert read == bytes.fromhex("ffffff7f")
    assert struct.pack("<f", mpar.ParameterSet(threshold_area="NaN").threshold_area) == read
    p = mpar.ParameterSet()
    p.threshold_area = float("nan")
    assert struct.pack("<f", p.threshold_area) == read
    d = dict(mpar.read(EXAMPLE).to_dict(), threshold_area="NaN")
    assert struct.pack("<f", mpar.ParameterSet.from_dict(d).threshold_area) == read
    # A text that is no UTF-8 spells nothing either.
    with pytest.raises(TypeError, match='takes a real number, or "NaN"'):
        mpar.ParameterSet(threshold_area="\ud800")


@pytest.mark.parametrize("text", ["nan", "inf", "-inf", "+Infinity", "-NaN", " NaN", "Infinity\0",
                                  "1.5", ""])
def test_a_mapping_takes_no_other_text_for_a_real(text):
    d = mpar.read(EXAMPLE).to_dict()
    for name, value in [("threshold_area", text), ("vegetation_height_range", [0.5, text]),
                        ("hydraulic_geometry", [[0.3, 0.5, 0.4, text]] * 6)]:
        edited = dict(d, **{name: value})
        words = f'{name} takes a real number, or "NaN", "Infinity" or "-Infinity", not'
        with pytest.raises(TypeError, match=words):
            mpar.ParameterSet.from_dict(edited)
        with pytest.raises(TypeError, match=words):
            mpar.ParameterSet(**{name: value})


def test_from_dict_takes_a_mapping_only():
    with pytest.raises(TypeError, match="takes a mapping"):
        mpar.ParameterSet.from_dict([("threshold_area", 1.0)])


# --- Canonical text and writing


def test_canonical_text_of_the_example_is_the_example():
    text = mpar.canonical_text(mpar.read(EXAMPLE))
    assert type(text) is bytes and len(text) == 4384
    assert text == EXAMPLE.read_bytes()
    assert len(lines_of(text)) == 71 and text.endswith(b"\r\n")


def test_writing_what_was_read_leaves_the_bytes_unchanged(example_copy):
    mpar.write(example_copy, mpar.read(example_copy))
    assert example_copy.read_bytes() == EXAMPLE.read_bytes()


def test_a_free_form_file_is_rewritten_canonical(tmp_path):
    # LF line ends, a comment, shortened labels and free-form values.
    lines = EXAMPLE.read_bytes().decode().split("\r\n")
    lines[22] = "Threshold area = 5e4 m2"
    lines[29] = "Residual = 0.05, 0.08"
    lines.insert(3, "a comment without an equals sign")
    path = tmp_path / "ryn.in"
    path.write_text("\n".join(lines))
    p = mpar.read(path)
    assert p == mpar.read(EXAMPLE)
    mpar.write(path, p)
    assert path.read_bytes() == EXAMPLE.read_bytes()


@pytest.mark.parametrize(
    "name, value, record, text",
    [
        ("threshold_area", 40000.0, 23, b"40000.00"),
        ("saturated_conductivity_range", (1e-6, 5e-5), 34, b"0.100E-05 0.500E-04"),
        ("dem_size_x", 512, 6, b"512"),
        ("hydraulic_geometry", [(0.125, 0.5, 0.4, 0.3)] * 6, 60, b"0.125   0.500   0.400   0.300"),
    ],
    ids=["real", "range", "integer", "geometry"],
)
def test_set_and_write(example_copy, name, value, record, text):
    p = mpar.read(example_copy)
    setattr(p, name, value)
    mpar.write(example_copy, p)
    written = example_copy.read_bytes()
    assert written == mpar.canonical_text(p) and len(written) == 4384
    assert lines_of(written)[record - 1].endswith(text)
    assert mpar.read(example_copy) == p


# --- Failures


def test_error_classes():
    assert issubclass(mpar.ReadError, mpar.Error) and issubclass(mpar.WriteError, mpar.Error)
    assert issubclass(mpar.Error, Exception)
    assert issubclass(mpar.ValuesError, mpar.UsageError) and issubclass(mpar.UsageError, ValueError)
    e = mpar.WriteError(12, "Permission denied (unit=12).", "ryn.in:23: where", "ryn.in", 23)
    assert (e.status, e.message, e.detail) == (12, "Permission denied (unit=12).", "ryn.in:23: where")
    assert (e.file, e.line) == ("ryn.in", 23)
    assert pickle.loads(pickle.dumps(e)).line == 23
    assert str(e) == "Permission denied (unit=12).\nryn.in:23: where"
    assert str(mpar.ReadError(1, READ_ERROR)) == READ_ERROR


def check_error(caught, kind, status, message):
    e = caught.value
    assert type(e) is kind
    assert (e.status, e.message) == (status, message)
    assert isinstance(e.detail, str)
    assert str(e) == (f"{message}\n{e.detail}" if e.detail else message)


def garble(path, line, text):
    lines = path.read_bytes().split(b"\r\n")
    lines[line - 1] = text
    path.write_bytes(b"\r\n".join(lines))


@pytest.mark.parametrize(
    "spoil",
    [
        lambda path: garble(path, 23, b"Threshold area = 5OOOO.00"),
        lambda path: garble(path, 30, b"Residual soil water content range = 0.050"),
        lambda path: garble(path, 6, b"DEM rectangle size along the x-direction = 400.5"),
        lambda path: path.write_bytes(b"\r\n".join(path.read_bytes().split(b"\r\n")[:40])),
        lambda path: path.write_bytes(b""),
    ],
    ids=["not a number", "too few values", "real for an integer", "ends early", "empty"],
)
def test_an_unreadable_file_raises_read_error_and_stays(example_copy, spoil):
    spoil(example_copy)
    before = example_copy.read_bytes()
    with pytest.raises(mpar.ReadError) as caught:
        mpar.read(example_copy)
    check_error(caught, mpar.ReadError, 1, READ_ERROR)
    assert example_copy.read_bytes() == before


def test_a_missing_file_raises_read_error_and_is_not_created(tmp_path):
    path = tmp_path / "ryn.in"
    with pytest.raises(mpar.ReadError) as caught:
        mpar.read(path)
    check_error(caught, mpar.ReadError, 1, READ_ERROR)
    assert not path.exists()


def test_a_directory_raises_read_error(tmp_path):
    with pytest.raises(mpar.ReadError) as caught:
        mpar.read(tmp_path)
    check_error(caught, mpar.ReadError, 1, READ_ERROR)


@pytest.mark.parametrize(
    "name, reason",
    [
        ("loop", "Too many levels of symbolic links"),
        ("ryn.in/", "Not a directory"),
        ("n" * 300, "File name too long"),
    ],
    ids=["symbolic link loop", "a file named as a directory", "a name too long"],
)
@pytest.mark.parametrize("call", ["read", "edit"])
def test_a_path_that_cannot_be_opened_raises_read_error(example_copy, name, reason, call):
    (example_copy.parent / "loop").symlink_to("loop")
    path = os.path.join(example_copy.parent, name)
    with pytest.raises(mpar.ReadError) as caught:
        if call == "read":
            mpar.read(path)
        else:
            with mpar.edit(path):
                pass
    check_error(caught, mpar.ReadError, 1, READ_ERROR)
    assert caught.value.detail == f"{path}: {reason} (open)"
    assert example_copy.read_bytes() == EXAMPLE.read_bytes()


def test_a_directory_without_search_permission_is_never_a_write_error(example_copy):
    # Root reads through it; anyone else may not. Either way it is a read.
    directory = example_copy.parent
    directory.chmod(0o600)
    try:
        try:
            assert mpar.read(example_copy).threshold_area == 50000.0
        except mpar.ReadError as e:
            assert e.detail == f"{example_copy}: Permission denied (open)"
    finally:
        directory.chmod(0o700)


# --- The strict reading


SHIFTED = b"# previous value = 40000.0 (changed 2024)"


def with_line_above_23(path, line):
    lines = path.read_bytes().split(b"\r\n")
    lines.insert(22, line)
    path.write_bytes(b"\r\n".join(lines))


def test_a_strict_read_refuses_what_a_lenient_one_takes(example_copy):
    with_line_above_23(example_copy, SHIFTED)
    p = mpar.read(example_copy)
    assert (p.threshold_area, p.ask_threshold) == (40000.0, 50000.0)
    with pytest.raises(mpar.ReadError) as caught:
        mpar.read(example_copy, strict=True)
    check_error(caught, mpar.ReadError, 1, READ_ERROR)
    assert caught.value.detail == (
        f'{example_copy}:23: Threshold area: the line is labelled "# previous value": '
        'a comment with an "=" in it?'
    )
    assert (caught.value.file, caught.value.line) == (str(example_copy), 23)


def test_a_strict_edit_refuses_and_writes_nothing(example_copy):
    garble(example_copy, 23, b"Threshold area = 50 000")
    before = example_copy.read_bytes()
    with pytest.raises(mpar.ReadError) as caught:
        with mpar.edit(example_copy, strict=True) as p:
            p.threshold_area = 1.0
    assert caught.value.detail == (
        f'{example_copy}:23: Threshold area: "000" after the value is ignored; '
        'is "50 000" one number?'
    )
    assert example_copy.read_bytes() == before
    with mpar.edit(example_copy) as p:
        assert p.threshold_area == 50.0
        p.threshold_area = 50000.0
    with mpar.edit(example_copy, strict=True) as p:
        p.threshold_area = 60000.0
    assert mpar.read(example_copy, strict=True).threshold_area == 60000.0


@pytest.mark.parametrize(
    "name, value, record",
    [
        ("threshold_area", 1e8, 23),
        ("dem_size_x", 10**9, 6),
        ("vegetation_height_range", (0.5, -1e6), 42),
        ("d8_dampening_factor", -1e7, 21),
    ],
    ids=["real too large", "integer too wide", "second value of a range", "negative too wide"],
)
def test_a_refused_value_raises_write_error_and_the_file_stays(example_copy, name, value, record):
    p = mpar.read(example_copy)
    setattr(p, name, value)
    before = example_copy.stat()
    message = f"Value does not fit its field in record {record} (unit=12)."
    with pytest.raises(mpar.WriteError) as caught:
        mpar.write(example_copy, p)
    check_error(caught, mpar.WriteError, 12, message)
    after = example_copy.stat()
    assert example_copy.read_bytes() == EXAMPLE.read_bytes()
    assert after.st_mtime_ns == before.st_mtime_ns
    with pytest.raises(mpar.WriteError) as caught:
        mpar.canonical_text(p)
    check_error(caught, mpar.WriteError, 12, message)


# --- Paths


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return str(self.path)


@pytest.mark.parametrize(
    "as_path",
    [str, Path, os.fsencode, FsPath],
    ids=["str", "pathlib", "bytes", "os.PathLike"],
)
def test_paths(example_copy, as_path):
    p = mpar.read(as_path(example_copy))
    p.dem_size_x = 401
    mpar.write(as_path(example_copy), p)
    assert mpar.read(example_copy).dem_size_x == 401


def test_a_path_that_is_no_utf8_is_named_as_os_fsdecode_names_it(tmp_path):
    # The failure is a ReadError like any other, not a failure to decode it.
    path = os.fsencode(tmp_path) + b"/caf\xe9.in"
    with pytest.raises(mpar.ReadError) as caught:
        mpar.read(path)
    assert os.fsencode(caught.value.file) == path
    assert caught.value.detail == f"{os.fsdecode(path)}: No such file or directory (open)"


def test_a_relative_path_is_taken_from_the_working_directory(example_copy, monkeypatch):
    monkeypatch.chdir(example_copy.parent)
    assert mpar.read("ryn.in") == mpar.read(EXAMPLE)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: mpar.read(3), TypeError),
        (lambda: mpar.read("ryn\0.in"), ValueError),
        (lambda: mpar.write(EXAMPLE, mpar.read(EXAMPLE).to_dict()), TypeError),
        (lambda: mpar.canonical_text(None), TypeError),
    ],
    ids=["not a path", "NUL in the path", "write a dict", "text of None"],
)
def test_wrong_arguments(call, error):
    with pytest.raises(error):
        call()




# Values at the edges of notation: exponents at both ends, small steps,
# whole numbers that the exponent form says with fewer digits, and the
# special values.
EDGE_VALUES = {
    "depit_threshold_slope": 90282311680.0,
    "path_threshold_slope": 1.5e-7,
    "divergence_threshold": 3.4e38,
    "saturated_conductivity_range": (1e-30, 2.5e-12),
    "hillslope_soil_conductivity_range": (7e20, 1e-38),
    "threshold_area": 123456789.0,
    "ask_threshold": 0.01,
    "grid_spacing_x": float("inf"),
    "ask_exponent_k": float("nan"),
    "time_resolution": -float("inf"),
    "canopy_storage_range": (0.0001, 16777216.0),
}


def _tokens(segment):
    """The numbers of one field's value text, without JSON's quotes or the
    float('...') around a special value in a repr."""
    import re

    found = re.findall(r"float\('([^']*)'\)|\"([^\"]*)\"|([-0-9.e+]+)", segment)
    return [next(t for t in groups if t) for groups in found]


def test_json_and_repr_spell_every_real_alike(example_copy, mpar_program):
    # The same values set through --set and through attributes: --json and
    # repr must write each of them as the same text.
    import re

    p = mpar.read(example_copy)
    args = [mpar_program, "--json"]
    for name, value in EDGE_VALUES.items():
        setattr(p, name, value)
        values = value if isinstance(value, tuple) else (value,)
        args += ["--set", f"{name}=" + ",".join(repr(v) for v in values)]
    out = subprocess.run([*args, example_copy], capture_output=True, check=True)
    json_text = out.stdout.decode()
    shown = repr(p)
    names = list(p.to_dict())
    for k, name in enumerate(names):
        following = names[k + 1] if k + 1 < len(names) else None
        in_json = re.search(rf'"{name}": (.*?)(, "{following}"|}}}})', json_text).group(1)
        in_repr = re.search(rf"{name}=(.*?)(, {following}=|\)$)", shown).group(1)
        assert _tokens(in_json) == _tokens(in_repr), name
