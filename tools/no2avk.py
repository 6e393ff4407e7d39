#!/usr/bin/env -S --block-signal=INT /usr/bin/python3
"""no2avk.py: convert or plot the result files of no2avk.

The command of the no2avk package (python/no2avk in the sources): this file
only finds the package, beside it in the source tree or where `make install`
put it, and runs its command line, as `python3 -m no2avk` does.
"""

import signal

# Ctrl-C is held from the first moment (by env on the first line, before
# the interpreter starts; by this line when run as `python3 no2avk.py`), so
# that it never lands in an import as a KeyboardInterrupt: the package
# takes it (no2avk.atomic.watch_signals) before the numerical libraries load.
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])

import os  # noqa: E402
import sys  # noqa: E402

_HERE = os.path.dirname(os.path.realpath(__file__))
# The package's folder relative to this file in the source tree; the copy
# that `make install` puts in bin/ names the folder it installed it to.
_PACKAGE_PARENTS = ("../python",)


def _package_parent():
    for relative in _PACKAGE_PARENTS:
        parent = os.path.normpath(os.path.join(_HERE, relative))
        if os.path.isfile(os.path.join(parent, "no2avk", "__init__.py")):
            return parent
    return None


if __name__ == "__main__":
    # This file's folder would make `import no2avk` find this file itself.
    if sys.path and os.path.realpath(sys.path[0] or ".") == _HERE:
        del sys.path[0]
    _parent = _package_parent()
    if _parent is not None:
        sys.path.insert(0, _parent)
    from no2avk.interpreter import ensure_complete_python

    ensure_complete_python([os.path.realpath(__file__)] + sys.argv[1:], _parent,
                           sys.argv[1:])
    from no2avk import atomic

    atomic.watch_signals()
    from no2avk.cli import main

    sys.exit(main())
