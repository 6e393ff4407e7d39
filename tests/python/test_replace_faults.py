"""The exports' files at their renames, through no2avk.py itself: a signal
before the renames, at their start, in their middle and while a failed
rename is undone, with and without earlier files, for a set of files
(--per month) and for one (-o); the temporaries a killed run left behind;
the mode a replaced file keeps; an output that is a link or no regular
file.  Each case's run is held at its moment by the hook of no2avk.atomic;
the cases of a table run side by side."""

import errno
import os
import signal
import stat
import subprocess
import sys
import tempfile

import pytest

import result_writer as rw
from conftest import ANY_SUN, SCRIPT, make_values
from held_run import HOW, HeldRun, run_all
from no2avk import atomic
from compare_fixtures import write_satellite
from no2avk.metadata import example
from no2avk.times import mjd2k
from test_geoms import DAYS, LAT, LON, YEARS, columns_text

HDF5 = b"\x89HDF\r\n\x1a\n"
MAGIC = {".h5": HDF5, ".nc": HDF5, ".png": b"\x89PNG"}
# The harp product is netCDF-3.
MAGIC_OF = {"harp -o": {".nc": b"CDF"}, "compare --plot": {".nc": b"CDF"}}
UMASK = 0o022


def argv(station, command):
    geoms = ["geoms", station, "--columns", station / "columns.txt", *ANY_SUN,
             "--metadata", station / "meta.toml"]
    return {"geoms --per month": geoms + ["--per", "month"],
            "geoms -o": geoms + ["-o", "delivery.h5"],
            "harp -o": ["harp", station, "-o", "product.nc"],
            "netcdf -o": ["netcdf", station, "-o", "results.nc"],
            "plot -o": ["plot", station, "-o", "figure.png"],
            "compare --plot": ["compare", station, "--columns", station / "columns.txt", *ANY_SUN,
                               station / "sat.nc", "--plot", "figure.png", "-o", "pairs.nc"]}[command]


COMMANDS = ["geoms --per month", "geoms -o", "harp -o", "netcdf -o", "compare --plot"]
ALL_COMMANDS = COMMANDS + ["plot -o"]


@pytest.fixture(scope="module")
def station(tmp_path_factory):
    """The test station of test_geoms: results, columns and metadata, with
    measurements in five months."""
    folder = tmp_path_factory.mktemp("station")
    kernels, profiles = make_values(8, 0)
    rw.write_pair(folder, YEARS, DAYS, kernels, profiles, latitude=LAT, longitude=LON, unit=0)
    (folder / "columns.txt").write_text(columns_text(YEARS, DAYS))
    (folder / "meta.toml").write_text(example())
    write_satellite(folder / "sat.nc", mjd2k(YEARS, DAYS), LAT, LON, half_lat=4.0, step=0.5)
    return folder


def export(station, command, cwd, *extra, umask=UMASK):
    return subprocess.run([SCRIPT, *map(str, argv(station, command) + list(extra))], cwd=cwd,
                          capture_output=True, timeout=120, umask=umask)


@pytest.fixture(scope="module")
def written(station, tmp_path_factory):
    """command -> [(name, size)] of an export run to its end, in the order of
    its renames."""
    def run(command):
        out = tmp_path_factory.mktemp("written")
        done = export(station, command, out)
        assert done.returncode == 0, done.stderr
        names = (done.stdout.decode().split() if command.startswith("geoms")
                 else ["pairs.nc", "figure.png"] if command.startswith("compare")
                 else [argv(station, command)[-1]])
        assert sorted(names) == sorted(os.listdir(out))
        return command, [(name, (out / name).stat().st_size) for name in names]
    result = {}
    run_all([(c,) for c in ALL_COMMANDS], lambda c: result.setdefault(*run(c)))
    assert len(result["geoms --per month"]) == 5
    return result


def folder(tmp_path):
    return tempfile.mkdtemp(dir=tmp_path)


def earlier_files(out, names):
    for name in names:
        path = os.path.join(out, name)
        with open(path, "wb") as f:
            f.write(b"earlier " + name.encode())
        os.chmod(path, 0o640)


def assert_as_they_were(out, names, earlier):
    assert sorted(os.listdir(out)) == (sorted(names) if earlier else []), "left or lost"
    for name in names if earlier else ():
        path = os.path.join(out, name)
        with open(path, "rb") as f:
            assert f.read() == b"earlier " + name.encode(), f"{name} changed"
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o640, name


def assert_new(out, command, files, earlier):
    assert sorted(os.listdir(out)) == sorted(name for name, _ in files), "left or lost"
    for name, size in files:
        path = os.path.join(out, name)
        with open(path, "rb") as f:
            head = f.read(8)
        magic = {**MAGIC, **MAGIC_OF.get(command, {})}[os.path.splitext(name)[1]]
        assert head.startswith(magic), f"{name} is no complete file"
        assert os.path.getsize(path) == size, f"{name} is no complete file"
        assert stat.S_IMODE(os.stat(path).st_mode) == (0o640 if earlier else 0o666 & ~UMASK)


# The moment of the signal: (held there, whether the files are the new ones
# after it).  While undone: one rename fails (its temporary removed while
# the run is held at the start of the renames) and the ones before it are
# being put back.
MOMENTS = {
    "before the renames": (lambda n: "written", False),
    "at their start": (lambda n: "renames", True),
    "in their middle": (lambda n: f"renamed {min(2, n)}", True),
    "while undone": (lambda n: f"put back {min(1, n - 1)}", False),
}
EARLIER = {"over earlier files": True, "no earlier files": False}
# The command, or cli.main called by a program of its own (no2avk.main),
# whose Python handlers take the signals instead.
PROGRAM = ("import os, sys; sys.path.insert(0, os.environ['NO2AVK_TEST_PARENT']); "
           "import no2avk; sys.exit(no2avk.main(sys.argv[1:]))")
RUNNERS = {"no2avk.py": [SCRIPT], "no2avk.main": [sys.executable, "-c", PROGRAM]}
SIGNAL_CASES = [(runner, command, moment, how, earlier) for runner in RUNNERS
                for command in COMMANDS for moment in MOMENTS
                for how in [how for how, _ in HOW] + ["no signal"] for earlier in EARLIER
                if how != "no signal" or moment == "while undone"
                if runner == "no2avk.py" or (command, earlier) == ("geoms --per month",
                                                                   "over earlier files")]


def assert_every_thread_holds_the_signals(pid):
    """The premise of the command's design: no thread the kernel could give
    a signal to (the numerical libraries' pools among them) but the one
    that waits for them (its mask lets them through while it waits)."""
    held, waiting = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}, []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/wchan") as f:
                if f.read() == "do_sigtimedwait":
                    waiting.append(task)
                    continue
            with open(f"/proc/{pid}/task/{task}/status") as f:
                mask = int(next(line for line in f if line.startswith("SigBlk:")).split()[1],
                           16)
        except FileNotFoundError:
            continue                # a thread that ended since the listing takes nothing
        assert all(mask >> (s - 1) & 1 for s in held), f"thread {task} takes signals: {mask:x}"
    assert len(waiting) == 1, f"threads waiting for the signals: {waiting}"


def test_a_signal_at_the_renames_leaves_every_file_new_or_every_file_as_it_was(
        station, written, tmp_path):
    def check(runner, command, moment, how, earlier):
        signum, earlier = dict(HOW).get(how), EARLIER[earlier]
        files = written[command]
        names = [name for name, _ in files]
        out = folder(tmp_path)
        if earlier:
            earlier_files(out, names)
        held, new = MOMENTS[moment]
        at = held(len(names))
        failing = min(3, len(names) - 1)     # the fourth file of five, the only one of one
        moments = (["renames"] if moment == "while undone" else []) + [at, "stopping"]
        run = HeldRun(argv(station, command), moments, out, command=RUNNERS[runner],
                      umask=UMASK)
        if moment == "while undone":
            run.reached("renames")
            os.unlink(os.path.join(out, f".{names[failing]}.{run.proc.pid}.tmp"))
            run.resume()
        run.reached(at)
        if runner == "no2avk.py":
            assert_every_thread_holds_the_signals(run.proc.pid)
        if signum is None:
            run.resume()
        else:
            run.send(how, signum)
            if at != "written":
                run.reached("stopping")      # taken: the run ends when the renames do
                run.resume()
        status, _, err = run.finish()
        if signum is None:
            assert status == 2, err
            lines = err.decode().splitlines()
            assert len(lines) == 1 and f"{names[failing]}: No such file" in lines[0], lines
        else:
            assert (status, err) == (-signum, b""), (status, err)
        if new and signum is not None:
            assert_new(out, command, files, earlier)
        else:
            assert_as_they_were(out, names, earlier)

    run_all(SIGNAL_CASES, check)


STALE = [
    # (name, given the output, the numbers of three processes that have
    # ended and of one that runs; a file or what else; whether the next
    # export removes it)
    (lambda out, dead, live: f".{out}.{dead[0]}.tmp", "file", True),
    (lambda out, dead, live: f".{out}.{dead[0]}.tmp.earlier", "file", True),
    (lambda out, dead, live: f".{out}.{live}.tmp", "file", False),
    (lambda out, dead, live: f".{out}.{live}.tmp.earlier", "file", False),
    (lambda out, dead, live: f".other.nc.{dead[0]}.tmp", "file", False),
    (lambda out, dead, live: f".{out}.{dead[0]}.tmp.old", "file", False),
    (lambda out, dead, live: f".{out}.{dead[0]}.0.tmp", "file", False),     # the tool's
    (lambda out, dead, live: f".{out}.x{dead[0]}.tmp", "file", False),
    (lambda out, dead, live: f"{out}.{dead[0]}.tmp", "file", False),
    (lambda out, dead, live: f".{out}.{dead[1]}.tmp", "folder", False),
    (lambda out, dead, live: f".{out}.{dead[2]}.tmp.earlier", "link", False),
]


def test_the_next_export_removes_the_temporaries_of_a_killed_run_and_nothing_else(
        station, written, tmp_path):
    live = os.getpid()
    dead = [subprocess.Popen(["true"]) for _ in range(3)]
    for proc in dead:
        proc.wait()
    dead = [proc.pid for proc in dead]

    def check(command):
        out = folder(tmp_path)
        target = written[command][min(2, len(written[command]) - 1)][0]
        made = {}
        for name_of, kind, removed in STALE:
            name = name_of(target, dead, live)
            path = os.path.join(out, name)
            if kind == "folder":
                os.mkdir(path)
            elif kind == "link":
                os.symlink(target, path)
            else:
                with open(path, "w") as f:
                    f.write("left")
            made[name] = not removed
        done = export(station, command, out)
        assert done.returncode == 0, done.stderr
        left = {name: os.path.lexists(os.path.join(out, name)) for name in made}
        assert left == made, "kept (True) or removed (False), as against expected"
        assert sorted(os.listdir(out)) == sorted([n for n, _ in written[command]] +
                                                 [n for n, kept in made.items() if kept])

    run_all([("harp -o",), ("geoms --per month",)], check)


@pytest.mark.parametrize("earlier", [True, False], ids=["earlier files", "new files"])
def test_a_run_killed_in_the_middle_of_the_renames_is_tidied_by_the_next(
        station, written, tmp_path, earlier):
    command = "geoms --per month"
    files = written[command]
    names = [name for name, _ in files]
    out = folder(tmp_path)
    if earlier:
        earlier_files(out, names)
    run = HeldRun(argv(station, command), ["renamed 2"], out, umask=UMASK)
    run.reached("renamed 2")
    run.send("SIGKILL", signal.SIGKILL)      # nothing can tidy up after this one
    assert run.finish()[0] == -signal.SIGKILL
    left = [n for n in os.listdir(out) if n.startswith(".")]
    assert len(left) == (8 if earlier else 3), left   # temporaries, and links to earlier files
    done = export(station, command, out)
    assert done.returncode == 0, done.stderr
    assert_new(out, command, files, earlier)


def test_a_temporary_of_this_process_number_it_did_not_make_is_stale(tmp_path):
    # A run killed before the machine restarted, whose number this one has.
    out = tmp_path / "x.txt"
    stale = tmp_path / f".x.txt.{os.getpid()}.tmp"
    stale.write_text("left")
    atomic.replace(out, lambda tmp: open(tmp, "w").write("done"))
    assert sorted(os.listdir(tmp_path)) == ["x.txt"]


MODES = [
    # (command, the earlier file's mode or None, umask, the new file's mode)
    ("harp -o", 0o640, UMASK, 0o640),
    ("netcdf -o", 0o600, UMASK, 0o600),
    ("geoms -o", 0o444, UMASK, 0o444),
    ("plot -o", 0o604, UMASK, 0o604),
    ("geoms --per month", 0o640, UMASK, 0o640),
    ("harp -o", None, 0o027, 0o640),
    ("netcdf -o", None, 0o002, 0o664),
]


def test_a_replaced_file_keeps_its_mode(station, tmp_path):
    def check(command, mode, umask, expected):
        out = folder(tmp_path)
        done = export(station, command, out)
        assert done.returncode == 0, done.stderr
        names = os.listdir(out)
        for name in names:
            os.unlink(os.path.join(out, name))
            if mode is not None:
                with open(os.path.join(out, name), "wb") as f:
                    f.write(b"earlier")
                os.chmod(os.path.join(out, name), mode)
        done = export(station, command, out, umask=umask)
        assert done.returncode == 0, done.stderr
        assert sorted(os.listdir(out)) == sorted(names)
        for name in names:
            path = os.path.join(out, name)
            assert os.path.getsize(path) > len(b"earlier"), name
            assert stat.S_IMODE(os.stat(path).st_mode) == expected, \
                f"{name}: {stat.S_IMODE(os.stat(path).st_mode):o}"

    run_all(MODES, check)


LINK = "is a symbolic link, and results are never written through one"
# An output that is no regular file: what it is -> (made at the path given
# the folder, the one line's reason).
NOT_FILES = {
    "a link to a file": (lambda out, path: (open(os.path.join(out, "target"), "w").close(),
                                            os.symlink("target", path)), LINK),
    "a dangling link": (lambda out, path: os.symlink("nowhere", path), LINK),
    "a link to a folder": (lambda out, path: (os.mkdir(os.path.join(out, "target")),
                                              os.symlink("target", path)), LINK),
    "a FIFO": (lambda out, path: os.mkfifo(path), "not a regular file"),
    "a folder": (lambda out, path: os.mkdir(path), "is a folder, not a file"),
}


def test_an_output_that_is_no_regular_file_is_one_line_and_changes_nothing(
        station, written, tmp_path):
    def check(command, what):
        make, reason = NOT_FILES[what]
        out = folder(tmp_path)
        names = [name for name, _ in written[command]]
        earlier_files(out, names)
        refused = names[min(2, len(names) - 1)]
        os.unlink(os.path.join(out, refused))
        make(out, os.path.join(out, refused))
        before = {n: (os.path.islink(os.path.join(out, n)) and os.readlink(os.path.join(out, n)))
                  for n in os.listdir(out)}
        done = export(station, command, out)
        assert done.returncode == 2, done.stderr
        lines = done.stderr.decode().splitlines()
        assert len(lines) == 1 and lines[0].endswith(f"{refused}: {reason}"), lines
        after = {n: (os.path.islink(os.path.join(out, n)) and os.readlink(os.path.join(out, n)))
                 for n in os.listdir(out)}
        assert after == before, "left or changed"
        for name in set(names) - {refused}:
            with open(os.path.join(out, name), "rb") as f:
                assert f.read() == b"earlier " + name.encode()

    run_all([(command, what) for command in ALL_COMMANDS for what in NOT_FILES
             if command in ("geoms --per month", "harp -o") or what == "a link to a file"], check)


def test_without_hard_links_the_earlier_files_are_copied_to_be_put_back(tmp_path, monkeypatch):
    # FAT, exFAT and some network mounts have no hard links.
    names = ["a.txt", "b.txt", "c.txt"]
    for name in names:
        (tmp_path / name).write_text(f"earlier {name}")
    real_replace = os.replace

    def no_links(*args, **kwargs):
        raise OSError(errno.EPERM, os.strerror(errno.EPERM))

    def third_refused(src, dst):
        if str(dst).endswith("c.txt"):
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        return real_replace(src, dst)
    monkeypatch.setattr(atomic.os, "link", no_links)
    monkeypatch.setattr(atomic.os, "replace", third_refused)
    with pytest.raises(OSError) as refused:
        atomic.replace_all((tmp_path / name, lambda tmp: open(tmp, "w").write("new"), 0)
                           for name in names)
    assert (refused.value.errno, refused.value.filename) == (errno.EIO, str(tmp_path / "c.txt"))
    assert sorted(os.listdir(tmp_path)) == names
    assert [(tmp_path / name).read_text() for name in names] == [f"earlier {n}" for n in names]


def test_a_console_closed_before_the_last_line_ends_the_run_quietly_with_the_files_whole(
        station, written, tmp_path):
    """`... | head -1`, or a console gone: the files are in place by the time
    the names or the table are printed, so the run ends as a tool ended by
    SIGPIPE does (141), without a word, rather than failing with the name of
    a file that is whole."""
    def check(command):
        out = folder(tmp_path)
        reader, writer = os.pipe()
        os.close(reader)
        done = subprocess.run([SCRIPT, *map(str, argv(station, command))], cwd=out,
                              stdout=writer, stderr=subprocess.PIPE, timeout=120)
        os.close(writer)
        assert (done.returncode, done.stderr) == (128 + signal.SIGPIPE, b""), done
        assert_new(out, command, written[command], earlier=False)

    run_all([("geoms --per month",), ("compare --plot",)], check)
