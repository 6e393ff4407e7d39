"""One variable of an exported file, whatever its format: the NetCDF, HARP
and GEOMS writers all take a list of these.

``values`` is the array as the file holds it (NaN where missing: each
writer stores its format's fill), or, for the layers of a long series, a
Blocks that forms any run of rows when asked, so that no array of the
whole variable need exist.

    >>> kernel = Blocks((3, 2), lambda a, b: np.arange(a, b)[:, None] * [1.0, 10.0])
    >>> Variable("kernel", ("time", "vertical"), "1", {}, kernel).values[1:3]
    array([[ 1., 10.],
           [ 2., 20.]])
"""

import dataclasses
import math
from typing import Callable, Mapping, Sequence

import numpy as np


@dataclasses.dataclass(frozen=True)
class Blocks:
    """Doubles of ``shape`` formed a block of rows at a time: ``form(a, b)``
    gives rows a to b; ``blocks[a:b]`` asks for them as an array's slice does.
    ``stored(a, b, fill)``, where given, forms them as a file stores them
    (``fill`` where missing) with their smallest and largest value (NaN if none)."""

    shape: tuple
    form: Callable[[int, int], np.ndarray]
    stored: Callable = None
    dtype = np.dtype(np.float64)
    ndim = property(lambda self: len(self.shape))

    def __getitem__(self, rows):
        start, stop, _ = rows.indices(self.shape[0])
        return self.form(start, stop)


@dataclasses.dataclass(frozen=True)
class Variable:
    """A variable: its dimension names, its units (None for none), its
    other attributes and its values (an array or Blocks)."""

    name: str
    dims: Sequence[str]
    units: str | None
    attrs: Mapping[str, object]
    values: np.ndarray | Blocks

    def __post_init__(self):
        if len(self.dims) != len(self.values.shape):
            raise ValueError(f"{self.name}: values of shape {self.values.shape} for the "
                             f"dimensions {tuple(self.dims)}")

    shape = property(lambda self: tuple(self.values.shape))


def row_blocks(shape, block_bytes, itemsize=8):
    """(a, b) of the runs of rows an array of ``shape`` is formed and written
    in, each about ``block_bytes``; one run for an array without rows.

    >>> row_blocks((5, 60), 960)
    [(0, 2), (2, 4), (4, 5)]
    """
    if not shape:
        return [(0, 1)]
    step = max(1, block_bytes // max(1, itemsize * math.prod(shape[1:])))
    return [(a, min(shape[0], a + step)) for a in range(0, shape[0], step)]
