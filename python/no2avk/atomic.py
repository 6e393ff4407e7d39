"""Replacing an output file only once it is complete."""

import errno
import os


def _replace_atomically(path, write):
    """Call write(tmp) and rename tmp to path, so a failed run leaves path as it was."""
    path = os.fspath(path)
    head, base = os.path.split(os.path.abspath(path))
    if not os.path.isdir(head):
        raise FileNotFoundError(errno.ENOENT, "no such directory", path)
    tmp = os.path.join(head, f".{base}.{os.getpid()}.tmp")
    try:
        try:
            write(tmp)
        except OSError as e:
            if e.filename is not None and os.fsdecode(e.filename) == tmp:
                raise OSError(e.errno, e.strerror, path) from e   # the name asked for
            raise
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise
