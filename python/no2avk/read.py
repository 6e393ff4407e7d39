"""Reading a pair of result files (their headers and the station's place
here, their records in records.py) into an xarray.Dataset."""

import datetime as _dt
import os
import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import NamedTuple

import numpy as np
import xarray as xr

from . import records, times
from . import twilight as _twilight
from .errors import ImplausibleTimesWarning, ResultFileError, ResultFileWarning
from .input_file import open_input
from .layout import (ALTITUDE_BOUNDS_KM, ALTITUDE_KM, ENCODING, FIRST_VALUE_COL, HEADER_LABELS,
                     HEADER_LINES, KERNEL_COLUMNS, KERNEL_FILE, KERNEL_TITLE, LAYERS,
                     LINE_LENGTH, PROFILE_FILE, PROFILE_TITLE, PROFILE_UNITS, STAMP_COLS,
                     _HEADER_VALUE, _PROFILE_COLUMNS_HEAD, _WIDE_LONGITUDE)
from .parameters import PARAMETER_FILE, ParameterFileError, header_text, read_parameters


def _split_header(path, data):
    """The five header lines (title, station, wavelength, column title) as
    text, and the offset of the body."""
    lines, pos = [], 0
    for number, line, pos in records.crlf_lines(
            path, data, 1, " (was the file converted to Unix line ends?)"):
        lines.append(line.decode(ENCODING))
        if number == HEADER_LINES:
            return lines, pos
    if pos == len(data):
        raise ResultFileError(path, None, f"file ends after {len(lines)} lines; a result "
                                          f"file starts with {HEADER_LINES} header lines")
    raise ResultFileError(path, len(lines) + 1, "line has no line end: the file is incomplete")


def _header_value(path, number, line, label, key):
    if not line.startswith(label):
        hint = (" (the degree sign is UTF-8 here; the tool writes the single byte 0xB0)"
                if "\u00c2\u00b0" in line else "")
        raise ResultFileError(path, number, f"expected a line starting {label!r}, "
                                            f"found {line!r}{hint}")
    field = line[len(label):]
    if len(field) == 6 and field == "******":
        warnings.warn(f"{path}:{number}: {key} was too wide for its field "
                      "(asterisks); read as NaN", ResultFileWarning, stacklevel=6)
        return float("nan")
    if ((len(field) == 6 and _HEADER_VALUE.fullmatch(field))
            or (key == "station_longitude" and _WIDE_LONGITUDE.fullmatch(field))):
        return float(field)
    raise ResultFileError(path, number, f"expected a 6-character value with 2 decimals "
                                        f"after the label, found {field!r}")


def _parse_header(path, lines, title):
    if lines[0] != title:
        other = PROFILE_TITLE if title == KERNEL_TITLE else KERNEL_TITLE
        hint = " (kernel and profile files swapped?)" if lines[0] == other else ""
        raise ResultFileError(path, 1, f"expected title {title!r}, found {lines[0]!r}{hint}")
    values = {}     # a loop, not a comprehension: the warnings' stack level counts frames
    for number, (key, label) in enumerate(HEADER_LABELS, start=2):
        values[key] = _header_value(path, number, lines[number - 1], label, key)
    return values


def _profile_unit(path, line):
    word = line[len(_PROFILE_COLUMNS_HEAD):-1]
    if line.startswith(_PROFILE_COLUMNS_HEAD) and line.endswith(")") and word in PROFILE_UNITS:
        return word
    raise ResultFileError(
        path, 5, "expected the profile column title ending 'unit: molec/cm3)' or "
                 f"'unit: vmr)', found {line!r}")


def _kernel_columns(path, line):
    if line != KERNEL_COLUMNS:
        raise ResultFileError(path, 5, f"expected the column title {KERNEL_COLUMNS!r}, "
                                       f"found {line!r}")


def _warn_stars(path, count, first):
    if count:
        warnings.warn(
            f"{path}: {count} field(s) too wide for their columns (asterisks) read as NaN; "
            f"first at line {HEADER_LINES + 1 + first[0]}, column {first[1] + 1}",
            ResultFileWarning, stacklevel=4)


def _read_records(path, f, offset, size):
    """Decode the records of the body at ``offset`` (``size`` bytes) of f,
    and close f; a field's fault is raised once the framing of the whole
    file is known good."""
    rows = size // LINE_LENGTH
    values = np.empty((rows, LAYERS))
    stamps = np.empty((rows, FIRST_VALUE_COL), dtype=np.uint8)
    with f:
        try:
            if size % LINE_LENGTH:
                raise records.Framing()
            f.seek(offset)
            years, days, day_units, count, first = records.decode_records(
                path, f, rows, values, stamps)
        except (records.Framing, records.FieldFault) as problem:
            f.seek(offset)
            records.check_framing(path, f.read())
            if isinstance(problem, records.FieldFault):
                raise problem.args[0]
            raise ResultFileError(path, None, "the file changed while it was read") from None
    return {"stamps": stamps[:, STAMP_COLS], "years": years, "days": days,
            "day_units": day_units, "values": values, "stars": (count, first)}


def _read_header(path, title, columns):
    """Open one result file and check its header (columns(path, line 5) the
    column title).  Returns what the header holds, and the open file (a
    regular one: see open_input), offset and body size."""
    f = open_input(path)
    try:
        # The header is short; a longer first read is only needed for a
        # file that is not a result file at all.
        prefix = f.read(65536)
        try:
            lines, offset = _split_header(path, prefix)
        except ResultFileError:
            if len(prefix) < 65536:
                raise
            f.seek(0)
            lines, offset = _split_header(path, f.read())
        size = f.seek(0, os.SEEK_END) - offset
        info = {"lines": lines, "header": _parse_header(path, lines, title),
                "columns": columns(path, lines[4])}
    except BaseException:
        f.close()
        raise
    return info, (f, offset, size)


def _read_pair(kernel_path, profile_path):
    """Both files, their records decoded at the same time (the array work
    releases the interpreter lock), with every error and warning in the
    order of reading the kernel file first, then the profile file."""
    kernel, body = _read_header(kernel_path, KERNEL_TITLE, _kernel_columns)
    with ThreadPoolExecutor(max_workers=1) as pool:
        kernel_records = pool.submit(_read_records, kernel_path, *body)
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            # Held until what comes before it in the files is known to be good.
            try:
                profile, body = _read_header(profile_path, PROFILE_TITLE, _profile_unit)
                profile.update(_read_records(profile_path, *body))
                problem = None
            except Exception as e:      # noqa: BLE001 - raised again below
                problem = e
        kernel.update(kernel_records.result())
    _warn_stars(kernel_path, *kernel.pop("stars"))
    for w in said:
        warnings.warn(w.message, w.category, stacklevel=3)
    if problem is not None:
        raise problem
    _warn_stars(profile_path, *profile.pop("stars"))
    return kernel, profile


def _times(path, years, days, day_units):
    """UTC time of each measurement (see times.stamps), with one warning for
    those the tool may have taken for another time, one for those past NaT."""
    odd = times.implausible(years, days)
    if odd.any():
        warnings.warn(
            f"{os.fspath(path)}:{HEADER_LINES + 1 + int(np.argmax(odd))}: "
            f"{np.count_nonzero(odd)} measurement(s) with a fractional day outside 1 to 367 "
            "or a year not a whole number from 1900 to 2100, first on this line: no2avk may "
            f"not have taken them for the times meant; {times.SERIES_LAYOUT}",
            ImplausibleTimesWarning, stacklevel=3)
    t = times.stamps(years, days, day_units)
    outside = np.isfinite(years) & np.isfinite(days) & np.isnat(t)
    if outside.any():
        warnings.warn(f"{np.count_nonzero(outside)} measurement time(s) outside the years "
                      "1678-2261 have no time stamp (NaT)", ResultFileWarning, stacklevel=3)
    return t


class StationPlace(NamedTuple):
    latitude: float
    longitude: float
    source: str     # what the place was taken from, for the dataset's attributes


def station_place(kernel_path, header_lines, header_values, parameters_path):
    """The station's place for a run whose kernel file ``kernel_path``
    starts with ``header_lines`` (as text), read as ``header_values``: the
    result headers print latitude and longitude with two decimals only, the
    parameter file in the run's folder holds them as the tool took them.

    >>> place = station_place("my_station/no2_avk_output.dat", lines, values,
    ...                       "my_station/input_file_no2_avk.dat")  # doctest: +SKIP
    >>> place.latitude, place.source                            # doctest: +SKIP
    (46.5475, 'my_station/input_file_no2_avk.dat')

    Taken from the parameter file at ``parameters_path``, if not None and
    there (else from the headers, with one ResultFileWarning for a missing
    file).  One the tool could not read, or whose location the tool would
    not have printed as the headers show it (changed after the run), raises
    ResultFileError naming the parameter file and line.
    """
    kernel_path = os.fspath(kernel_path)
    headers = StationPlace(header_values["station_latitude"], header_values["station_longitude"],
                           f"the result headers of {kernel_path} "
                           "(two decimals: up to 0.005 degree off)")
    if parameters_path is None:
        return headers
    parameters_path = os.fspath(parameters_path)
    try:
        parameters = read_parameters(parameters_path)
    except FileNotFoundError:
        warnings.warn(
            f"{parameters_path}: no parameter file: the station's place is that of the "
            f"result headers of {kernel_path}, with two decimals (up to 0.005 degree off)",
            ResultFileWarning, stacklevel=4)
        return headers
    except ParameterFileError as e:
        raise ResultFileError(e.path, e.line, e.reason) from None
    except OSError as e:
        raise ResultFileError(parameters_path, None,
                              f"cannot read the parameter file: {e.strerror or e}") from None
    labels = dict(HEADER_LABELS)
    for what, value, line, header_line in (
            ("latitude", parameters.latitude, parameters.latitude_line, 2),
            ("longitude", parameters.longitude, parameters.longitude_line, 3)):
        field = header_lines[header_line - 1][len(labels[f"station_{what}"]):]
        printed = header_text(value)
        if printed != field:
            raise ResultFileError(
                parameters_path, line,
                f"{what} {value!r} would be printed as {printed.strip()!r}, but line "
                f"{header_line} of {kernel_path} shows {field.strip()!r}: the "
                "parameter file is not the one of this run (changed since?)")
    return StationPlace(parameters.latitude, parameters.longitude, parameters_path)


def read_results(kernel_path, profile_path, parameters=None):
    """Read a kernel file and its profile file into an xarray.Dataset.

    ``kernel`` and ``profile`` over ``time`` (file order) and ``altitude``
    (layer midpoints), ``year`` and ``fractional_day`` as printed, ``time``
    in UTC from them, ``twilight`` the pair of tables the tool took; the
    station as the scalar coordinates ``station`` (its folder's name),
    ``latitude`` and ``longitude``.  The place is the headers' two decimals
    or, given ``parameters`` (the run's "input_file_no2_avk.dat"), exactly
    as the tool read it (see station_place).  Asterisk fields become NaN,
    with a ResultFileWarning.  A file whose layout is not that of no2avk,
    or a pair whose headers or year/day columns differ, raises
    ResultFileError.  The variables and attributes: docs/python-api.md.
    """
    kernel, profile = _read_pair(kernel_path, profile_path)
    for number in range(2, HEADER_LINES):
        if kernel["lines"][number - 1] != profile["lines"][number - 1]:
            raise ResultFileError(
                profile_path, number,
                f"header differs from the kernel file: {profile['lines'][number - 1]!r} "
                f"against {kernel['lines'][number - 1]!r} in {os.fspath(kernel_path)}")
    if len(kernel["years"]) != len(profile["years"]):
        raise ResultFileError(profile_path, None,
                              f"{len(profile['years'])} measurement records, but the kernel "
                              f"file {os.fspath(kernel_path)} has {len(kernel['years'])}")
    differ = (kernel["stamps"] != profile["stamps"]).any(axis=1)
    if differ.any():
        row = int(np.argmax(differ))
        k = kernel["stamps"][row].tobytes().decode(ENCODING)
        p = profile["stamps"][row].tobytes().decode(ENCODING)
        raise ResultFileError(profile_path, HEADER_LINES + 1 + row,
                              f"year and day {p.strip()!r} differ from {k.strip()!r} "
                              f"on the same line of {os.fspath(kernel_path)}")

    place = station_place(kernel_path, kernel["lines"], kernel["header"], parameters)
    time = _times(kernel_path, kernel["years"], kernel["days"], kernel["day_units"])

    units, long_name, standard_name = PROFILE_UNITS[profile["columns"]]
    attrs = {
        "Conventions": "CF-1.8",
        "featureType": "timeSeries",
        "title": "NO2 column averaging kernels and profiles of a twilight time series",
        "source": "no2avk",
        "history": f"{_dt.datetime.now(_dt.timezone.utc):%Y-%m-%dT%H:%M:%SZ} no2avk.py read "
                   f"{os.fspath(kernel_path)} and {os.fspath(profile_path)}",
        "comment": "station_latitude in degrees north, station_longitude in degrees "
                   "east (as given to no2avk, before any clamping), wavelength in nm",
        **kernel["header"], "station_latitude": place.latitude,
        "station_longitude": place.longitude, "station_place_source": place.source,
    }
    twilight = _twilight.twilight(kernel["years"], kernel["days"], place.longitude)

    return xr.Dataset(
        data_vars={
            "kernel": (("time", "altitude"), kernel["values"],
                       {"long_name": "NO2 column averaging kernel", "units": "1"}),
            "profile": (("time", "altitude"), profile["values"],
                        {"long_name": long_name, "units": units,
                         **({"standard_name": standard_name} if standard_name else {})}),
            # A bounds variable takes its units and meaning from altitude.
            "altitude_bnds": (("altitude", "bnds"), ALTITUDE_BOUNDS_KM.copy()),
            "twilight": ("time", twilight, dict(_twilight.ATTRS)),
        },
        coords={
            "time": ("time", time,
                     {"standard_name": "time", "long_name": "time of measurement (UTC)",
                      "axis": "T"}),
            "altitude": ("altitude", ALTITUDE_KM.copy(),
                         {"standard_name": "altitude", "long_name": "altitude of layer midpoint",
                          "units": "km", "positive": "up", "axis": "Z",
                          "bounds": "altitude_bnds",
                          "comment": "layers are 1 km thick, 0-1 km to 59-60 km"}),
            # The station: one place for the whole series, as CF writes the
            # location of a single time series.
            "latitude": ((), place.latitude,
                         {"standard_name": "latitude", "long_name": "station latitude",
                          "units": "degrees_north", "source": place.source}),
            "longitude": ((), place.longitude,
                          {"standard_name": "longitude", "long_name": "station longitude",
                           "units": "degrees_east", "source": place.source}),
            # The station's label: the name of the folder that holds its results.
            "station": ((), os.path.basename(os.path.abspath(os.path.dirname(
                os.fspath(kernel_path)))),
                        {"long_name": "station", "cf_role": "timeseries_id"}),
            "year": ("time", kernel["years"], {"long_name": "year of measurement"}),
            "fractional_day": ("time", kernel["days"],
                               {"long_name": "fractional day of year, 1.0 = 1 January "
                                             "00:00 UTC", "units": "1"}),
        },
        attrs=attrs,
    )


def read_directory(directory="."):
    """read_results on the two result files in ``directory``, with the place
    of the station from its parameter file there.

        >>> ds = read_directory("my_station")                  # doctest: +SKIP
        >>> ds.kernel.sel(time="2013-04").mean("time")         # doctest: +SKIP
    """
    return read_results(os.path.join(directory, KERNEL_FILE),
                        os.path.join(directory, PROFILE_FILE),
                        parameters=os.path.join(directory, PARAMETER_FILE))
