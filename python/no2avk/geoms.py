"""The network archive's file: GEOMS template GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007.

One file holds a station's stratospheric NO2 columns with their averaging
kernels, a-priori profiles and the geometry of each twilight.  The units are
the ones HARP's ingestion of the template takes as fixed (columns in
Pmolec cm-2, mixing ratios in ppmv, pressure in hPa), so a value read back
through HARP is the one given.  HDF5 through h5py, HDF4 through pyhdf.
"""

import dataclasses
import datetime as _dt
import errno
import math
import os
import re
import zlib

import numpy as np

TEMPLATE = "GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007"
META_VERSION = "04R088;NO2AVK"
DISCIPLINE = "ATMOSPHERIC.CHEMISTRY;REMOTE.SENSING;GROUNDBASED"
GROUP = "EXPERIMENTAL;SCALAR.STATIONARY"
FILL = -900000.0
GAS = "NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH"
FILE_PREFIX = "groundbased_uvvis.doas.zenith.no2"

# Units and their GEOMS SI conversion ("offset;factor;SI unit").
SI = {
    "MJD2K": "0.0;86400.0;s",
    "deg": "0.0;1.74533E-2;rad",
    "m": "0.0;1.0;m",
    "m s-1": "0.0;1.0;m s-1",
    "km": "0.0;1.0E3;m",
    "hPa": "0.0;1.0E2;kg m-1 s-2",
    "K": "0.0;1.0;K",
    "ppmv": "0.0;1.0E-6;1",
    "Pmolec cm-2": "0.0;1.66054E-5;mol m-2",
    "1": "0.0;1.0;1",
    "": "",
}

# Values are formed and written in blocks of about this many bytes: a block
# stays in the processor's cache from its scaling to its copy into the file.
_BLOCK_BYTES = 1 << 20
# Rows of a repeated-row variable's HDF5 chunk (1.9 MB of 60 layers before
# deflate, a few kB after): every chunk holds the same bytes, so one is
# compressed and written at every chunk position.
_REPEAT_CHUNK = 4096
_DEFLATE_LEVEL = 6
# The structure, attributes and atmosphere of an HDF5 file, generously.
_HDF5_OVERHEAD = 1 << 20
# Room left on a file system that HDF4 could not write to, below which the
# reason is taken to be a full disk.
_FULL_BYTES = 1 << 20


@dataclasses.dataclass(frozen=True)
class Variable:
    """One GEOMS variable.  ``values`` is the array as stored; when ``scale``
    is given the stored value is values * scale (per layer or one number),
    formed a block of rows at a time.  ``order``, when given, picks and
    orders the rows of ``values``; ``rows``, when given, repeats the one row
    of ``values`` that many times.  ``source``, when given, forms the rows
    a to b as stored itself: ``source(a, b)`` gives what stored() does,
    and ``values`` only the shape (a broadcast array holds no memory), so
    that no array of the whole variable exists.  Variables of the same
    non-empty ``lockstep`` next to each other are written a block of each in turn, so that a
    source making several of them from the same work makes it once.
    NaN becomes the fill value."""
    name: str
    depend: str
    units: str
    description: str
    values: np.ndarray
    notes: str = ""
    scale: object = None
    order: np.ndarray = None
    rows: int = None
    source: object = None
    lockstep: str = ""

    @property
    def shape(self):
        if self.rows is not None:
            return (self.rows,) + tuple(self.values.shape)
        rows = self.values.shape[0] if self.order is None else len(self.order)
        return (rows,) + tuple(self.values.shape[1:])

    @property
    def is_text(self):
        return self.values.dtype.kind in "SU"

    def row_blocks(self):
        """(start, stop) of the blocks of rows the values are formed in."""
        n = self.shape[0]
        step = max(1, _BLOCK_BYTES // max(1, 8 * math.prod(self.shape[1:])))
        return [(a, min(n, a + step)) for a in range(0, n, step)]

    def stored(self, a, b):
        """Rows a to b as stored (doubles in C order), with the smallest and
        largest value given (NaN if none is).  The caller's array is never
        changed: a block that differs from it is formed in a new array."""
        if self.source is not None:
            return self.source(a, b)
        shape = (b - a,) + self.shape[1:]
        out = np.empty(shape)
        if self.rows is not None:
            source = np.broadcast_to(self.values, shape)
        elif self.order is None:
            source = self.values[a:b]
        else:
            source = out
            np.take(np.asarray(self.values, dtype=np.float64), self.order[a:b], axis=0, out=out)
        if self.scale is not None:
            np.multiply(source, self.scale, out=out)
        elif source is not out:
            if source.dtype == np.float64 and source.flags.c_contiguous:
                return _with_fill(source, out)         # written as it is, unless missing
            np.copyto(out, source)
        return _with_fill(out, None)


def _with_fill(block, spare):
    """The block with NaN replaced by the fill value, and its range without
    them; a block that is the caller's is first copied into ``spare``."""
    if block.size == 0:
        return block, np.nan, np.nan
    lo = block.min()
    if not np.isnan(lo):                   # nothing missing: written as it is
        return block, lo, block.max()
    if spare is not None:
        np.copyto(spare, block)
        block = spare
    lo, hi = np.fmin.reduce(block, axis=None), np.fmax.reduce(block, axis=None)
    np.copyto(block, FILL, where=np.isnan(block))
    return block, lo, hi


def geoms_time(mjd2k):
    """MJD2K as GEOMS writes a date: yyyymmddThhmmssZ (UTC, whole seconds)."""
    when = _dt.datetime(2000, 1, 1) + _dt.timedelta(seconds=round(float(mjd2k) * 86400.0))
    return when.strftime("%Y%m%dT%H%M%SZ")


def file_name(meta, start, stop, hdf4=False):
    """The network's name for the file, lower case."""
    source = meta["DATA_SOURCE"].split("_", 1)[1]
    location = meta["DATA_LOCATION"].split(";", 1)[0]
    name = "_".join([FILE_PREFIX, source, location, geoms_time(start), geoms_time(stop),
                     meta["DATA_FILE_VERSION"]])
    return name.lower() + (".hdf" if hdf4 else ".h5")


def global_attributes(meta, variables, start, stop, name, processor, now=None):
    """Every global attribute of the file, in the template's order."""
    now = _dt.datetime.now(_dt.timezone.utc) if now is None else now
    attrs = {}
    for role in ("PI", "DO", "DS"):
        for part in ("NAME", "AFFILIATION", "ADDRESS", "EMAIL"):
            attrs[f"{role}_{part}"] = meta[f"{role}_{part}"]
    attrs.update({
        "DATA_DESCRIPTION": meta["DATA_DESCRIPTION"],
        "DATA_DISCIPLINE": DISCIPLINE,
        "DATA_GROUP": GROUP,
        "DATA_LOCATION": meta["DATA_LOCATION"],
        "DATA_SOURCE": meta["DATA_SOURCE"],
        "DATA_VARIABLES": ";".join(v.name for v in variables),
        "DATA_START_DATE": geoms_time(start),
        "DATA_STOP_DATE": geoms_time(stop),
        "DATA_FILE_VERSION": meta["DATA_FILE_VERSION"],
        "DATA_MODIFICATIONS": meta["DATA_MODIFICATIONS"],
        "DATA_CAVEATS": meta["DATA_CAVEATS"],
        "DATA_RULES_OF_USE": meta["DATA_RULES_OF_USE"],
        "DATA_ACKNOWLEDGEMENT": meta["DATA_ACKNOWLEDGEMENT"],
        "DATA_QUALITY": meta["DATA_QUALITY"],
        "DATA_TEMPLATE": TEMPLATE,
        "DATA_PROCESSOR": processor,
        "FILE_NAME": name,
        "FILE_GENERATION_DATE": now.strftime("%Y%m%dT%H%M%SZ"),
        "FILE_ACCESS": meta["FILE_ACCESS"],
        "FILE_PROJECT_ID": meta["FILE_PROJECT_ID"],
        "FILE_DOI": meta["FILE_DOI"],
        "FILE_ASSOCIATION": meta["FILE_ASSOCIATION"],
        "FILE_META_VERSION": META_VERSION,
    })
    return attrs


def _text_attributes(var):
    size = ";".join(str(s) for s in var.shape)
    return {
        "VAR_NAME": var.name,
        "VAR_DESCRIPTION": var.description,
        "VAR_NOTES": var.notes,
        "VAR_SIZE": size,
        "VAR_DEPEND": var.depend,
        "VAR_DATA_TYPE": "STRING" if var.is_text else "DOUBLE",
        "VAR_UNITS": var.units,
        "VAR_SI_CONVERSION": SI[var.units],
    }


class _Range:
    """Smallest and largest value given, the fill value when none is."""

    def __init__(self):
        self.lo, self.hi = np.inf, -np.inf

    def add(self, lo, hi):
        if np.isfinite(lo):
            self.lo = min(self.lo, float(lo))
            self.hi = max(self.hi, float(hi))

    def limits(self):
        return (self.lo, self.hi) if self.lo <= self.hi else (FILL, FILL)


def _text_rows(var):
    """A text variable as fixed-width ASCII, as wide as its longest value."""
    text = var.values if var.order is None else var.values[var.order]
    if text.dtype.kind == "S" and text.dtype.itemsize > 0:
        return text
    text = np.asarray(text, dtype=str)
    width = max(1, int(np.char.str_len(text).max(initial=0)))
    return text.astype(f"S{width}")


def _set_range(data, lo, hi):
    data.attrs["VAR_VALID_MIN"] = np.float64(lo)
    data.attrs["VAR_VALID_MAX"] = np.float64(hi)
    data.attrs["VAR_FILL_VALUE"] = np.float64(FILL)


def write_hdf5(path, attrs, variables):
    """Write the file with h5py, the numbers a block of rows at a time, the
    standard atmosphere as shared deflated chunks.  A failure is an OSError
    with the system's reason (HDF5 gives it only inside its message)."""
    try:
        _write_hdf5(path, attrs, variables)
    except RuntimeError as e:
        code = int((re.search(r"errno = (\d+)", str(e)) or [0, errno.EIO])[1])
        raise OSError(code, os.strerror(code), path) from None


def hdf5_bytes(variables):
    """At least the bytes of the HDF5 file: HDF5 cannot stop cleanly on a
    full disk, so that much room is made sure of before it starts."""
    values = sum(8 * math.prod(v.shape) for v in variables
                 if not v.is_text and v.rows is None)
    text = sum(_text_rows(v).nbytes for v in variables if v.is_text)
    return values + text + _HDF5_OVERHEAD


def _write_hdf5(path, attrs, variables):
    import h5py

    with h5py.File(path, "w", libver="earliest") as f:
        for key, value in attrs.items():
            f.attrs[key] = np.bytes_(value)
        for group in _lockstep_groups(variables):
            var = group[0]
            if var.is_text:
                written = [(var, f.create_dataset(var.name, data=_text_rows(var)), None, None)]
            elif var.rows is not None and var.rows > 0:
                written = [(var, *_write_repeated_row(f, var))]
            else:
                written = _write_blocks(f, group)
            for var, data, lo, hi in written:
                for key, value in _text_attributes(var).items():
                    data.attrs[key] = np.bytes_(value)
                if var.is_text:
                    for key in ("VAR_VALID_MIN", "VAR_VALID_MAX", "VAR_FILL_VALUE"):
                        data.attrs[key] = np.bytes_("")
                else:
                    _set_range(data, lo, hi)


def _lockstep_groups(variables):
    """The variables in order, those of one lockstep next to each other
    together."""
    groups = []
    for var in variables:
        if groups and var.lockstep and groups[-1][0].lockstep == var.lockstep:
            groups[-1].append(var)
        else:
            groups.append([var])
    return groups


def _write_blocks(f, group):
    """Numeric variables of the same shape a block of rows at a time, a
    block of each in turn; (variable, dataset, smallest, largest) of each."""
    datasets = [f.create_dataset(v.name, shape=v.shape, dtype="f8") for v in group]
    spans = [_Range() for _ in group]
    for a, b in group[0].row_blocks():
        for var, data, span in zip(group, datasets, spans):
            block, lo, hi = var.stored(a, b)
            data[a:b] = block
            span.add(lo, hi)
    return [(v, d, *s.limits()) for v, d, s in zip(group, datasets, spans)]


def _write_repeated_row(f, var):
    """A row repeated for every measurement (the standard atmosphere) as a
    deflated, chunked dataset: the reader's HDF5 library inflates it, and the
    file holds kilobytes instead of a copy of the row per measurement.  An
    edge chunk is stored whole, as HDF5 does itself."""
    block, lo, hi = var.stored(0, min(var.rows, _REPEAT_CHUNK))
    chunk = block.shape
    packed = zlib.compress(block.tobytes(), _DEFLATE_LEVEL)    # as HDF5's deflate stores it
    data = f.create_dataset(var.name, shape=var.shape, dtype="f8", chunks=chunk,
                            compression="gzip", compression_opts=_DEFLATE_LEVEL)
    tail = (0,) * (len(chunk) - 1)
    for a in range(0, var.rows, chunk[0]):
        data.id.write_direct_chunk((a,) + tail, packed)
    return data, lo, hi


def write_hdf4(path, attrs, variables):
    from pyhdf.error import HDF4Error

    try:
        _write_hdf4(path, attrs, variables)
    except HDF4Error as e:
        # The library names only the call that failed: a file system
        # without room is the one reason it can be asked for afterwards.
        room = os.statvfs(os.path.dirname(os.path.abspath(path)))
        if room.f_bavail * room.f_frsize < _FULL_BYTES:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), path) from None
        raise OSError(errno.EIO, f"the HDF4 library could not write the file ({e})",
                      path) from None


def _write_hdf4(path, attrs, variables):
    from pyhdf.SD import SD, SDC

    sd = SD(path, SDC.WRITE | SDC.CREATE | SDC.TRUNC)
    try:
        for key, value in attrs.items():
            _set_text(sd, key, value, SDC)
        for var in variables:
            if var.is_text:
                text = _text_rows(var)
                width = text.dtype.itemsize
                chars = text.view("S1").reshape(len(text), width)
                data = sd.create(var.name, SDC.CHAR8, chars.shape)
                if len(text):
                    data[:] = chars
                lo = hi = None
            else:
                data = sd.create(var.name, SDC.FLOAT64, var.shape)
                span = _Range()
                for a, b in var.row_blocks():
                    block, lo, hi = var.stored(a, b)
                    data[a:b] = block
                    span.add(lo, hi)
                lo, hi = span.limits()
            texts = _text_attributes(var)
            for key, value in texts.items():
                _set_text(data, key, value, SDC)
            if var.is_text:
                for key in ("VAR_VALID_MIN", "VAR_VALID_MAX", "VAR_FILL_VALUE"):
                    _set_text(data, key, "", SDC)
            else:
                for key, value in (("VAR_VALID_MIN", lo), ("VAR_VALID_MAX", hi),
                                   ("VAR_FILL_VALUE", FILL)):
                    data.attr(key).set(SDC.FLOAT64, float(value))
            data.endaccess()
    finally:
        sd.end()


def _set_text(owner, key, value, SDC):
    # HDF4 cannot store an empty attribute: a single blank stands for it.
    owner.attr(key).set(SDC.CHAR8, value if value else " ")
