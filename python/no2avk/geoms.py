"""The network archive's file: GEOMS template GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007.

One file holds a station's stratospheric NO2 columns with their averaging
kernels, a-priori profiles and the geometry of each twilight.  The units are
the ones HARP's ingestion of the template takes as fixed (columns in
Pmolec cm-2, mixing ratios in ppmv, pressure in hPa), so a value read back
through HARP is the one given.  HDF5 through h5py, HDF4 through pyhdf.
"""

import contextlib
import dataclasses
import datetime as _dt
import errno
import queue
import threading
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
    "km": "0.0;1.0E3;m",
    "hPa": "0.0;1.0E2;kg m-1 s-2",
    "K": "0.0;1.0;K",
    "ppmv": "0.0;1.0E-6;1",
    "Pmolec cm-2": "0.0;1.66054E-5;mol m-2",
    "1": "0.0;1.0;1",
    "": "",
}

# Rows written at a time: the scaled copy of a block stays small (15 MB).
_SLAB = 32768
# Rows of a repeated-row variable's HDF5 chunk (1.9 MB of 60 layers before
# deflate, a few kB after): every chunk holds the same bytes, so one is
# compressed and written at every chunk position.
_REPEAT_CHUNK = 4096
_DEFLATE_LEVEL = 6


@dataclasses.dataclass(frozen=True)
class Variable:
    """One GEOMS variable.  ``values`` is the array as stored; when ``scale``
    is given the stored value is values * scale (per layer or one number),
    formed a block of rows at a time.  ``order``, when given, picks and
    orders the rows of ``values``; ``rows``, when given, repeats the one row
    of ``values`` that many times.  NaN becomes the fill value."""
    name: str
    depend: str
    units: str
    description: str
    values: np.ndarray
    notes: str = ""
    scale: object = None
    order: np.ndarray = None
    rows: int = None

    @property
    def shape(self):
        if self.rows is not None:
            return (self.rows,) + tuple(self.values.shape)
        rows = self.values.shape[0] if self.order is None else len(self.order)
        return (rows,) + tuple(self.values.shape[1:])

    @property
    def is_text(self):
        return self.values.dtype.kind in "SU"

    def blocks(self):
        """(start, stop, stored values, smallest, largest) in blocks of rows;
        the range leaves out what is missing (NaN if all is)."""
        n = self.shape[0]
        if n == 0:
            yield 0, 0, np.zeros(self.shape), np.nan, np.nan
            return
        if self.rows is not None:
            # One block of the repeated row serves every slab.
            block, lo, hi = _stored(np.tile(self.values, (min(n, _SLAB), 1)), None, True)
            for a in range(0, n, _SLAB):
                yield a, min(n, a + _SLAB), block[:min(n, a + _SLAB) - a], lo, hi
            return
        step = _SLAB if self.values.ndim > 1 else n
        for a in range(0, n, step):
            b = min(n, a + step)
            block = self.values[a:b] if self.order is None else self.values[self.order[a:b]]
            if self.is_text:
                yield a, b, block, None, None
                continue
            # A slice of the caller's array is copied before the fill goes in.
            yield (a, b) + _stored(block, self.scale, self.order is None)


def _stored(block, scale, is_view):
    """The block as stored, with its range; NaN replaced by the fill value
    (in a copy, when the block is a view of the caller's array)."""
    if scale is not None:
        block = np.multiply(block, scale, dtype=np.float64)
        is_view = False
    elif block.dtype != np.float64:
        block = block.astype(np.float64)
        is_view = False
    lo = block.min()
    if not np.isnan(lo):                   # nothing missing: written as it is
        return block, lo, block.max()
    if is_view:
        block = block.copy()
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


def _person_and_data(meta):
    keys = [k for k in meta if k != "ALTITUDE_INSTRUMENT"]
    return {k: meta[k] for k in keys}


def global_attributes(meta, variables, start, stop, name, processor, now=None):
    """Every global attribute of the file, in the template's order."""
    now = _dt.datetime.now(_dt.timezone.utc) if now is None else now
    given = _person_and_data(meta)
    attrs = {}
    for role in ("PI", "DO", "DS"):
        for part in ("NAME", "AFFILIATION", "ADDRESS", "EMAIL"):
            attrs[f"{role}_{part}"] = given[f"{role}_{part}"]
    attrs.update({
        "DATA_DESCRIPTION": given["DATA_DESCRIPTION"],
        "DATA_DISCIPLINE": DISCIPLINE,
        "DATA_GROUP": GROUP,
        "DATA_LOCATION": given["DATA_LOCATION"],
        "DATA_SOURCE": given["DATA_SOURCE"],
        "DATA_VARIABLES": ";".join(v.name for v in variables),
        "DATA_START_DATE": geoms_time(start),
        "DATA_STOP_DATE": geoms_time(stop),
        "DATA_FILE_VERSION": given["DATA_FILE_VERSION"],
        "DATA_MODIFICATIONS": given["DATA_MODIFICATIONS"],
        "DATA_CAVEATS": given["DATA_CAVEATS"],
        "DATA_RULES_OF_USE": given["DATA_RULES_OF_USE"],
        "DATA_ACKNOWLEDGEMENT": given["DATA_ACKNOWLEDGEMENT"],
        "DATA_QUALITY": given["DATA_QUALITY"],
        "DATA_TEMPLATE": TEMPLATE,
        "DATA_PROCESSOR": processor,
        "FILE_NAME": name,
        "FILE_GENERATION_DATE": now.strftime("%Y%m%dT%H%M%SZ"),
        "FILE_ACCESS": given["FILE_ACCESS"],
        "FILE_PROJECT_ID": given["FILE_PROJECT_ID"],
        "FILE_DOI": given["FILE_DOI"],
        "FILE_ASSOCIATION": given["FILE_ASSOCIATION"],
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
    text = np.asarray(var.values if var.order is None else var.values[var.order], dtype=str)
    width = max(1, int(np.char.str_len(text).max(initial=0)))
    return text.astype(f"S{width}")


def write_hdf5(path, attrs, variables):
    import h5py

    with h5py.File(path, "w", libver="earliest") as f:
        for key, value in attrs.items():
            f.attrs[key] = np.bytes_(value)
        for var in variables:
            if var.is_text:
                text = _text_rows(var)
                data = f.create_dataset(var.name, data=text)
                lo = hi = None
            elif var.rows is not None and var.rows > 0:
                data, lo, hi = _write_repeated_row(f, var)
            else:
                data = f.create_dataset(var.name, shape=var.shape, dtype="f8")
                span = _Range()
                with contextlib.closing(ahead(var.blocks())) as blocks:
                    for a, b, block, lo, hi in blocks:
                        if b > a:
                            # Straight from the block's memory: h5py's own
                            # selection of the source costs more than the write.
                            data.write_direct(np.ascontiguousarray(block),
                                              dest_sel=np.s_[a:b])
                            span.add(lo, hi)
                lo, hi = span.limits()
            texts = _text_attributes(var)
            for key, value in texts.items():
                data.attrs[key] = np.bytes_(value)
            if var.is_text:
                for key in ("VAR_VALID_MIN", "VAR_VALID_MAX", "VAR_FILL_VALUE"):
                    data.attrs[key] = np.bytes_("")
            else:
                data.attrs["VAR_VALID_MIN"] = np.float64(lo)
                data.attrs["VAR_VALID_MAX"] = np.float64(hi)
                data.attrs["VAR_FILL_VALUE"] = np.float64(FILL)


_DONE = object()


def ahead(blocks, depth=2):
    """The items of the iterator ``blocks``, computed on a thread of their
    own up to ``depth`` items before they are taken: numpy forms the next
    block while HDF5 writes this one, both outside the interpreter lock.
    An exception of the iterator comes out here; leaving the loop early
    stops the thread."""
    items = queue.Queue(depth)
    stop = threading.Event()

    def put(item):
        while not stop.is_set():
            try:
                items.put(item, timeout=0.1)
                return True
            except queue.Full:
                continue
        return False

    def run():
        try:
            for item in blocks:
                if not put((item, None)):
                    return
            put((_DONE, None))
        except BaseException as e:           # handed to the reader of the blocks
            put((_DONE, e))

    worker = threading.Thread(target=run, name="geoms-blocks", daemon=True)
    worker.start()
    try:
        while True:
            item, error = items.get()
            if item is _DONE:
                if error is not None:
                    raise error
                return
            yield item
    finally:
        stop.set()
        worker.join()


def repeated_chunk(var):
    """The chunk shape of a repeated-row variable, its deflated bytes (zlib
    format, as HDF5's deflate filter stores them) and the row's range."""
    rows = min(var.rows, _REPEAT_CHUNK)
    block, lo, hi = _stored(np.tile(var.values, (rows, 1)), None, True)
    return (rows,) + block.shape[1:], zlib.compress(block.tobytes(), _DEFLATE_LEVEL), lo, hi


def _write_repeated_row(f, var):
    """A row repeated for every measurement (the standard atmosphere) as a
    deflated, chunked dataset: the reader's HDF5 library inflates it, and the
    file holds kilobytes instead of a copy of the row per measurement.  An
    edge chunk is stored whole, as HDF5 does itself."""
    chunk, packed, lo, hi = repeated_chunk(var)
    data = f.create_dataset(var.name, shape=var.shape, dtype="f8", chunks=chunk,
                            compression="gzip", compression_opts=_DEFLATE_LEVEL)
    tail = (0,) * (len(chunk) - 1)
    for a in range(0, var.rows, chunk[0]):
        data.id.write_direct_chunk((a,) + tail, packed)
    span = _Range()
    span.add(lo, hi)
    return (data,) + span.limits()


def write_hdf4(path, attrs, variables):
    from pyhdf.error import HDF4Error

    try:
        _write_hdf4(path, attrs, variables)
    except HDF4Error as e:
        # The library says only which call failed; errno still tells why.
        raise OSError(errno.EIO, f"cannot write the HDF4 file ({e})", path) from None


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
                for a, b, block, lo, hi in var.blocks():
                    if b > a:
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
