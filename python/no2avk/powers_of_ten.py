"""The powers of ten that are exact doubles, 10**0 to 10**22: an integer
of at most 15 digits times or over one of them is rounded once, so it
equals the correctly rounded decimal (float() of its text).  The readers of
the result files and of the columns convert whole columns of digits so.

    >>> int(POWERS[EXACT]) == 10 ** EXACT, int(10.0 ** (EXACT + 1)) == 10 ** (EXACT + 1)
    (True, False)
"""

import numpy as np

EXACT = 22
POWERS = 10.0 ** np.arange(EXACT + 1)
