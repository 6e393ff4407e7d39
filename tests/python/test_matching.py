"""Which results row goes with which columns row: the year, and the day to
the five decimals the result files print."""

import numpy as np
import pytest

from no2avk.columns import read_columns
from no2avk import matching
from no2avk.times import from_year_day, mjd2k

HEADER = "year day column random systematic\n"


def match(years, days, table, name, only_matched=False, within_s=1.0):
    return matching.match(mjd2k(years, days), from_year_day(table.year, table.day), table,
                          name, only_matched, within_s)


@pytest.fixture
def table(tmp_path):
    path = tmp_path / "columns.txt"
    path.write_text(HEADER +
                    "2013 15.270834 1e15 1e14 1e14\n"   # rounds to the printed 15.27083
                    "2013 15.729175 2e15 1e14 1e14\n"   # prints as 15.72917: its double is below the half
                    "2014 15.27083 3e15 1e14 1e14\n"    # same day, another year
                    "2014 100.5 4e15 1e14 1e14\n")
    return read_columns(path)


@pytest.mark.parametrize("years, days, results, columns", [
    ([2013, 2014, 2014], [15.27083, 15.27083, 100.5], [0, 1, 2], [0, 2, 3]),
    ([2014, 2013], [100.5, 15.72917], [0, 1], [3, 1]),
    ([2013, 2013], [15.72918, 15.72917], [1], [1]),
    # A repeated time pairs once; a missing time (asterisks) never.
    ([2014, 2014, np.nan], [100.5, 100.5, 15.27083], [0], [3]),
])
def test_pairs_by_year_and_printed_day(table, years, days, results, columns):
    pairs = match(years, days, table, "results", only_matched=True)
    assert pairs.results.tolist() == results and pairs.columns.tolist() == columns
    assert pairs.left_out == (len(years) - len(results)) + (4 - len(columns))


def test_rows_without_partner_are_named_first_three_and_counted(table):
    with pytest.raises(ValueError) as caught:
        match([2013, 2012, 2012, 2012, 2012], [15.27083, 1.5, 2.5, 3.5, 4.5], table, "r.dat")
    assert str(caught.value) == (
        "4 results row(s) of r.dat without a row in {0} (line 7: 2012 1.50000, line 8: 2012 "
        "2.50000, line 9: 2012 3.50000 and 1 more); 3 row(s) of {0} without a results row "
        "(line 3: 2013 15.72917, line 4: 2014 15.27083, line 5: 2014 100.50000); "
        "--only-matched keeps just the pairs".format(table.path))


RESULTS = ([np.nan, 2013, 2013, 2014], [np.nan, 15.27083, 200.75, 31.5])
NOTHING = ("no row of {0} has the time of a results row of r.dat: the results start at "
           "2013 15.27083 (line 7), the columns at {1} (line 2)")


@pytest.mark.parametrize("rows, first, looks", [
    # Days since 2000-01-01: 2013-01-15 is day 4763.
    ("2013 4763.27083\n2013 4947.75\n", "2013 4763.27083",
     "; the columns' days look like days since 2000-01-01 (MJD2000), which fall in the "
     "results' years 2013 to 2014"),
    ("2013 41287.27083\n", "2013 41287.27083",
     "; the columns' days look like days since 1900-01-01, which fall in the results' years "
     "2013 to 2014"),
    ("2013 23025.27083\n", "2013 23025.27083",
     "; the columns' days look like days since 1950-01-01, which fall in the results' years "
     "2013 to 2014"),
    ("2013 14.27083\n2013 199.75\n", "2013 14.27083",
     "; the columns' days look like days of the year counted from 0: each is a results day "
     "less 1"),
    ("2012 15.27083\n", "2012 15.27083", ""),            # another year: no count of days fits
    ("2013 9000.5\n", "2013 9000.50000", ""),
])
def test_no_pair_at_all_shows_both_sides_and_the_count_of_days_they_look_like(
        tmp_path, rows, first, looks):
    path = tmp_path / "columns.txt"
    path.write_text(HEADER + "".join(r.rstrip("\n") + " 3e15 1e14 1e14\n" for r in
                                     rows.splitlines()))
    table = read_columns(path)
    for only_matched in (False, True):                  # nothing to keep either way
        with pytest.raises(ValueError) as caught:
            match(*RESULTS, table, "r.dat", only_matched=only_matched)
        assert str(caught.value) == NOTHING.format(path, first) + looks
