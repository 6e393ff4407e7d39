"""Finding a Python that has the companion's modules.

Another python3 (a pyenv or conda one) often comes first on the PATH and
lacks the Debian packages the companion uses; the command then runs itself
again under Debian's interpreter.  Standard library only, and syntax that
old interpreters parse, since this runs before anything else is known.
"""

import importlib.util
import os
import sys

DEBIAN_PYTHON = "/usr/bin/python3"
# Module -> the Debian package that brings it.
REQUIRED = (
    ("numpy", "python3-numpy"),
    ("xarray", "python3-xarray"),
    ("netCDF4", "python3-netcdf4"),
    ("h5py", "python3-h5py"),
    ("matplotlib", "python3-matplotlib"),
)
# What a sub-command needs beyond REQUIRED, by (sub-command, option or
# None): the archive's file is HDF5, only --hdf4 needs HDF4, and the Sun's
# place (also for the sounded air mass) needs ERFA and the IERS series
# astropy ships (without it UT1 is taken as UTC, with a warning).
_SUN = (("erfa", "python3-erfa"), ("astropy", "python3-astropy"))
BY_COMMAND = (
    ("geoms", None, (("h5py", "python3-h5py"),) + _SUN),
    ("geoms", "--hdf4", (("pyhdf", "python3-hdf4"),)),
    ("harp", "--columns", _SUN),
    ("harp", "--air-mass", _SUN),
    ("plot", "--air-mass", _SUN),
    ("compare", None, _SUN),
)
# Set in the environment of the second run, so that it never loops.
_AGAIN = "NO2AVK_PY_RERUN"


def _given(option, args):
    """Whether ``option`` is among ``args``, also as argparse's abbreviation
    of it or with its value after '='."""
    for arg in args:
        if arg == "--":
            return False
        name = arg.split("=", 1)[0]
        if len(name) > 2 and name.startswith("--") and option.startswith(name):
            return True
    return False


def required_modules(args=()):
    """(module, Debian package) that the command line ``args`` (without the
    program's name) needs, in order and each once."""
    command = next((a for a in args if not a.startswith("-")), None)
    needed = list(REQUIRED)
    for name, option, modules in BY_COMMAND:
        if name == command and (option is None or _given(option, args)):
            needed += [m for m in modules if m not in needed]
    return needed


def ensure_complete_python(argv, package_parent=None, args=()):
    """Return when this interpreter has every module the command line
    ``args`` needs; else exec ``DEBIAN_PYTHON argv`` (``package_parent``
    first on PYTHONPATH) when that is another interpreter, or exit with
    status 2 and one line naming the interpreter and what it lacks."""
    lacking = [(m, p) for m, p in required_modules(args) if importlib.util.find_spec(m) is None]
    if not lacking:
        return
    try:
        # Debian's interpreter with its own packages (not a virtual
        # environment made from it, nor a run without site packages).
        debian = os.path.samefile(sys.executable, DEBIAN_PYTHON) \
            and sys.prefix == sys.base_prefix and not sys.flags.no_site
    except OSError:
        debian = False
    if not debian and os.access(DEBIAN_PYTHON, os.X_OK) and not os.environ.get(_AGAIN):
        env = dict(os.environ)
        env[_AGAIN] = sys.executable or "python3"
        if package_parent:
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent,
                                                             env.get("PYTHONPATH")]))
        try:
            os.execve(DEBIAN_PYTHON, [DEBIAN_PYTHON] + list(argv), env)
        except OSError:
            pass
    first = os.environ.get(_AGAIN)
    tried = f" (and {first} before it)" if first and first != sys.executable else ""
    modules = ", ".join(m for m, _ in lacking)
    packages = " ".join(p for _, p in lacking)
    sys.stderr.write(f"no2avk.py: error: {sys.executable}{tried} lacks the module(s) "
                     f"{modules}: install them with 'apt-get install {packages}'\n")
    sys.exit(2)
