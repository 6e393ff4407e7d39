"""A writer of netCDF-3 files (64-bit offset format) that defines the whole
header first and then streams each variable's values, big-endian, in
blocks: the file is written once, and no second copy of an array is made.

Enough of the format for products of fixed-size variables: dimensions,
global and variable attributes (text, doubles, ints, arrays of bytes),
variables of doubles, ints, bytes and characters (a text of N characters is
an array of dtype S1), no record dimension.  A variable's values may be
Blocks, formed a block of rows at a time as they are written.

    >>> write_netcdf3("out.nc", {"time": 2},                  # doctest: +SKIP
    ...               {"Conventions": "HARP-1.0"},
    ...               [Variable("x", ("time",), "km", {}, np.zeros(2))])
"""

import struct

import numpy as np

from .atomic import forget_emptied
from .variable import row_blocks

_MAGIC = b"CDF\x02"                 # the 64-bit offset variant
_DIMENSION, _VARIABLE, _ATTRIBUTE = 10, 11, 12
_BYTE, _CHAR, _INT, _DOUBLE = 1, 2, 4, 6
_TYPES = {np.dtype(np.float64): (_DOUBLE, ">f8"), np.dtype(np.int32): (_INT, ">i4"),
          np.dtype(np.int8): (_BYTE, "i1"), np.dtype("S1"): (_CHAR, "S1")}
# Values converted to big-endian per block of this many bytes.
_BLOCK_BYTES = 1 << 22


def _pad(data):
    return data + b"\0" * (-len(data) % 4)


def _name(text):
    raw = text.encode("utf-8")
    return struct.pack(">i", len(raw)) + _pad(raw)


def _attribute(name, value):
    if isinstance(value, str):
        # An empty text is one NUL, as the netCDF library writes it: a
        # zero-length attribute reads back as no value in some readers.
        raw = value.encode("utf-8") or b"\0"
        return _name(name) + struct.pack(">ii", _CHAR, len(raw)) + _pad(raw)
    if isinstance(value, (np.ndarray, np.int8)) and np.asarray(value).dtype == np.int8:
        # Bytes stay bytes: the valid range and flag values of an int8 variable.
        raw = np.asarray(value).reshape(-1).tobytes()
        return _name(name) + struct.pack(">ii", _BYTE, len(raw)) + _pad(raw)
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return _name(name) + struct.pack(">iii", _INT, 1, int(value))
    return _name(name) + struct.pack(">iid", _DOUBLE, 1, float(value))


def _list(tag, parts):
    """A header list: its tag and length, then its parts (an absent list is 8 zeros)."""
    return (struct.pack(">ii", tag, len(parts)) if parts else b"\0" * 8) + b"".join(parts)


def _attributes(attrs):
    return _list(_ATTRIBUTE, [_attribute(k, v) for k, v in attrs.items()])


def _header(dims, attrs, variables, begins):
    index = {name: i for i, name in enumerate(dims)}
    return b"".join([
        _MAGIC, struct.pack(">i", 0),
        _list(_DIMENSION, [_name(name) + struct.pack(">i", size) for name, size in dims.items()]),
        _attributes(attrs),
        _list(_VARIABLE, [
            _name(var.name) + struct.pack(f">{1 + len(var.dims)}i", len(var.dims),
                                          *(index[d] for d in var.dims))
            + _attributes(var.attrs if var.units is None else {**var.attrs, "units": var.units})
            + struct.pack(">iiq", _TYPES[var.values.dtype][0], _vsize(var), begin)
            for var, begin in zip(variables, begins)])])


def _vsize(var):
    size = var.values.dtype.itemsize * int(np.prod(var.shape))
    return size + (-size % 4)


def write_netcdf3(path, dims, attrs, variables):
    """Write the file at path: dims maps names to lengths, in order; attrs are
    the global attributes; variables are written in the order given."""
    for var in variables:
        if var.values.dtype not in _TYPES:
            raise TypeError(f"{var.name}: no netCDF-3 type for {var.values.dtype}")
        if var.shape != tuple(dims[d] for d in var.dims):
            raise ValueError(f"{var.name}: shape {var.shape} does not match {var.dims}")
    # The header's size does not depend on the offsets it holds.
    size = len(_header(dims, attrs, variables, [0] * len(variables)))
    begins = np.cumsum([size] + [_vsize(var) for var in variables[:-1]]).tolist()
    with open(path, "wb") as f:
        forget_emptied(path)
        f.write(_header(dims, attrs, variables, begins))
        for var in variables:
            _write_values(f, var.values, _TYPES[var.values.dtype][1])


def _write_values(f, values, big_endian):
    """The values (an array or Blocks), converted a block of rows at a time
    into one reused buffer, then the padding to four bytes."""
    values = values if values.ndim else np.reshape(values, 1)
    blocks = row_blocks(values.shape, _BLOCK_BYTES, values.dtype.itemsize)
    scratch = np.empty((blocks[0][1] if blocks else 0,) + values.shape[1:], big_endian)
    for a, b in blocks:
        out = scratch[:b - a]
        out[...] = values[a:b]
        f.write(out)
    f.write(b"\0" * (-values.dtype.itemsize * int(np.prod(values.shape)) % 4))
