"""The results and the station's columns as one series of measurements,
in ascending time, with what both the GEOMS file and the HARP product add:
start and stop, and the Sun's position."""

import dataclasses
import warnings

import numpy as np

from . import delivery_checks, matching, solar, times


class LeftOutWarning(UserWarning):
    """Rows without a partner that --only-matched left out."""


@dataclasses.dataclass(frozen=True)
class Series:
    rows: np.ndarray            # results rows, in ascending time
    columns: object             # the columns table, row for row with `rows`
    datetime: np.ndarray        # MJD2000, of the results' time
    datetime_start: np.ndarray  # MJD2000; NaN where the columns give none
    datetime_stop: np.ndarray
    solar_zenith: np.ndarray    # degrees, astronomical
    solar_azimuth: np.ndarray   # degrees from north through east
    left_out: int

    def take(self, index):
        """The measurements at ``index``, in that order (rows still those of
        the results)."""
        return Series(self.rows[index], self.columns.take(index), self.datetime[index],
                      self.datetime_start[index], self.datetime_stop[index],
                      self.solar_zenith[index], self.solar_azimuth[index], self.left_out)


def pair(ds, columns, results_name, altitude_m, only_matched=False, sort=True,
         within_s=matching.PAIR_WITHIN_S, sza_range=delivery_checks.SZA_WINDOW):
    """Pair the dataset of read_results with a columns table (see matching);
    the pairs in ascending time, or in the results' order without ``sort``.
    The Sun is computed for the pairs only, and their times checked (see
    delivery_checks).  Rows ``only_matched`` leaves out are a LeftOutWarning.

    >>> pair(read_directory("station"), read_columns("columns.txt"),  # doctest: +SKIP
    ...      "no2_avk_output.dat", 650.0).solar_zenith
    """
    mjd2000 = times.mjd2000(ds["time"].values)
    pairs = matching.match(mjd2000, times.from_year_day(columns.year, columns.day), columns,
                           results_name, only_matched, within_s)
    order = np.argsort(mjd2000[pairs.results], kind="stable") if sort else slice(None)
    rows, cols = pairs.results[order], columns.take(pairs.columns[order])
    when, place = mjd2000[rows], (float(ds["latitude"]), float(ds["longitude"]), altitude_m)
    zenith, azimuth = solar.solar_angles(when, *place)
    # The tool's own doubt first, then the calendar, then the Sun.
    delivery_checks.check_plausible(results_name, rows, ds["year"].values[rows],
                                    ds["fractional_day"].values[rows])
    delivery_checks.check_past(results_name, rows, when)
    delivery_checks.check_sun(results_name, rows, when, zenith, place, sza_range)
    if pairs.left_out:
        warnings.warn(f"--only-matched left out {pairs.left_out} row(s) without a partner",
                      LeftOutWarning, stacklevel=2)
    return Series(rows, cols, when, times.from_year_day(cols.year, cols.start),
                  times.from_year_day(cols.year, cols.stop), zenith, azimuth, pairs.left_out)
