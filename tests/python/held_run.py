"""A run of the command held at named moments by the hook of no2avk.atomic
(NO2AVK_HOLD): it announces each moment and waits there until resumed, so
that a signal or a change to its folder lands at that moment every time,
without sleeps.  And run_all, to run a table of such cases side by side."""

import concurrent.futures
import os
import select
import signal
import subprocess

from conftest import PACKAGE_PARENT, SCRIPT

# How each signal is sent: Ctrl-C in a terminal signals the whole group.
HOW = [("SIGINT to the group", signal.SIGINT), ("SIGTERM", signal.SIGTERM),
       ("SIGHUP", signal.SIGHUP)]


class HeldRun:
    """``command`` + ``argv`` (no2avk.py itself by default) in a session of
    its own, held at each of ``moments`` the first time it comes there."""

    def __init__(self, argv, moments, cwd, command=(SCRIPT,), ignored=(), umask=None):
        self._ready, ready = os.pipe()
        resume, self._resume = os.pipe()
        env = dict(os.environ, NO2AVK_HOLD=f"{ready}:{resume}:{','.join(moments)}",
                   NO2AVK_TEST_PARENT=PACKAGE_PARENT)

        # Ignored as nohup or a shell's background job leaves them (env
        # rather than a preexec_fn, which is unsafe beside other threads).
        ignore = [f"--ignore-signal={signal.Signals(s).name[3:]}" for s in ignored]
        self.proc = subprocess.Popen([*(["env", *ignore] if ignore else []),
                                      *map(str, command), *map(str, argv)],
                                     cwd=cwd, env=env, umask=-1 if umask is None else umask,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     pass_fds=(ready, resume), start_new_session=True)
        os.close(ready)
        os.close(resume)
        self._lines = b""

    def reached(self, moment, timeout=60):
        """Wait until the run announces ``moment``; fails with its output if
        it ends or announces another one first."""
        while b"\n" not in self._lines:
            got, _, _ = select.select([self._ready], [], [], timeout)
            chunk = os.read(self._ready, 4096) if got else b""
            if not chunk:
                self.proc.kill()
                out, err = self.proc.communicate()
                raise AssertionError(f"the run never reached {moment!r}: status "
                                     f"{self.proc.returncode}, {err.decode(errors='replace')}")
            self._lines += chunk
        line, self._lines = self._lines.split(b"\n", 1)
        assert line == f"at {moment}".encode(), f"expected {moment!r}, the run was {line!r}"

    def resume(self):
        os.write(self._resume, b".")

    def send(self, how, signum):
        if how.endswith("group"):
            os.killpg(self.proc.pid, signum)
        else:
            self.proc.send_signal(signum)

    def finish(self, timeout=20):
        """(status, stdout, stderr) once the run has ended and both its pipes
        closed; fails if it is still running after ``timeout`` seconds or
        left a process in its group."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.communicate()
            raise AssertionError(f"still running {timeout} s later") from None
        finally:
            os.close(self._ready)
            os.close(self._resume)
        try:
            os.killpg(self.proc.pid, 0)
        except ProcessLookupError:
            return self.proc.returncode, out, err
        raise AssertionError("a process of the run is left in its group")


def run_all(cases, check):
    """check(*case) for every case, side by side (each waits on its own
    process); fails listing every case that failed, with its reason."""
    workers = min(16, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(check, *case): case for case in cases}
        failed = []
        for future in concurrent.futures.as_completed(futures):
            try:
                future.result()
            except Exception as e:          # noqa: BLE001 - every case's reason, together
                reason = e if isinstance(e, AssertionError) else repr(e)
                failed.append(f"{' / '.join(map(str, futures[future]))}: {reason}")
    assert not failed, f"{len(failed)} of {len(cases)} cases failed:\n" + "\n".join(sorted(failed))
