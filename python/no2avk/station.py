"""Where the station is: the place the tool read from its parameter file.

The result headers print latitude and longitude with two decimals only;
the parameter file in the run's folder holds them as the tool took them.

    >>> place = station_place("my_station/no2_avk_output.dat", lines, values,
    ...                       "my_station/input_file_no2_avk.dat")  # doctest: +SKIP
    >>> place.latitude, place.source                            # doctest: +SKIP
    (46.5475, 'my_station/input_file_no2_avk.dat')
"""

import os
import warnings
from typing import NamedTuple

from .errors import ResultFileError, ResultFileWarning
from .layout import HEADER_LABELS
from .parameters import ParameterFileError, header_text, read_parameters


class StationPlace(NamedTuple):
    latitude: float
    longitude: float
    source: str     # what the place was taken from, for the dataset's attributes


def station_place(kernel_path, header_lines, header_values, parameters_path):
    """The station's place for a run whose kernel file ``kernel_path``
    starts with ``header_lines`` (as text), read as ``header_values``.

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
