"""Read, edit and rewrite the catchment model's parameter file "ryn.in".

The reading, the editing into fixed columns and the writing are those of the
mpar program, with the same guarantees: a value that would not read back is
refused and the file is left untouched. Failures are raised as ReadError
(status 1) and WriteError (status 12), carrying the program's own lines.

    import mpar
    with mpar.edit("catchment/ryn.in") as p:
        p.threshold_area = 40000.0
        p["ksat_lo"] = 2e-6          # a value by its calibration name

For calibration tools, template and pest_par give the PEST template and
parameter value file that mpar --template and --pest-par print, and
read_values the values of a row of the tables and files that --values
takes; what those options refuse raises UsageError (ValuesError for the
file of values), with the file and the line.

read and write are two steps: another program may rewrite the file between
them, and its change is then lost. edit is one transaction; use it whenever
a file may be edited by others at the same time (a calibration loop sharing
a file, several scripts, mpar --set).

Every call waits while another program holds the file's lock, letting other
threads run; Ctrl-C raises KeyboardInterrupt at once, and the file is left
as it was. Inside an edit, a read, write or edit of the same file by the
same thread raises at once ("already being edited by this process") instead
of waiting for ever; another thread waits for the edit to end.
"""

import collections.abc
import contextlib
import os
from collections.abc import Iterable, Iterator
from typing import Any, Optional, Union

from mpar._mpar import ParameterSet
from mpar import _mpar

__all__ = [
    "Error",
    "ReadError",
    "WriteError",
    "UsageError",
    "ValuesError",
    "ParameterSet",
    "read",
    "write",
    "edit",
    "canonical_text",
    "template",
    "pest_par",
    "read_values",
]

# A ParameterSet is a mapping of its 81 values by calibration name.
collections.abc.Mapping.register(ParameterSet)


class Error(Exception):
    """A failure, as the program reports it.

    status is the program's exit status, message its line on standard
    error, and detail the line that locates the failure in the file
    ("PATH:LINE: ..."), or "" where there is none. file and line are the
    place in their parts: the path as given ("" where the failure has no
    file) and the line, from 1 (0 where it has no line).
    """

    def __init__(self, status: int, message: str, detail: str = "", file: str = "",
                 line: int = 0) -> None:
        super().__init__(status, message, detail, file, line)
        self.status = status
        self.message = message
        self.detail = detail
        self.file = file
        self.line = line

    def __str__(self) -> str:
        return f"{self.message}\n{self.detail}" if self.detail else self.message


class ReadError(Error):
    """The parameter file could not be read (status 1)."""


class WriteError(Error):
    """The parameter file could not be written, or a value was refused (status 12)."""


class UsageError(Error, ValueError):
    """What the command line refuses as a usage error (status 2): a template
    delimiter, a name of parameters, a file of values."""


class ValuesError(UsageError):
    """A file of values that mpar --values refuses: message says why, in
    the program's words after "mpar: " ("trials.csv:3: unknown column
    \"treshold_area\""), and file and line where."""


def _raise_failure(status: int, message: str, detail: str, file: str = "", line: int = 0,
                   usage: type[UsageError] = UsageError) -> None:
    if status == 0:
        return
    kind = {1: ReadError, 2: usage, 12: WriteError}.get(status, Error)
    raise kind(status, message, detail, file, line)


def read(path, strict: bool = False) -> ParameterSet:
    """Read the parameter file at path (str, bytes or os.PathLike).

    Raises ReadError when the file is missing (it is not created), is not
    a regular file, does not hold every parameter, or is being edited by
    this thread (inside mpar.edit of the same file). With strict, also
    when it holds what the model would read other than it looks (mpar
    --strict): a line under another parameter's label or a comment, a line
    with an "=" where no value is read from it (a header line, after the
    last parameter), a second "=" on a line, a value after those a record
    takes, a value without digits or an empty one, a value cut at column
    512.
    """
    p = ParameterSet()
    _raise_failure(*_mpar.read_file(os.fsencode(path), p, strict))
    return p


def write(path, p: ParameterSet) -> None:
    """Rewrite the parameter file at path from p in the canonical layout.

    Raises WriteError when a value would not read back from its field, the
    file may not be written, or this thread is editing it (inside mpar.edit
    of the same file); the file is then left as it was. To change a file
    that others may change too, use edit: read, then write, loses a change
    made between them.
    """
    _raise_failure(*_mpar.write_file(os.fsencode(path), p))


@contextlib.contextmanager
def edit(path, strict: bool = False) -> Iterator[ParameterSet]:
    """Edit the parameter file at path as one transaction.

        with mpar.edit("catchment/ryn.in") as p:
            p.threshold_area = 60000.0

    The file is opened read-write and its lock held alone from the read to
    the rewrite, so no other mpar, edit or mpar --set can come between them.
    The values read are yielded; when the block ends normally the file is
    rewritten from them (WriteError when a value is refused, or when another
    program replaced or removed the file during the block, as an editor's
    save or a checkout does; the file is then left as it was). When the
    block raises, nothing is written and the exception goes on. Before the
    block runs: ReadError when the file cannot be read, or with strict, as
    read(path, strict=True) says; WriteError when the file may not be
    written; a missing file is not created. Inside the block, mpar.read,
    mpar.write and mpar.edit of the same file raise at once. The path is
    looked up again at the end of the block as it was given, so a relative
    one names another file after a change of working directory.
    """
    transaction = _mpar.Edit()
    p = ParameterSet()
    _raise_failure(*transaction.begin(os.fsencode(path), p, strict))
    try:
        yield p
        _raise_failure(*transaction.commit(p))
    finally:
        transaction.abandon()


def canonical_text(p: ParameterSet) -> bytes:
    """The 4384 bytes that write would put in the file for p.

    Raises WriteError when a value would not read back from its field.
    """
    *outcome, text = _mpar.canonical_text(p)
    _raise_failure(*outcome)
    return text


_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Names = Union[str, Iterable[str], None]


def _set_of(source: Union[ParameterSet, _Path]) -> ParameterSet:
    return source if isinstance(source, ParameterSet) else read(source)


def _names(parameters: _Names) -> Optional[list[str]]:
    if parameters is None:
        return None
    return [parameters] if isinstance(parameters, str) else list(parameters)


def template(source: Union[ParameterSet, _Path], delimiter: str = "~",
             parameters: _Names = None) -> str:
    """The PEST template that mpar --template prints, of a ParameterSet or
    of the parameter file at a path (read as read() reads it).

    parameters chooses the values that are parameters, as --parameters
    does: None for every real, or names, each a calibration name
    ("ksat_lo"), a field ("saturated_conductivity_range") or a geometry row
    ("hydraulic_geometry[2]"); a str is a list separated by commas.
    Raises UsageError for a delimiter or a name that --template refuses.
    The first line ends with LF and the records with CR LF: write the text
    with open(path, "w", newline="") to keep them.
    """
    *outcome, text = _mpar.template(_set_of(source), delimiter, _names(parameters))
    _raise_failure(*outcome)
    return text


def pest_par(source: Union[ParameterSet, _Path], parameters: _Names = None) -> str:
    """The PEST parameter value file that mpar --pest-par prints, of a
    ParameterSet or of the parameter file at a path: "single point", then
    "NAME VALUE 1.0 0.0" for each parameter of template(source, parameters=
    parameters), in its order. Raises UsageError for a name that --pest-par
    refuses.
    """
    *outcome, text = _mpar.pest_par(_set_of(source), _names(parameters))
    _raise_failure(*outcome)
    return text


def read_values(file: _Path, row: Optional[int] = None, run: Optional[str] = None,
                ignore_unknown: bool = False) -> dict[str, Any]:
    """The values that a row of a file gives, as mpar --values takes them:
    by calibration name, in the order of the file's records (the keys of a
    ParameterSet), for p.update(). Values the file does not give are not
    in it.

    The file is any that --values takes: mpar's JSON (one object per row),
    a CSV table (mpar's own, a pestpp-swp sweep, a pestpp-ies or pyemu
    ensemble), a PEST parameter value file. row picks the Nth data row
    from 1 (--row), run the row whose first column holds exactly that text
    (--run); a file of one row needs neither. ignore_unknown skips the
    names that name no value (--ignore-unknown), as a table of a control
    file with several templates needs. Raises ValuesError, with the file
    and the line, for what --values refuses.
    """
    name = os.fsencode(file)
    if row is not None and run is not None:
        raise UsageError(2, "row and run cannot be combined: each picks the row")
    if row is not None and row < 1:
        raise UsageError(2, f"row counts from 1, not {row}")
    *outcome, values = _mpar.read_values(b"./-" if name == b"-" else name, row or 0, run,
                                         ignore_unknown)
    _raise_failure(*outcome, usage=ValuesError)
    return values
