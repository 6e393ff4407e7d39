"""What the reader raises for a file that is not a no2avk result file, and
warns about for one it reads with missing values."""

import os


class ResultFileError(ValueError):
    """A file that is not a no2avk result file, or a pair that does not match.

    ``path`` and ``line`` (1-based, or None) tell where the layout broke.
    """

    def __init__(self, path, line, message):
        self.path = os.fspath(path)
        self.line = line
        self.reason = message
        where = self.path if line is None else f"{self.path}:{line}"
        super().__init__(f"{where}: {message}")


class ResultFileWarning(UserWarning):
    """Something in a result file that is read, but deserves attention."""
