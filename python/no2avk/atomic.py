"""Replacing an output file only once it is complete: the file is written
under a hidden temporary name beside it and renamed when whole.  A run
stopped by a signal removes the temporary it is writing (see
stop_on_signals), so the earlier file stays as it was and nothing is left
behind; replace_all does the same for files that stand or fall together."""

import errno
import os
import signal
import threading

# The temporaries being written, removed by a terminating signal.
_WRITING = []
# Signals whose default is to end the process.  SIGPIPE is not among them:
# Python ignores it from the start, and a closed pipe is an EPIPE error.
STOPPING = tuple(getattr(signal, name) for name in (
    "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGXCPU",
    "SIGXFSZ") if hasattr(signal, name))


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _stop(signum, frame):
    for tmp in list(_WRITING):
        _unlink(tmp)
    # Ended by the signal itself, so that the caller sees status 128+N.
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)


def stop_on_signals():
    """End the process on a terminating signal as its default does, with
    the temporary being written removed first; returns the handlers it
    replaced, for restore_signals.  A signal ignored when the command
    started (nohup, SIGINT in a background job) stays ignored.  Outside
    the main thread, where Python takes no handler, nothing changes.

    >>> restore_signals(stop_on_signals())      # doctest: +SKIP
    """
    if threading.current_thread() is not threading.main_thread():
        return {}
    previous = {}
    for signum in STOPPING:
        handler = signal.getsignal(signum)
        if handler is not signal.SIG_IGN:
            previous[signum] = signal.signal(signum, _stop)
    return previous


def restore_signals(previous):
    for signum, handler in previous.items():
        signal.signal(signum, signal.SIG_DFL if handler is None else handler)


def check_output(path):
    """Refuse, before any work, an output that cannot be written: an empty
    name, a folder, a folder that does not exist or is not writable.  The
    OSError names ``path`` as given."""
    path = os.fspath(path)
    if path == "":
        raise FileNotFoundError(errno.ENOENT, "an empty name is no file", "''")
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, "is a folder, not a file", path)
    head = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(head):
        raise FileNotFoundError(errno.ENOENT, "no such folder", path)
    if os.statvfs(head).f_flag & os.ST_RDONLY:
        raise OSError(errno.EROFS, os.strerror(errno.EROFS), path)
    if not os.access(head, os.W_OK):
        raise PermissionError(errno.EACCES, "the folder is not writable", path)


def replace(path, write, room=0):
    """Call write(tmp) and rename tmp to path, so that a failed or stopped
    run leaves path as it was.  A failure while writing is an OSError
    naming ``path`` with the system's reason (errno), not the temporary.
    ``room``: bytes the file system must have free for the writer, made
    sure of first (for a library that cannot stop cleanly when it runs out).

    >>> replace("out.txt", lambda tmp: open(tmp, "w").write("done"))  # doctest: +SKIP
    """
    replace_all([(path, write, room)])


def replace_all(jobs):
    """replace for several files that stand or fall together: each
    (path, write, room) of ``jobs`` is written to its temporary in turn, and
    only once all are whole are they renamed, with the terminating signals
    held meanwhile.  A failure or a signal before that removes every
    temporary, so that no path changes.  ``jobs`` may be a generator, so
    that what one file needs is made only when it is written.  Returns the
    paths, in order.

    >>> replace_all([("a.txt", lambda tmp: open(tmp, "w").write("a"), 0),   # doctest: +SKIP
    ...              ("b.txt", lambda tmp: open(tmp, "w").write("b"), 0)])
    ['a.txt', 'b.txt']
    """
    made = []
    renamed = 0
    try:
        for path, write, room in jobs:
            path = os.fspath(path)
            made.append((_temporary(path, room), path))
            _write(made[-1][0], path, write)
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
        try:
            renamed = _rename_all(made)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return [path for _, path in made]
    finally:
        for tmp, _ in made[renamed:]:
            _unlink(tmp)
            if tmp in _WRITING:
                _WRITING.remove(tmp)


def _rename_all(made):
    """Rename every (tmp, path) of ``made``; returns how many.  A rename
    that fails puts back what the ones before it replaced, from hard links
    to the earlier files made first, so that the paths stand or fall
    together; the OSError names the path that failed."""
    earlier = []
    try:
        for tmp, path in made:
            keep = f"{tmp}.earlier"
            _unlink(keep)
            try:
                os.link(path, keep, follow_symlinks=False)
            except OSError:
                keep = None              # no earlier file (or no links here)
            earlier.append(keep)
        for done, (tmp, path) in enumerate(made):
            try:
                os.replace(tmp, path)
            except OSError as e:
                for (_, back), keep in zip(made[:done], earlier):
                    if keep is None:
                        _unlink(back)
                    else:
                        os.replace(keep, back)
                raise OSError(e.errno, e.strerror, path) from None
            _WRITING.remove(tmp)
        return len(made)
    finally:
        for keep in earlier:
            if keep is not None:
                _unlink(keep)


def _temporary(path, room):
    """The hidden temporary beside path, made and registered for removal
    on a signal; an OSError names path."""
    check_output(path)
    head, base = os.path.split(os.path.abspath(path))
    tmp = os.path.join(head, f".{base}.{os.getpid()}.tmp")
    _WRITING.append(tmp)
    try:
        # Made here, so that a folder refusing it is reported by the
        # system's own reason; the writers then truncate it.
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except OSError as e:
        _WRITING.remove(tmp)
        raise OSError(e.errno, e.strerror, path) from None
    try:
        if room:
            os.posix_fallocate(fd, 0, room)
            os.ftruncate(fd, 0)            # the room given back, to the writer
    except OSError as e:
        _unlink(tmp)
        _WRITING.remove(tmp)
        raise OSError(e.errno, e.strerror, path) from None
    finally:
        os.close(fd)
    return tmp


def _write(tmp, path, write):
    try:
        write(tmp)
    except OSError as e:
        if e.errno:
            raise OSError(e.errno, e.strerror or os.strerror(e.errno), path) from e
        raise
