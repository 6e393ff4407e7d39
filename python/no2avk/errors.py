"""What the companion raises for an input file it cannot use, and warns
about in a result file it reads."""

import os


class InputFileError(ValueError):
    """An input file that cannot be used; ``path`` and ``line`` (1-based, or
    None) say where, ``reason`` what was expected there.

    >>> str(InputFileError("columns.txt", 3, "expected a number"))
    'columns.txt:3: expected a number'
    """

    def __init__(self, path, line, message):
        self.path, self.line, self.reason = os.fspath(path), line, message
        where = self.path if line is None else f"{self.path}:{line}"
        super().__init__(f"{where}: {message}")


class ResultFileError(InputFileError):
    """A file that is not a no2avk result file, or a pair that does not match."""


class ResultFileWarning(UserWarning):
    """Something in a result file that is read, but deserves attention."""


class ImplausibleTimesWarning(ResultFileWarning):
    """Times the tool warned of: read as printed, refused by a delivery."""
