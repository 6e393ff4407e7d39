"""``python3 -m no2avk``: the same command line as no2avk.py."""

import os
import signal
import sys

from .interpreter import ensure_complete_python

if __name__ == "__main__":
    # Ctrl-C held from here on, as no2avk.py holds it: see there.
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])
    ensure_complete_python(["-m", "no2avk"] + sys.argv[1:],
                           os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                           sys.argv[1:])
    from . import atomic
    atomic.watch_signals()
    from .cli import main
    sys.exit(main())
