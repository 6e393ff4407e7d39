"""Opening an input file so that only a regular file is read: a FIFO, a
device or a socket is refused at once, as the tool refuses them."""

import errno
import os
import stat

from .errors import InputFileError


def open_input(path):
    """``path`` open for reading in binary; InputFileError "not a regular
    file" (IsADirectoryError for a folder, OSError as open() raises it)
    before a byte is read.

    >>> open_input("/dev/null")
    Traceback (most recent call last):
    ...
    no2avk.errors.InputFileError: /dev/null: not a regular file
    """
    path = os.fspath(path)
    # A socket cannot be opened and a FIFO blocks a plain open: look, open
    # without blocking, and look again (the name may have been replaced).
    _regular(path, os.stat(path).st_mode)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        _regular(path, os.fstat(fd).st_mode)
        os.set_blocking(fd, True)
        return open(fd, "rb", closefd=True)
    except BaseException:
        os.close(fd)
        raise


def _regular(path, mode):
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not stat.S_ISREG(mode):
        raise InputFileError(path, None, "not a regular file")
