"""Which results row goes with which columns row: the year, and the day to
the five decimals the result files print."""

import numpy as np
import pytest

from no2avk.columns import read_columns
from no2avk.matching import match


@pytest.fixture
def table(tmp_path):
    path = tmp_path / "columns.txt"
    path.write_text("year day column random systematic\n"
                    "2013 15.270834 1 0 0\n"      # rounds to the printed 15.27083
                    "2013 15.729175 2 0 0\n"      # prints as 15.72917: its double is below the half
                    "2014 15.27083 3 0 0\n"       # same day, another year
                    "2014 100.5 4 0 0\n")
    return read_columns(path)


@pytest.mark.parametrize("years, days, results, columns", [
    ([2013, 2014, 2014], [15.27083, 15.27083, 100.5], [0, 1, 2], [0, 2, 3]),
    ([2014, 2013], [100.5, 15.72917], [0, 1], [3, 1]),
    ([2013], [15.72918], [], []),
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
