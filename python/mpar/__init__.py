"""Read, edit and rewrite the catchment model's parameter file "ryn.in".

The reading, the editing into fixed columns and the writing are those of the
mpar program, with the same guarantees: a value that would not read back is
refused and the file is left untouched. Failures are raised as ReadError
(status 1) and WriteError (status 12), carrying the program's own lines.

    import mpar
    with mpar.edit("catchment/ryn.in") as p:
        p.threshold_area = 40000.0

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

import contextlib
import os
from collections.abc import Iterator

from mpar._mpar import ParameterSet
from mpar import _mpar

__all__ = [
    "Error",
    "ReadError",
    "WriteError",
    "ParameterSet",
    "read",
    "write",
    "edit",
    "canonical_text",
]


class Error(Exception):
    """A failure of the parameter file, as the program reports it.

    status is the program's exit status, message its line on standard
    error, and detail the line that locates the failure in the file
    ("PATH:LINE: ..."), or "" where there is none.
    """

    def __init__(self, status: int, message: str, detail: str = "") -> None:
        super().__init__(status, message, detail)
        self.status = status
        self.message = message
        self.detail = detail

    def __str__(self) -> str:
        return f"{self.message}\n{self.detail}" if self.detail else self.message


class ReadError(Error):
    """The parameter file could not be read (status 1)."""


class WriteError(Error):
    """The parameter file could not be written, or a value was refused (status 12)."""


def _raise_failure(status: int, message: str, detail: str) -> None:
    if status == 1:
        raise ReadError(status, message, detail)
    if status == 12:
        raise WriteError(status, message, detail)
    if status != 0:
        raise Error(status, message, detail)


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
    status, message, detail, text = _mpar.canonical_text(p)
    _raise_failure(status, message, detail)
    return text
