"""Replacing output files only once complete: each is written under a hidden
temporary name beside it and renamed when all are whole.  A terminating
signal removes the temporaries, whatever moment and thread it comes to.

The command calls watch_signals before the numerical libraries start their
threads: every thread holds the signals, and one thread of this module takes
them (sigwait).  cli.main called from a program of its own has Python
handlers instead (stop_on_signals).  Either way a stop waits for the renames
under way to end.
"""

import contextlib
import errno
import os
import re
import shutil
import signal
import stat
import subprocess
import threading

_WRITING = []                       # the temporaries a signal removes
# Held while a temporary is made and while the renames (or their undoing)
# are under way; a stop takes it and keeps it, so that it comes between them.
_LOCK = threading.Lock()
_STOPPED = []                       # the signal that stops the run
_WATCHED = []                       # the signals watch_signals' thread takes
_CHILDREN = []                      # the tools run for us, which a stop ends too
# Signals whose default is to end the process.  Python ignores SIGPIPE (a
# closed pipe is EPIPE) and SIGXFSZ (EFBIG, naming the file) from the start,
# and an ignored one stays so (see _taken).
STOPPING = tuple(getattr(signal, name) for name in (
    "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGXCPU",
    "SIGXFSZ") if hasattr(signal, name))
# A temporary's name (or its earlier file's link) after ".OUT.", with its pid.
_TEMPORARY = re.compile(r"([0-9]+)\.tmp(\.earlier)?")


def _unlink(path):
    with contextlib.suppress(OSError):
        os.unlink(path)


def _taken():
    """The terminating signals not ignored when the command started (nohup)."""
    return {s for s in STOPPING if signal.getsignal(s) is not signal.SIG_IGN}


def watch_signals():
    """Hold the terminating signals in this thread, the process's only one,
    and take them in a thread of their own: every thread started later
    inherits the mask.  A signal already pending is taken at once.  For the
    command, before the heavy imports; once for the process."""
    if _WATCHED:
        return
    taken = _taken()
    _WATCHED.append(taken)
    signal.pthread_sigmask(signal.SIG_BLOCK, taken)
    # A Ctrl-C held before the mask ends as its default, not as Python's
    # KeyboardInterrupt, and an ignored one waiting is dropped.
    for signum in taken:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, set(STOPPING) - taken)
    if taken:
        threading.Thread(target=_watch, args=(taken,), name="no2avk signals",
                         daemon=True).start()
    _hold("watching")


def _watch(taken):
    _stop(signal.sigwait(taken), blocking=True)     # after a rename under way


def _stop(signum, frame=None, blocking=False):
    """Also the handler of stop_on_signals, in the main thread: at once, or
    at the end of the step under way (see _between_stops)."""
    _STOPPED.append(signum)
    _hold("stopping", wait=False)
    if _LOCK.acquire(blocking=blocking):
        _end(signum)


def _end(signum):
    """End the tools run for us, remove the temporaries and end the process
    by ``signum`` itself."""
    for child in list(_CHILDREN):
        with contextlib.suppress(OSError):
            child.kill()                # it inherited the held signals
            child.wait()
    for tmp in list(_WRITING):
        _unlink(tmp)
    if threading.current_thread() is threading.main_thread():
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    signal.raise_signal(signum)
    os._exit(128 + signum)          # a handler other than the default kept it


@contextlib.contextmanager
def _between_stops():
    """A step a stop comes before or after, never in the middle of."""
    _LOCK.acquire()
    try:
        yield
    finally:
        _LOCK.release()
        if _STOPPED:
            _LOCK.acquire()         # the watching thread may have it: it ends the process
            _end(_STOPPED[0])


def stop_on_signals():
    """For cli.main called from a program of its own: end the process on a
    terminating signal as its default does, the temporaries removed first;
    returns the handlers replaced, for restore_signals.  Nothing changes
    under watch_signals, nor outside the main thread.

    >>> restore_signals(stop_on_signals())      # doctest: +SKIP
    """
    if _WATCHED or threading.current_thread() is not threading.main_thread():
        return {}
    return {signum: signal.signal(signum, _stop) for signum in _taken()}


def restore_signals(previous):      # puts back what stop_on_signals replaced
    for signum, handler in previous.items():
        signal.signal(signum, signal.SIG_DFL if handler is None else handler)


def forget_emptied(path):
    """For a writer that has just opened (and so emptied) its file: ext4
    writes out at its close a whole file that was emptied at its open (0.2 s
    a GB), its guard for programs that rewrite a file in place; a close of
    another descriptor before a value is in drops that guard."""
    os.close(os.open(path, os.O_RDONLY | os.O_CLOEXEC))


def run_tool(argv, **options):
    """subprocess.run(argv, capture_output=True, text=True, **options) for a
    tool run on the command's behalf: a stop ends it with the command, so
    that no process is left (it would hold the signals, as every thread
    here does, and run on)."""
    with subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **options) as child:
        _CHILDREN.append(child)
        try:
            _hold("tool")
            out, err = child.communicate()
        finally:
            _CHILDREN.remove(child)
    return subprocess.CompletedProcess(argv, child.returncode, out, err)


def _held_moments():
    """For the tests of the signals: NO2AVK_HOLD="READY:RESUME:MOMENT,..."
    holds the run at each moment named, the first time, writing "at MOMENT"
    to the descriptor READY and going on at a byte from RESUME."""
    try:
        ready, resume, moments = os.environ["NO2AVK_HOLD"].split(":", 2)
        return int(ready), int(resume), set(moments.split(","))
    except (KeyError, ValueError):
        return None


_HOLD = _held_moments()


def _hold(moment, wait=True):
    if _HOLD is not None and moment in _HOLD[2]:
        _HOLD[2].discard(moment)
        os.write(_HOLD[0], f"at {moment}\n".encode())
        if wait:
            os.read(_HOLD[1], 1)


def check_output(path):
    """Refuse, before any work, an output that cannot be written: an empty
    name, a folder, a symbolic link (never written through), another file
    that is not a regular one, a folder missing or not writable.  The
    OSError names ``path`` as given."""
    path = os.fspath(path)
    if path == "":
        raise FileNotFoundError(errno.ENOENT, "an empty name is no file", "''")
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        mode = stat.S_IFREG             # nothing there: the folder decides
    if stat.S_ISLNK(mode):
        raise OSError(errno.ELOOP, "is a symbolic link, and results are never written "
                      "through one", path)
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, "is a folder, not a file", path)
    if not stat.S_ISREG(mode):
        raise OSError(errno.EINVAL, "not a regular file", path)
    head = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(head):
        raise FileNotFoundError(errno.ENOENT, "no such folder", path)
    if os.statvfs(head).f_flag & os.ST_RDONLY:
        raise OSError(errno.EROFS, os.strerror(errno.EROFS), path)
    if not os.access(head, os.W_OK):
        raise PermissionError(errno.EACCES, "the folder is not writable", path)


def replace(path, write, room=0):
    """Call write(tmp) and rename tmp to path, so that a failed or stopped
    run leaves path as it was; an OSError names ``path``, not tmp.
    ``room``: bytes made sure of first, for a writer that cannot stop
    cleanly when the disk is full.

    >>> replace("out.txt", lambda tmp: open(tmp, "w").write("done"))  # doctest: +SKIP
    """
    replace_all([(path, write, room)])


def replace_all(jobs, written=None):
    """replace for files that stand or fall together: each (path, write,
    room) of ``jobs`` (a generator may make each only when written) to its
    temporary in turn, then all renamed, or, on a failure or signal first,
    none.  ``written(path)`` is called as each temporary is complete.  A file
    replaced keeps its mode (and owner and group where it may).  Returns the
    paths, in order.

    >>> replace_all([("a.txt", lambda tmp: open(tmp, "w").write("a"), 0),   # doctest: +SKIP
    ...              ("b.txt", lambda tmp: open(tmp, "w").write("b"), 0)])
    ['a.txt', 'b.txt']
    """
    made, renamed = [], 0
    try:
        for path, write, room in jobs:
            path = os.fspath(path)
            made.append((_temporary(path, room), path))
            _hold(f"temporary {len(made)}")
            _write(made[-1][0], path, write)
            if written is not None:
                written(path)
        _hold("written")
        renamed = _rename_all(made)
        return [path for _, path in made]
    finally:
        for tmp, _ in made[renamed:]:
            _unlink(tmp)
            if tmp in _WRITING:
                _WRITING.remove(tmp)


def _rename_all(made):
    """Rename every (tmp, path) of ``made``; returns how many.  Of several,
    a rename that fails puts back the earlier files from their links (or
    copies) made first; the OSError names the path that failed."""
    earlier = []
    with _between_stops():
        try:
            for tmp, path in made if len(made) > 1 else ():
                earlier.append(_keep_earlier(tmp, path))
            _hold("renames")
            for done, (tmp, path) in enumerate(made):
                try:
                    os.replace(tmp, path)
                except OSError as e:
                    _put_back(made[:done], earlier)
                    raise OSError(e.errno, e.strerror, path) from None
                _WRITING.remove(tmp)
                _hold(f"renamed {done + 1}")
            return len(made)
        finally:
            for keep in earlier:
                if keep is not None:
                    _unlink(keep)


def _keep_earlier(tmp, path):
    """A hard link to (or copy of) the earlier file at path; None if none."""
    keep = f"{tmp}.earlier"
    _unlink(keep)
    try:
        os.link(path, keep, follow_symlinks=False)
    except FileNotFoundError:
        return None
    except OSError:
        try:
            shutil.copy2(path, keep, follow_symlinks=False)
        except OSError as e:
            _unlink(keep)
            raise OSError(e.errno, e.strerror, path) from None
    return keep


def _put_back(renamed, earlier):
    """Undo the renames of ``renamed``, every one tried."""
    _hold("put back 0")
    for back, ((_, path), keep) in enumerate(zip(renamed, earlier), 1):
        with contextlib.suppress(OSError):
            if keep is None:
                os.unlink(path)
            else:
                os.replace(keep, path)
        _hold(f"put back {back}")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (OSError, OverflowError):
        pass                        # another user's, or no process number at all
    return True


def _remove_stale(head, base):
    """Remove the .BASE.PID.tmp[.earlier] files beside ``base`` in ``head``
    that a run killed beyond cleaning up left: regular files of a process
    that is gone, or of this one's number but not its own."""
    prefix = f".{base}."
    try:
        names = [n for n in os.listdir(head) if n.startswith(prefix)]
    except OSError:
        return
    for name in names:
        match = _TEMPORARY.fullmatch(name, len(prefix))
        if match is None:
            continue
        stale = os.path.join(head, name)
        pid = int(match[1])
        mine = pid == os.getpid() and stale.removesuffix(".earlier") in _WRITING
        if mine or (pid != os.getpid() and _alive(pid)):
            continue
        with contextlib.suppress(OSError):
            if stat.S_ISREG(os.lstat(stale).st_mode):
                os.unlink(stale)


def _temporary(path, room):
    """The hidden temporary beside path, made and registered; an OSError names path."""
    check_output(path)
    head, base = os.path.split(os.path.abspath(path))
    _remove_stale(head, base)
    tmp = os.path.join(head, f".{base}.{os.getpid()}.tmp")
    try:
        with _between_stops():
            _WRITING.append(tmp)
            try:
                # Made here, for a refusing folder's own reason; the writers truncate it.
                fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            except OSError:
                _WRITING.remove(tmp)
                raise
    except OSError as e:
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


def _keep_mode(tmp, path):
    """Give tmp the mode (and owner and group, where it may) of the earlier
    file at path."""
    try:
        earlier = os.lstat(path)
    except FileNotFoundError:
        return
    if not stat.S_ISREG(earlier.st_mode):
        return
    if (earlier.st_uid, earlier.st_gid) != (os.geteuid(), os.getegid()):
        try:
            os.chown(tmp, earlier.st_uid, earlier.st_gid)
        except OSError:
            with contextlib.suppress(OSError):      # what is not ours to give stays as made
                os.chown(tmp, -1, earlier.st_gid)
    os.chmod(tmp, stat.S_IMODE(earlier.st_mode))


def _write(tmp, path, write):
    try:
        write(tmp)
        _keep_mode(tmp, path)
    except OSError as e:
        if e.errno:
            raise OSError(e.errno, e.strerror or os.strerror(e.errno), path) from e
        raise
