"""The network archive's file (GEOMS template GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007),
HDF5 through h5py, HDF4 through pyhdf.  The units are those HARP's ingestion
of the template takes as fixed, so a value read back through HARP is the one
given."""

import datetime as _dt
import errno
import itertools
import math
import os
import re
import zlib
from fractions import Fraction

import numpy as np

from .air_mass import SCATTERING_KM
from .atomic import forget_emptied
from .layout import LAYERS
from .quantities import QUANTITIES, Inputs
from .variable import Blocks, Variable, row_blocks

TEMPLATE = "GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007"
META_VERSION = "04R088;NO2AVK"
DISCIPLINE = "ATMOSPHERIC.CHEMISTRY;REMOTE.SENSING;GROUNDBASED"
GROUP = "EXPERIMENTAL;SCALAR.STATIONARY"
FILL = -900000.0
FILE_PREFIX = "groundbased_uvvis.doas.zenith.no2"
# The lengths of the template's dimensions but DATETIME, the measurements.
_SIZES = {"ALTITUDE": LAYERS, "INDEPENDENT": 2, "CONSTANT": 1}

# Units and their GEOMS SI conversion ("offset;factor;SI unit").
SI = {"MJD2K": "0.0;86400.0;s", "deg": "0.0;1.74533E-2;rad", "m": "0.0;1.0;m",
      "m s-1": "0.0;1.0;m s-1", "km": "0.0;1.0E3;m", "hPa": "0.0;1.0E2;kg m-1 s-2",
      "K": "0.0;1.0;K", "ppmv": "0.0;1.0E-6;1", "Pmolec cm-2": "0.0;1.66054E-5;mol m-2",
      "1": "0.0;1.0;1", "": ""}

# Blocks of about this many bytes stay in cache from their scaling to the file.
_BLOCK_BYTES = 1 << 20
# Rows of a repeated row's HDF5 chunk: every chunk holds the same bytes, so
# one is compressed and written at every chunk position.
_REPEAT_CHUNK = 4096
_DEFLATE_LEVEL = 6
# Generous bytes beside the values: an HDF5 file's; an HDF4 file's header,
# a variable's record and an attribute's record beside its name and value.
_HDF5_OVERHEAD = 1 << 20
_HDF4_FILE, _HDF4_VARIABLE, _HDF4_ATTRIBUTE = 16 << 10, 1 << 10, 128
# Room left below which HDF4's failure to write is taken as a full disk.
_FULL_BYTES = 1 << 20


def variables(ds, series, meta, scattering_km=SCATTERING_KM):
    """The file's variables of a paired series (see pairing.pair): the
    table's quantities the template names, broadcast to their dimensions."""
    inputs = Inputs(ds, series.rows, series, meta, (scattering_km, None))
    sizes = {**_SIZES, "DATETIME": len(series.rows)}
    out = []
    for q in (q for q in QUANTITIES if q.geoms is not None):
        values = (q.geoms.form or q.form)(inputs)
        if not isinstance(values, Blocks) and np.asarray(values).dtype.kind != "S":
            values = np.broadcast_to(np.asarray(values, dtype=np.float64),
                                     tuple(sizes[d] for d in q.geoms.dims))
        out.append(Variable(q.geoms.name, q.geoms.dims, q.geoms.units,
                            {"VAR_DESCRIPTION": q.description.format(x=inputs),
                             "VAR_NOTES": q.notes.format(x=inputs)}, values))
    return out


def stored(block):
    """A block of values as stored, NaN as the fill value (in a new array),
    and the smallest and largest value given (inf and -inf if none is).

    >>> stored(np.array([2.0, np.nan, -1.0]))
    (array([ 2.e+00, -9.e+05, -1.e+00]), -1.0, 2.0)
    """
    lo = np.min(block, initial=np.inf)
    if not np.isnan(lo):
        return block, float(lo), float(np.max(block, initial=-np.inf))
    lo = np.fmin.reduce(block, axis=None, initial=np.inf)
    hi = np.fmax.reduce(block, axis=None, initial=-np.inf)
    return np.where(np.isnan(block), FILL, block), float(lo), float(hi)


def geoms_date(mjd2k, up=False):
    """MJD2K as a GEOMS date (UTC), rounded down to the second, or up.

    >>> geoms_date(0.5), geoms_date(1e-9), geoms_date(1e-9, up=True)
    ('20000101T120000Z', '20000101T000000Z', '20000101T000001Z')
    """
    exact = Fraction(float(mjd2k)) * 86400
    seconds = math.ceil(exact) if up else math.floor(exact)
    return (_dt.datetime(2000, 1, 1) + _dt.timedelta(seconds=seconds)).strftime("%Y%m%dT%H%M%SZ")


def file_name(meta, start, stop, hdf4=False):
    """The network's name for the file, lower case."""
    name = "_".join([FILE_PREFIX, meta["DATA_SOURCE"].split("_", 1)[1],
                     meta["DATA_LOCATION"].split(";", 1)[0], geoms_date(start),
                     geoms_date(stop, up=True), meta["DATA_FILE_VERSION"]])
    return name.lower() + (".hdf" if hdf4 else ".h5")


def global_attributes(meta, variables, start, stop, name, processor, now=None):
    """Every global attribute of the file, in the template's order."""
    now = _dt.datetime.now(_dt.timezone.utc) if now is None else now
    given = lambda *keys: {key: meta[key] for key in keys}     # noqa: E731
    return {
        **given(*(f"{role}_{part}" for role in ("PI", "DO", "DS")
                  for part in ("NAME", "AFFILIATION", "ADDRESS", "EMAIL")), "DATA_DESCRIPTION"),
        "DATA_DISCIPLINE": DISCIPLINE, "DATA_GROUP": GROUP,
        **given("DATA_LOCATION", "DATA_SOURCE"),
        "DATA_VARIABLES": ";".join(v.name for v in variables),
        "DATA_START_DATE": geoms_date(start), "DATA_STOP_DATE": geoms_date(stop, up=True),
        **given("DATA_FILE_VERSION", "DATA_MODIFICATIONS", "DATA_CAVEATS", "DATA_RULES_OF_USE",
                "DATA_ACKNOWLEDGEMENT", "DATA_QUALITY"),
        "DATA_TEMPLATE": TEMPLATE, "DATA_PROCESSOR": processor, "FILE_NAME": name,
        "FILE_GENERATION_DATE": now.strftime("%Y%m%dT%H%M%SZ"),
        **given("FILE_ACCESS", "FILE_PROJECT_ID", "FILE_DOI", "FILE_ASSOCIATION"),
        "FILE_META_VERSION": META_VERSION}


def _is_text(var):
    return var.values.dtype.kind == "S"


def _is_repeated_row(var):      # a broadcast row (stride 0), as the atmosphere is
    v = var.values
    return isinstance(v, np.ndarray) and v.ndim == 2 and v.strides[0] == 0 and len(v) > 0


def _variable_attributes(var, lo, hi):
    """A variable's attributes in the template's order; no value given: the fill."""
    text = _is_text(var)
    if not text and lo > hi:
        lo = hi = FILL
    return {"VAR_NAME": var.name, **var.attrs, "VAR_SIZE": ";".join(map(str, var.shape)),
            "VAR_DEPEND": ";".join(var.dims), "VAR_DATA_TYPE": "STRING" if text else "DOUBLE",
            "VAR_UNITS": var.units, "VAR_SI_CONVERSION": SI[var.units],
            "VAR_VALID_MIN": "" if text else lo, "VAR_VALID_MAX": "" if text else hi,
            "VAR_FILL_VALUE": "" if text else FILL}


def _write(variables, create, set_attribute):
    """The write loop of both formats.  ``create(var)`` gives (dataset, None)
    for numbers the loop writes, (dataset, (lo, hi)) for one written already.
    The k-th block of each variable in turn, so that the layers' latitude and
    longitude of a block are formed from one work."""
    made = [create(var) for var in variables]
    ranges = [span or (np.inf, -np.inf) for _, span in made]
    pending = [i for i, (_, span) in enumerate(made) if span is None]
    for step in itertools.zip_longest(*(row_blocks(variables[i].shape, _BLOCK_BYTES)
                                        for i in pending)):
        for i, rows in zip(pending, step):
            if rows is not None:
                values = variables[i].values
                block, lo, hi = (values.stored(*rows, FILL) if getattr(values, "stored", None)
                                 else stored(values[slice(*rows)]))
                made[i][0][slice(*rows)] = block
                # (A NaN, for a block without values, loses to the range so far.)
                ranges[i] = (min(ranges[i][0], lo), max(ranges[i][1], hi))
    for var, (data, _), span in zip(variables, made, ranges):
        for key, value in _variable_attributes(var, *span).items():
            set_attribute(data, key, value)


def _text_rows(var):           # fixed-width ASCII, at least one character wide
    return var.values.astype(f"S{max(1, var.values.dtype.itemsize)}")


def write_hdf5(path, attrs, variables):
    """Write the file with h5py, the standard atmosphere as shared deflated
    chunks.  A failure is an OSError with the system's reason (HDF5 gives it
    only inside its message)."""
    import h5py

    def create(var):
        if _is_text(var):
            return f.create_dataset(var.name, data=_text_rows(var)), (np.inf, -np.inf)
        if _is_repeated_row(var):
            return _write_repeated_row(f, var)
        return f.create_dataset(var.name, shape=var.shape, dtype="f8"), None

    def set_attribute(data, key, value):
        data.attrs[key] = np.bytes_(value) if isinstance(value, str) else np.float64(value)

    try:
        with h5py.File(path, "w", libver="earliest") as f:
            forget_emptied(path)
            for key, value in attrs.items():
                f.attrs[key] = np.bytes_(value)
            _write(variables, create, set_attribute)
    except RuntimeError as e:
        code = int((re.search(r"errno = (\d+)", str(e)) or [0, errno.EIO])[1])
        raise OSError(code, os.strerror(code), path) from None


def file_bytes(attrs, variables, hdf4=False):
    """At least the bytes of the file, made sure of before it starts: HDF5
    cannot stop cleanly on a full disk, nor can HDF4 be trusted to, or at the
    file-size limit.  HDF4 stores every value in full, repeated rows too.

    >>> row = Variable("P", ("DATETIME", "ALTITUDE"), "hPa", {},
    ...                np.broadcast_to(np.ones(60), (1000, 60)))
    >>> file_bytes({"A": "text"}, [row], hdf4=True) > 8 * 1000 * 60, file_bytes({}, [row])
    (True, 1048576)
    """
    def values(v):
        return math.prod(v.shape) * (max(1, v.values.dtype.itemsize) if _is_text(v) else 8)

    if not hdf4:
        return _HDF5_OVERHEAD + sum(values(v) for v in variables if not _is_repeated_row(v))

    def attribute(key, value):
        size = max(1, len(value.encode("utf-8"))) if isinstance(value, str) else 8  # "" as " "
        return _HDF4_ATTRIBUTE + len(key) + size

    return _HDF4_FILE + sum(attribute(k, v) for k, v in attrs.items()) + sum(
        _HDF4_VARIABLE + values(var) + sum(
            attribute(k, v) for k, v in _variable_attributes(var, 0, 0).items())
        for var in variables)


def _write_repeated_row(f, var):
    """A repeated row as a deflated, chunked dataset: kilobytes instead of a
    copy of the row per measurement.  An edge chunk is stored whole, as HDF5
    does itself."""
    block, lo, hi = stored(var.values[:_REPEAT_CHUNK])
    packed = zlib.compress(block.tobytes(), _DEFLATE_LEVEL)    # as HDF5's deflate stores it
    data = f.create_dataset(var.name, shape=var.shape, dtype="f8", chunks=block.shape,
                            compression="gzip", compression_opts=_DEFLATE_LEVEL)
    for a in range(0, var.shape[0], block.shape[0]):
        data.id.write_direct_chunk((a, 0), packed)
    return data, (lo, hi)


def write_hdf4(path, attrs, variables):
    """Write the file with pyhdf."""
    from pyhdf.error import HDF4Error
    from pyhdf.SD import SD, SDC

    def create(var):
        if not _is_text(var):
            made.append(sd.create(var.name, SDC.FLOAT64, var.shape))
            return made[-1], None
        text = _text_rows(var)
        chars = text.view("S1").reshape(len(text), text.dtype.itemsize)
        made.append(sd.create(var.name, SDC.CHAR8, chars.shape))
        if len(text):
            made[-1][:] = chars
        return made[-1], (np.inf, -np.inf)

    def set_attribute(owner, key, value):
        if isinstance(value, str):      # HDF4 stores no empty attribute: one blank for it
            owner.attr(key).set(SDC.CHAR8, value or " ")
        else:
            owner.attr(key).set(SDC.FLOAT64, float(value))

    try:
        sd, made = SD(path, SDC.WRITE | SDC.CREATE | SDC.TRUNC), []
        try:
            for key, value in attrs.items():
                set_attribute(sd, key, value)
            _write(variables, create, set_attribute)
            for data in made:
                data.endaccess()
        finally:
            sd.end()
    except HDF4Error as e:
        cause = e.args[0] if e.args else None
        if isinstance(cause, OSError) and cause.errno:     # pyhdf's own removal of the file
            raise OSError(cause.errno, cause.strerror, path) from None
        # The library names only the call that failed; a full disk can be seen.
        room = os.statvfs(os.path.dirname(os.path.abspath(path)))
        if room.f_bavail * room.f_frsize < _FULL_BYTES:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), path) from None
        reason = str(e).replace(path, "the file")
        raise OSError(errno.EIO, f"the HDF4 library could not write the file ({reason})",
                      path) from None      # the reason named the temporary, not the user's file
