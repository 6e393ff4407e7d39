"""The results and the station's columns as one series of measurements,
in ascending time, with what both the GEOMS file and the HARP product add:
start and stop, and the Sun's position."""

import dataclasses
import warnings

import numpy as np

from . import matching, solar

_EPOCH = np.datetime64("2000-01-01", "D")


def mjd2k(years, days):
    """Days since 2000-01-01 00:00 UTC, day 1.0 being 1 January 00:00 of its
    year; built from whole units of 0.00001 day (the printed precision) and
    rounded once.  NaN where year or day is missing."""
    years = np.asarray(years, dtype=np.float64)
    days = np.asarray(days, dtype=np.float64)
    out = np.full(years.shape, np.nan)
    good = np.isfinite(years) & np.isfinite(days)
    if good.any():
        jan1 = ((years[good].astype(np.int64) - 1970).astype("datetime64[Y]")
                .astype("datetime64[D]") - _EPOCH).astype(np.int64)
        units = np.rint(days[good] * 100_000).astype(np.int64)
        out[good] = (jan1 * 100_000 + units - 100_000) / 100_000.0
    return out


def _days_exact(years, days):
    """As mjd2k, but without rounding the day to the printed precision
    (start and stop may be given more finely)."""
    years = np.asarray(years, dtype=np.int64)
    jan1 = ((years - 1970).astype("datetime64[Y]").astype("datetime64[D]")
            - _EPOCH).astype(np.int64)
    return jan1 + (np.asarray(days, dtype=np.float64) - 1.0)


class LeftOutWarning(UserWarning):
    """Rows without a partner that --only-matched left out."""


@dataclasses.dataclass(frozen=True)
class Series:
    rows: np.ndarray            # results rows, in ascending time
    columns: object             # the columns table, row for row with `rows`
    datetime: np.ndarray        # MJD2K
    datetime_start: np.ndarray  # MJD2K, or None
    datetime_stop: np.ndarray
    solar_zenith: np.ndarray    # degrees, astronomical
    solar_azimuth: np.ndarray   # degrees from north through east
    left_out: int

    def take(self, index):
        """The measurements at ``index``, in that order (rows still those of
        the results).

        >>> series.take(np.arange(10)).rows           # doctest: +SKIP
        """
        index = np.asarray(index)

        def pick(values):
            return None if values is None else values[index]

        return Series(self.rows[index], self.columns.take(index), self.datetime[index],
                      pick(self.datetime_start), pick(self.datetime_stop),
                      self.solar_zenith[index], self.solar_azimuth[index], self.left_out)


def pair(ds, columns, results_name, altitude_m, only_matched=False, sort=True,
         within_s=matching.PAIR_WITHIN_S):
    """Pair the dataset of read_results with a columns table (see matching);
    the pairs in ascending time, or in the results' order without ``sort``.
    The Sun's place is computed once the pairs are known, for their times
    only.  Rows that ``only_matched`` leaves out are told as a LeftOutWarning.

    >>> pair(read_directory("station"), read_columns("columns.txt"),  # doctest: +SKIP
    ...      "no2_avk_output.dat", 650.0).solar_zenith
    """
    years = ds["year"].values
    days = ds["fractional_day"].values
    pairs = matching.match(mjd2k(years, days), _days_exact(columns.year, columns.day),
                           columns, results_name, only_matched, within_s)
    if pairs.left_out:
        warnings.warn(f"--only-matched left out {pairs.left_out} row(s) without a partner",
                      LeftOutWarning, stacklevel=2)
    when = mjd2k(years[pairs.results], days[pairs.results])
    order = np.argsort(when, kind="stable") if sort else np.arange(len(when))
    rows = pairs.results[order]
    cols = columns.take(pairs.columns[order])
    when = when[order]
    start = stop = None
    if "start" in cols.given:
        start = _days_exact(cols.year, cols.start)
    if "stop" in cols.given:
        stop = _days_exact(cols.year, cols.stop)
    lat, lon = float(ds["latitude"]), float(ds["longitude"])
    zenith, azimuth = solar.solar_angles(when, lat, lon, altitude_m)
    return Series(rows, cols, when, start, stop, zenith, azimuth, pairs.left_out)
