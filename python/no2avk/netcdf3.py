"""A writer of netCDF-3 files (64-bit offset format) that defines the whole
header first and then streams each variable's values, big-endian, in
blocks: the file is written once, and no second copy of an array is made.

Enough of the format for products of fixed-size variables: dimensions,
global and variable attributes (text, doubles, ints, arrays of bytes),
variables of doubles, ints, bytes and characters (a text of N characters is
an array of dtype S1), no record dimension.

    >>> write_netcdf3("out.nc", {"time": 2},                  # doctest: +SKIP
    ...               {"Conventions": "HARP-1.0"},
    ...               [Variable("x", ("time",), np.zeros(2), {"units": "km"})])
"""

import struct
from typing import Mapping, NamedTuple, Sequence

import numpy as np

_MAGIC = b"CDF\x02"                 # the 64-bit offset variant
_DIMENSION, _VARIABLE, _ATTRIBUTE = 10, 11, 12
_BYTE, _CHAR, _INT, _DOUBLE = 1, 2, 4, 6
_TYPES = {np.dtype(np.float64): (_DOUBLE, ">f8"), np.dtype(np.int32): (_INT, ">i4"),
          np.dtype(np.int8): (_BYTE, "i1"), np.dtype("S1"): (_CHAR, "S1")}
# Values converted to big-endian per block of this many bytes.
_BLOCK_BYTES = 1 << 22


class Variable(NamedTuple):
    """One variable: its dimension names, values (float64, int32, int8 or S1)
    and attributes."""

    name: str
    dims: Sequence[str]
    values: np.ndarray
    attrs: Mapping[str, object]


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


def _attributes(attrs):
    if not attrs:
        return b"\0" * 8
    return (struct.pack(">ii", _ATTRIBUTE, len(attrs))
            + b"".join(_attribute(k, v) for k, v in attrs.items()))


def _header(dims, attrs, variables, begins):
    index = {name: i for i, name in enumerate(dims)}
    parts = [_MAGIC, struct.pack(">i", 0)]
    parts.append(struct.pack(">ii", _DIMENSION, len(dims)) if dims else b"\0" * 8)
    parts += [_name(name) + struct.pack(">i", size) for name, size in dims.items()]
    parts.append(_attributes(attrs))
    parts.append(struct.pack(">ii", _VARIABLE, len(variables)) if variables else b"\0" * 8)
    for var, begin in zip(variables, begins):
        kind, _ = _TYPES[np.asarray(var.values).dtype]
        parts.append(_name(var.name) + struct.pack(">i", len(var.dims))
                     + b"".join(struct.pack(">i", index[d]) for d in var.dims)
                     + _attributes(var.attrs)
                     + struct.pack(">iiq", kind, _vsize(var), begin))
    return b"".join(parts)


def _vsize(var):
    values = np.asarray(var.values)
    return values.nbytes + (-values.nbytes % 4)


def write_netcdf3(path, dims, attrs, variables):
    """Write the file at path: dims maps names to lengths, in order; attrs are
    the global attributes; variables are written in the order given."""
    for var in variables:
        values = np.asarray(var.values)
        if values.dtype not in _TYPES:
            raise TypeError(f"{var.name}: no netCDF-3 type for {values.dtype}")
        if values.shape != tuple(dims[d] for d in var.dims):
            raise ValueError(f"{var.name}: shape {values.shape} does not match {var.dims}")
    # The header's size does not depend on the offsets it holds.
    size = len(_header(dims, attrs, variables, [0] * len(variables)))
    begins = []
    for var in variables:
        begins.append(size)
        size += _vsize(var)
    with open(path, "wb") as f:
        f.write(_header(dims, attrs, variables, begins))
        for var in variables:
            _write_values(f, np.asarray(var.values), _TYPES[np.asarray(var.values).dtype][1])


def _write_values(f, values, big_endian):
    flat = values.reshape(-1)
    step = max(1, _BLOCK_BYTES // max(1, flat.itemsize))
    scratch = np.empty(min(step, flat.size), dtype=big_endian)
    for start in range(0, flat.size, step):
        block = scratch[:min(step, flat.size - start)]
        block[...] = flat[start:start + len(block)]
        f.write(block.view(np.uint8))
    f.write(b"\0" * (-values.nbytes % 4))
