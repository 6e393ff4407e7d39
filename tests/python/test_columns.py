"""The station's columns table: what it accepts, and one line for each
thing it refuses, naming the file, the line and the column."""

import re
import warnings

import numpy as np
import pytest

from no2avk.columns import OPTIONAL, ColumnsFileError, read_columns

HEADER = "year day column random systematic\n"
ROW = "2013 15.5 3e15 1e14 2e14\n"
ROW2 = "2013 15.6 3e15 1e14 2e14\n"
ALL = "year day column random systematic " + " ".join(OPTIONAL) + "\n"


def write(tmp_path, text, name="columns.txt"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return path


def test_blanks_tabs_commas_quotes_comments_and_crlf(tmp_path):
    path = write(tmp_path, (
        "# retrieval v3, station X\r\n"
        "\r\n"
        "year, day,column random\tsystematic cloud amf start stop view_azimuth  # names\r\n"
        '2013 15.27083 3.1e15 1.0e14 2.0e14 "clear-sky" 12.5 15.26 15.28 235\r\n'
        "2013,15.72917,3.2E+15,1e14,2e14,,11,15.72,15.74,90 # cloud unknown\r\n"
        '2013\t16.27431\t3300000000000000\t1e14\t2e14\t"thin clouds"\t10\t16.27\t16.28\t0\r\n'))
    t = read_columns(path)
    assert t.lines.tolist() == [4, 5, 6]
    assert t.year.tolist() == [2013, 2013, 2013] and t.year.dtype == np.int64
    assert t.day.tolist() == [15.27083, 15.72917, 16.27431]
    assert t.column.tolist() == [3.1e15, 3.2e15, 3.3e15]
    assert t.random.tolist() == [1e14] * 3 and t.systematic.tolist() == [2e14] * 3
    assert t.cloud.tolist() == ["clear-sky", "", "thin clouds"]
    assert t.amf.tolist() == [12.5, 11.0, 10.0]
    assert t.start.tolist() == [15.26, 15.72, 16.27]
    assert t.view_azimuth.tolist() == [235.0, 90.0, 0.0]
    assert t.given == {"year", "day", "column", "random", "systematic", "cloud", "amf",
                       "start", "stop", "view_azimuth"}
    assert np.isnan(t.aod).all() and np.isnan(t.wind_speed).all() and len(t.aod) == 3
    assert np.isnan(t.wind_direction).all()


# The same rows as the retrieval writes them, and with every other part of
# the grammar: a comment, commas (one left empty), quotes, a character beyond
# ASCII in a comment.
PLAIN = (ALL + "2013 15.5 3e15 1e14 2e14 12 15.49 15.51 clear-sky 235 0.01 3.5 270\n"
         "\n"
         "2013 15.6 3.5e15 nan 2e14 nan 15.59 15.61 broken-clouds -900000 0.02 4 90\n"
         "  2013\t15.7 4e15 1e14 2e14 11 nan nan clear-sky 0 0 0 360\n")
MIXED = (ALL + "2013 15.5 3e15 1e14 2e14 12 15.49 15.51 clear-sky 235 0.01 3.5 270\n"
         "# 15.6 from the second spectrometer (°)\n"
         '2013,15.6,3.5e15,,2e14,nan,15.59,15.61,"broken clouds",,0.02,4,90\n'
         '  2013\t15.7 4e15 1e14 2e14 11,,-900000 "clear-sky" 0 0 0 360 # last\n')


@pytest.mark.parametrize("text", [PLAIN, MIXED], ids=["plain", "mixed"])
def test_both_ways_of_writing_read_the_same_table_missing_values_as_nan(tmp_path, text):
    t = read_columns(write(tmp_path, text.replace("broken-clouds", '"broken clouds"')))
    assert t.lines.tolist() == [2, 4, 5]
    assert t.day.tolist() == [15.5, 15.6, 15.7]
    assert t.column.tolist() == [3e15, 3.5e15, 4e15]
    np.testing.assert_array_equal(t.random, [1e14, np.nan, 1e14])
    np.testing.assert_array_equal(t.amf, [12, np.nan, 11])
    np.testing.assert_array_equal(t.start, [15.49, 15.59, np.nan])
    np.testing.assert_array_equal(t.stop, [15.51, 15.61, np.nan])
    np.testing.assert_array_equal(t.view_azimuth, [235, np.nan, 0])
    assert t.cloud.tolist() == ["clear-sky", "broken clouds", "clear-sky"]
    assert t.aod.tolist() == [0.01, 0.02, 0.0]
    assert t.wind_speed.tolist() == [3.5, 4.0, 0.0]
    assert t.wind_direction.tolist() == [270.0, 90.0, 360.0]


@pytest.mark.parametrize("missing", ["nan", "NaN", "-900000", "-9e5", ","])
def test_a_row_whose_column_is_missing_is_kept_with_nan(tmp_path, missing):
    row = "2013,15.6,,1e14,2e14\n" if missing == "," else f"2013 15.6 {missing} 1e14 2e14\n"
    t = read_columns(write(tmp_path, HEADER + ROW + row))
    assert t.lines.tolist() == [2, 3]
    np.testing.assert_array_equal(t.column, [3e15, np.nan])


def test_optional_columns_absent_are_nan_and_take_reorders_rows(tmp_path):
    t = read_columns(write(tmp_path, HEADER + ROW + "2014 1.25 2e15 1e13 1e13\n"))
    assert not t.given & set(OPTIONAL)
    for name in OPTIONAL:
        values = getattr(t, name)
        assert len(values) == 2, name
        assert (values == "").all() if name == "cloud" else np.isnan(values).all(), name
    picked = t.take(np.array([1, 0]))
    assert picked.given == t.given
    assert picked.year.tolist() == [2014, 2013] and picked.lines.tolist() == [3, 2]
    assert picked.column.tolist() == [2e15, 3e15]


def test_a_byte_order_mark_before_the_names_is_ignored(tmp_path):
    t = read_columns(write(tmp_path, b"\xef\xbb\xbf" + (HEADER + ROW).encode()))
    assert t.lines.tolist() == [2] and t.year.tolist() == [2013]


def test_a_header_alone_is_an_empty_table(tmp_path):
    assert len(read_columns(write(tmp_path, "# nothing yet\n" + HEADER))) == 0
    assert len(read_columns(write(tmp_path, HEADER.rstrip("\n")))) == 0


NAMES = "year day column random systematic"
CLOUD = "year day column random systematic cloud amf start stop view_azimuth\n"
START_STOP = "year day column random systematic start stop\n"
NO2 = "column 3 (column): expected the NO2 column, a number from 1e12 to 1e18 molec/cm2, " \
      "or missing (nan, empty, -900000), found "
RANDOM = "column 4 (random): expected the random uncertainty, a number from 1e12 to 1e18 " \
         "molec/cm2, or missing (nan, empty, -900000), found "
YEAR = "column 1 (year): expected the year as a whole number from 1900 to 2100, found "

# (file text, line, what the message must say after "FILE:LINE: ")
BAD = [
    # The names
    ("", None, "expected a line naming the columns (year day column random systematic "
               "...), found none"),
    ("# only a comment\n", None, "expected a line naming the columns"),
    ("year day column random\n", 1, "expected the required column(s) systematic in the "
                                    "column names, found 'year day column random'"),
    ("year day column random systematic colour\n", 1,
     "column 6: expected a column name (year, day, column, random, systematic, amf, start, "
     "stop, cloud, view_azimuth, aod, wind_speed, wind_direction), found 'colour'"),
    ("year day day column random systematic\n", 1,
     "column 3: 'day' named twice (first in column 2)"),
    # The count of values, on every line
    (HEADER + "2013 15.5 3e15 1e14\n", 2, f"expected 5 values ({NAMES}), found 4"),
    (HEADER + "2013 15.5 3e15 1e14 2e14 7\n", 2, f"expected 5 values ({NAMES}), found 6"),
    (HEADER + "2013 15.5 3,1e15 1e14 2e14\n", 2, "expected 5 values"),
    # Rows shifted against each other: the count is the line's own, the first line named.
    (START_STOP + "2013 15.5 3e15 1e14 2e14 15.4 15.6\n2013 15.6 3e15 1e14 2e14\n", 3,
     "expected 7 values (year day column random systematic start stop), found 5"),
    (CLOUD + "2013 15.5 3e15 1e14 2e14 clear-sky 12 15.4 15.6 90\n"
             "2013 15.6 3e15 1e14 2e14 clear-sky 12 15.5\n", 3, "expected 10 values (year "
     "day column random systematic cloud amf start stop view_azimuth), found 8"),
    (HEADER + ROW + "2013 15.6 3e15 1e14 2e14 9\n2013 15.7 3e15 1e14\n", 3,
     "expected 5 values (year day column random systematic), found 6"),
    (HEADER + ROW + "2013 15.6 3e15 1e14 # 2e14\n" + "2013 15.7 3e15 1e14 2e14 1\n", 3,
     "found 4"),
    (HEADER + "2013 1.5 3e15 0 0\n  \n2013 2.5 3e15 0 0 2013 3.5 3e15 0 0\n", 4,
     f"expected 5 values ({NAMES}), found 10"),
    # Numbers
    (HEADER + ROW + "2013 15.6 abc 1e14 2e14\n", 3, NO2 + "'abc'"),
    (HEADER + "2013 15.5 inf 1e14 2e14\n", 2, NO2 + "'inf'"),
    (HEADER + "2013 15.5 3_0e15 1e14 2e14\n", 2, NO2 + "'3_0e15'"),
    (HEADER + ROW + "2013 15.6 0x10 1e14 2e14\n", 3, NO2 + "'0x10'"),
    (HEADER + "2013 15.5 ３e15 1e14 2e14\n", 2, NO2 + "'３e15'"),
    # What float() would take around or in a number, but the grammar does not
    (HEADER + '2013 15.5 " 3e15" 1e14 2e14\n', 2, NO2 + "' 3e15'"),
    (HEADER + "2013 15.5 3e15\x0c 1e14 2e14\n", 2, NO2 + "'3e15\\x0c'"),
    (HEADER + "2013 15.5 3e15\x00 1e14 2e14\n", 2, NO2 + "'3e15\\x00'"),
    (HEADER + "2013 15.5 3e15\r 1e14 2e14\n", 2, NO2 + "'3e15\\r'"),
    (HEADER + "2013 15.5 1e14 2e14 3e15\x0b\n", 2, "column 5 (systematic): expected the "
     "systematic uncertainty, a number from 1e12 to 1e18 molec/cm2, or missing (nan, empty, "
     "-900000), found '3e15\\x0b'"),
    (HEADER + "2013 x15 3e15 1e14 2e14\n", 2,
     "column 2 (day): expected the fractional day as a number from -1e6 to 1e6, found 'x15'"),
    (HEADER + "2013 nan 3e15 1e14 2e14\n", 2, "column 2 (day): expected the fractional day"),
    ("year,day,column,random,systematic\n2013,,3e15,1e14,2e14\n", 2,
     "column 2 (day): expected the fractional day as a number from -1e6 to 1e6, found ''"),
    (HEADER + "2013 1e300 3e15 1e14 2e14\n", 2, "column 2 (day): expected the fractional day"),
    # The year: a whole number in the results' range, whatever was typed
    (HEADER + "2013.5 15.5 3e15 1e14 2e14\n", 2, YEAR + "'2013.5'"),
    (HEADER + ROW + "20133 15.6 3e15 1e14 2e14\n", 3, YEAR + "'20133'"),
    (HEADER + "201300 15.5 3e15 1e14 2e14\n", 2, YEAR + "'201300'"),
    (HEADER + "99999999999 15.5 3e15 1e14 2e14\n", 2, YEAR + "'99999999999'"),
    (HEADER + "1e300 15.5 3e15 1e14 2e14\n", 2, YEAR + "'1e300'"),
    (HEADER + "-9223372036854775808 15.5 3e15 1e14 2e14\n", 2,
     YEAR + "'-9223372036854775808'"),
    (HEADER + "1899 15.5 3e15 1e14 2e14\n", 2, YEAR + "'1899'"),
    (HEADER + "nan 15.5 3e15 1e14 2e14\n", 2, YEAR + "'nan'"),
    (HEADER + "-900000 15.5 3e15 1e14 2e14\n", 2, YEAR + "'-900000'"),
    # Magnitudes, with the unit they would fit
    (HEADER + "2013 15.5 -3e15 1e14 2e14\n", 2, NO2 + "'-3e15'"),
    (HEADER + "2013 15.5 0 1e14 2e14\n", 2, NO2 + "'0'"),
    (HEADER + "2013 15.5 3.2 1e14 2e14\n", 2, NO2 + "'3.2': looks like Pmolec cm-2 "
     "(×1e15 = 3.2e15 molec/cm2) or DU (×2.6867e16 = 8.6e16 molec/cm2)"),
    (HEADER + "2013 15.5 0.12 1e14 2e14\n", 2, NO2 + "'0.12': looks like Pmolec cm-2 "
     "(×1e15 = 1.2e14 molec/cm2) or DU (×2.6867e16 = 3.22e15 molec/cm2)"),
    (HEADER + "2013 15.5 120 1e14 2e14\n", 2, NO2 + "'120': looks like Pmolec cm-2 (×1e15 = "
     "1.2e17 molec/cm2)"),
    (HEADER + "2013 15.5 2e19 1e14 2e14\n", 2, NO2 + "'2e19'"),
    # Far out of range: no overflow on the way to the message
    (HEADER + "2013 15.5 1e308 1e14 2e14\n", 2, NO2 + "'1e308'"),
    (HEADER + "2013 15.5 -1e308 1e14 2e14\n", 2, NO2 + "'-1e308'"),
    (HEADER + "2013 15.5 3e15 1e14 -1.7e308\n", 2, "column 5 (systematic): expected the "
                                                   "systematic uncertainty, a number from 1e12"),
    (HEADER + "2013 15.5 3e15 -1e14 2e14\n", 2, RANDOM + "'-1e14'"),
    (HEADER + "2013 15.5 3e15 0 2e14\n", 2, RANDOM + "'0'"),
    (HEADER + "2013 15.5 3e15 0.1 2e14\n", 2, RANDOM + "'0.1': looks like Pmolec cm-2 "
     "(×1e15 = 1e14 molec/cm2) or DU (×2.6867e16 = 2.69e15 molec/cm2)"),
    (HEADER + "2013 15.5 3e15 1e14 -2e14\n", 2, "column 5 (systematic): expected the "
                                               "systematic uncertainty, a number from 1e12"),
    ("year day column random systematic amf\n2013 15.5 3e15 1e14 2e14 0\n", 2,
     "column 6 (amf): expected a number above 0 and at most 100 (air mass factor) or "
     "missing (nan, empty, -900000), found '0'"),
    ("year day column random systematic amf\n2013 15.5 3e15 1e14 2e14 101\n", 2,
     "column 6 (amf): expected a number above 0 and at most 100"),
    ("year day column random systematic view_azimuth\n2013 15.5 3e15 1e14 2e14 361\n", 2,
     "column 6 (view_azimuth): expected a number of degrees from 0 to 360 or missing (nan, "
     "empty, -900000), found '361'"),
    ("year day column random systematic aod\n2013 15.5 3e15 1e14 2e14 -0.01\n", 2,
     "column 6 (aod): expected a number from 0 to 5 (stratospheric aerosol optical depth) "
     "or missing (nan, empty, -900000), found '-0.01'"),
    ("year day column random systematic aod\n2013 15.5 3e15 1e14 2e14 7\n", 2,
     "column 6 (aod): expected a number from 0 to 5"),
    ("year day column random systematic wind_speed\n2013 15.5 3e15 1e14 2e14 120\n", 2,
     "column 6 (wind_speed): expected a number from 0 to 100 (wind speed, m/s) or missing "
     "(nan, empty, -900000), found '120'"),
    ("year day column random systematic wind_direction\n2013 15.5 3e15 1e14 2e14 -5\n", 2,
     "column 6 (wind_direction): expected a number of degrees from 0 to 360 (wind "
     "direction) or missing (nan, empty, -900000), found '-5'"),
    # Times: ascending, no two alike as the result files print them
    (HEADER + ROW + ROW, 3, "column 2 (day): expected a time after line 2's, found the "
                            "same time to the results' five decimals (2013 15.50000)"),
    (HEADER + "2013 15.270834 3e15 1e14 2e14\n# next\n2013 15.270831 3e15 1e14 2e14\n", 4,
     "column 2 (day): expected a time after line 2's, found the same time to the results' "
     "five decimals (2013 15.27083)"),
    (HEADER + ROW + "2013 15.25 3e15 1e14 2e14\n", 3,
     "column 2 (day): expected times in ascending order, found 2013 15.25 after 2013 15.5 "
     "at line 2"),
    (HEADER + "2014 1.5 3e15 1e14 2e14\n# gap\n2013 300.5 3e15 1e14 2e14\n", 4,
     "expected times in ascending order"),
    # The window of the measurement: around its time, one day at most
    (START_STOP + "2013 15.5 3e15 1e14 2e14 15.6 15.7\n", 2,
     "column 6 (start): expected a start not after the measurement's day 15.5, found '15.6'"),
    (START_STOP + "2013 15.5 3e15 1e14 2e14 15.4 15.45\n", 2,
     "column 7 (stop): expected a stop not before the measurement's day 15.5, found '15.45'"),
    (START_STOP + ROW.rstrip() + " 15.4 15.6\n2013 16.5 3e15 1e14 2e14 15.4 16.6\n", 3,
     "column 7 (stop): expected a stop at most one day after the start 15.4, found '16.6'"),
    ("year day column random systematic start\n2013 15.5 3e15 1e14 2e14 14.4\n", 2,
     "column 6 (start): expected a start at most one day before the measurement's day 15.5, "
     "found '14.4'"),
    ("year day column random systematic stop\n2013 15.5 3e15 1e14 2e14 16.6\n", 2,
     "column 6 (stop): expected a stop at most one day after the measurement's day 15.5, "
     "found '16.6'"),
    ("year day column random systematic start stop\n2013 15.5 3e15 1e14 2e14,,16.6\n", 2,
     "column 7 (stop): expected a stop at most one day after the measurement's day 15.5"),
    (START_STOP + "2013 15.5 3e15 1e14 2e14 -1e308 1e308\n", 2,
     "column 7 (stop): expected a stop at most one day after the start -1e308, found '1e308'"),
    # Clouds and quotes
    ("year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 cloudy\n", 2,
     'column 6 (cloud): expected one of "clear-sky", "thin clouds", "thick clouds", '
     '"broken clouds" or empty, found \'cloudy\''),
    ("year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 thin clouds\n", 2,
     "expected 6 values"),
    ("year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 clear-sky\x00\n", 2,
     "found 'clear-sky\\x00'"),
    ('year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 "thin clouds\n', 2,
     "column 6: expected a closing double quote, found the line's end"),
    ('year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 "thin"clouds\n', 2,
     "column 6: expected a blank, tab or comma after the value, found 'c'"),
    # Text
    (b"year day column random systematic\n2013 15.5 3e15 1e14 2e14 \xb0\n", 2,
     "expected UTF-8 text, found the byte 0xB0"),
    # Line ends of CR alone (an old Mac OS export): not one long line
    ("# station X\ryear day column random systematic\r2013 15.5 3e15 1e14 2e14\r", None,
     "expected lines that end in LF or CR LF, found lines that end in CR only"),
    ("year day column random systematic\r2013 15.5 3e15 1e14 2e14", None,
     "expected lines that end in LF or CR LF, found lines that end in CR only"),
]


@pytest.mark.parametrize("text, line, expected", BAD, ids=[f"bad{i}" for i in range(len(BAD))])
def test_bad_tables_are_one_error_naming_file_line_and_column(tmp_path, text, line, expected):
    path = write(tmp_path, text)
    with warnings.catch_warnings():
        warnings.simplefilter("error")                 # no overflow or cast warnings
        with pytest.raises(ColumnsFileError) as caught:
            read_columns(path)
    where = str(path) if line is None else f"{path}:{line}"
    message = str(caught.value)
    assert message.startswith(where + ": "), message
    assert expected in message, message
    if "found" in expected:                            # what was found ends the line
        assert message.endswith(expected), message
    assert "\n" not in message and caught.value.line == line


@pytest.mark.parametrize("gap", ["\n", "  \t\n", "\r\n", " # a note\n", "#\n", "\t\r\n"])
def test_rows_keep_their_own_line_numbers_around_blank_and_comment_lines(tmp_path, gap):
    t = read_columns(write(tmp_path, HEADER + ROW + gap + ROW2))
    assert t.lines.tolist() == [2, 4] and t.day.tolist() == [15.5, 15.6]


@pytest.mark.parametrize("rows, lines", [
    ("\n" + ROW + ROW2, [3, 4]),                                   # a blank first row
    ("  " + ROW + "\t" + ROW2, [2, 3]),                            # rows set in
    (ROW.replace("\n", "\r\n") + ROW2.replace("\n", "\r\n") + " \r\n\r\n\t\n", [2, 3]),
    (ROW + ROW2.rstrip("\n"), [2, 3]),                             # no line end at the end
    (ROW + ROW2.rstrip("\n") + "\r", [2, 3]),
])
def test_rows_of_the_whole_table_at_once_keep_their_line_numbers(tmp_path, rows, lines):
    t = read_columns(write(tmp_path, HEADER + rows))
    assert t.lines.tolist() == lines and t.day.tolist() == [15.5, 15.6]


@pytest.mark.parametrize("after", ["", "\n\n", " \r\n\t\n  "])
def test_a_header_with_blank_lines_after_it_is_an_empty_table(tmp_path, after):
    assert len(read_columns(write(tmp_path, HEADER + after))) == 0


def test_a_large_table_is_read_row_for_row(tmp_path):
    # Enough rows that a row out of step with the others would land elsewhere.
    n = 3000
    days = 1 + np.arange(n) / 24
    text = "".join(f"2013 {d:.5f} {3e15 + i * 1e11:.6e} 1e14 2e14\n" for i, d in enumerate(days))
    t = read_columns(write(tmp_path, "# big\n" + HEADER + text))
    assert t.lines.tolist() == list(range(3, n + 3))
    np.testing.assert_array_equal(t.day, np.round(days, 5))
    np.testing.assert_array_equal(t.column, [float(f"{3e15 + i * 1e11:.6e}") for i in range(n)])



@pytest.mark.parametrize("row", [0, 1, 1234, 2999])
@pytest.mark.parametrize("text", ["1e", ".", "e5", "1e5e5", "--1"])
def test_the_first_text_no_number_is_found_wherever_it_is_in_a_large_table(tmp_path, row, text):
    rows = [f"2013 {1 + i / 24:.5f} 3e15 1e14 2e14\n" for i in range(3000)]
    rows[row] = rows[row].replace(" 1e14 ", f" {text} ")
    rows[-1] = rows[-1].replace(" 2e14", " 2e19")             # a later fault in a later column
    with pytest.raises(ColumnsFileError) as caught:
        read_columns(write(tmp_path, HEADER + "".join(rows)))
    assert str(caught.value) == f"{tmp_path / 'columns.txt'}:{row + 2}: {RANDOM}{text!r}"


def test_long_numbers_read_as_float_reads_them_among_short_ones(tmp_path):
    # Past 64 and past 4096 characters: read in groups of their own length.
    long = ["3." + "0" * 70 + "1e15", "1" + "0" * 5000 + "e-4985", "2" + "0" * 300 + "e-286"]
    rows = [f"2013 {15 + i / 10:.5f} {long[i % 3] if i % 4 == 1 else '3e15'} 1e14 2e14\n"
            for i in range(40)]
    t = read_columns(write(tmp_path, HEADER + "".join(rows)))
    assert t.column.tolist() == [float(long[i % 3]) if i % 4 == 1 else 3e15 for i in range(40)]
    rows[13] = rows[13].replace("e-4985", "e-4985x")
    with pytest.raises(ColumnsFileError, match=f":15: {re.escape(NO2)}'1" + "0" * 50):
        read_columns(write(tmp_path, HEADER + "".join(rows)))


# Day, column and aerosol in one printf form each (read by arithmetic on the
# whole column) or in forms that mix (read by float() a text at a time): both
# must give float()'s double to the last bit, the sign of a zero included.
@pytest.mark.parametrize("first_day, day_form, column_form, aod_form", [
    (1, "%.5f", "%.4e", "%.3f"),          # the retrieval's own: lengths differ from the left
    (1, "%+.6e", "%.3E", "%.3e"),         # signs and exponents in every row
    (1, "%010.4f", "%.14e", "-%.3f"),     # zeros before; 15 digits; minus zeros
    (-900, "%.8g", "%.15e", "%.10e"),     # forms that mix; 16 digits; powers past the exact
    (-900, "%+.5f", "%.0f", "%g"),        # up to 19 digits; 0 and exponents of either sign
])
def test_numbers_of_every_form_read_as_float_reads_them(tmp_path, first_day, day_form,
                                                         column_form, aod_form):
    rng = np.random.default_rng(7)
    n = 3000
    days = [day_form % d for d in first_day + 0.6 * np.arange(n) + 0.01 * rng.random(n)]
    cols = [column_form % c for c in 10 ** rng.uniform(12, 18, n)]
    aods = [aod_form % (a if aod_form.startswith("%") else 0.0)
            for a in np.where(rng.random(n) < 0.1, 0.0, 10 ** rng.uniform(-25, 0.6, n))]
    text = "year day column random systematic aod\n" + "".join(
        f"2013 {d} {c} 1e14 2e14 {a}\n" for d, c, a in zip(days, cols, aods))
    t = read_columns(write(tmp_path, text))
    for got, texts in ((t.day, days), (t.column, cols), (t.aod, aods)):
        assert got.tobytes() == np.array([float(x) for x in texts]).tobytes()
