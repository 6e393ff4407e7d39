"""The station's columns table: what it accepts, and one line for each
thing it refuses, naming the file, the line and the column."""

import numpy as np
import pytest

from no2avk.columns import ColumnsFileError, read_columns

HEADER = "year day column random systematic\n"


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
    assert t.year.tolist() == [2013, 2013, 2013]
    assert t.day.tolist() == [15.27083, 15.72917, 16.27431]
    assert t.column.tolist() == [3.1e15, 3.2e15, 3.3e15]
    assert t.random.tolist() == [1e14] * 3 and t.systematic.tolist() == [2e14] * 3
    assert t.cloud == ["clear-sky", "", "thin clouds"]
    assert t.amf.tolist() == [12.5, 11.0, 10.0]
    assert t.start.tolist() == [15.26, 15.72, 16.27]
    assert t.view_azimuth.tolist() == [235.0, 90.0, 0.0]


def test_optional_columns_absent_are_none_and_take_reorders_rows(tmp_path):
    t = read_columns(write(tmp_path, HEADER + "2013 1.5 1 0 0\n2014 1.25 2 0 0\n"))
    assert t.amf is None and t.cloud is None and t.start is None
    picked = t.take(np.array([1, 0]))
    assert picked.year.tolist() == [2014, 2013] and picked.lines.tolist() == [3, 2]


def test_a_header_alone_is_an_empty_table(tmp_path):
    assert len(read_columns(write(tmp_path, "# nothing yet\n" + HEADER))) == 0


# (file text, line, what the message must say after "FILE:LINE: ")
BAD = [
    ("", None, "expected a line naming the columns"),
    ("# only a comment\n", None, "expected a line naming the columns"),
    ("year day column random\n", 1, "expected the required column(s) systematic"),
    ("year day column random systematic colour\n", 1,
     "column 6: expected a column name (year, day, column, random, systematic, amf, start, "
     "stop, cloud, view_azimuth), found 'colour'"),
    ("year day day column random systematic\n", 1, "column 3: 'day' named twice"),
    (HEADER + "2013 15.5 3e15 1e14\n", 2, "expected 5 values (year day column random "
                                          "systematic), found 4"),
    (HEADER + "2013 15.5 3e15 1e14 2e14 7\n", 2, "expected 5 values"),
    (HEADER + "2013 15.5 3,1e15 1e14 2e14\n", 2, "expected 5 values"),
    (HEADER + "2013 15.5 3e15 1e14 2e14\n2013 15.6 abc 1e14 2e14\n", 3,
     "column 3 (column): expected the NO2 column as a number (molec/cm2), found 'abc'"),
    (HEADER + "2013 15.5 nan 1e14 2e14\n", 2, "column 3 (column): expected the NO2 column"),
    (HEADER + "2013 15.5 inf 1e14 2e14\n", 2, "column 3 (column): expected the NO2 column"),
    (HEADER + "2013 15.5 3_0e15 1e14 2e14\n", 2,
     "column 3 (column): expected the NO2 column as a number (molec/cm2), found '3_0e15'"),
    (HEADER + "2013 15.5 3e15 1e14 2e14\n2013 15.6 0x10 1e14 2e14\n", 3,
     "column 3 (column): expected the NO2 column as a number (molec/cm2), found '0x10'"),
    (HEADER + "2013.5 15.5 3e15 1e14 2e14\n", 2,
     "column 1 (year): expected the year as an integer, found '2013.5'"),
    (HEADER + "2013 x15 3e15 1e14 2e14\n", 2, "column 2 (day): expected the fractional day"),
    (HEADER + "2013 15.5 3e15 -1e14 2e14\n", 2,
     "column 4 (random): expected a non-negative number (random uncertainty, molec/cm2), "
     "found '-1e14'"),
    (HEADER + "2013 15.5 3e15 1e14 -2e14\n", 2, "column 5 (systematic): expected a "
                                               "non-negative number"),
    (HEADER + "2013 15.5 3e15 1e14 2e14\n2013 15.5 3e15 1e14 2e14\n", 3,
     "column 2 (day): expected a time after line 2's, found the same year and day"),
    (HEADER + "2013 15.5 3e15 1e14 2e14\n2013 15.25 3e15 1e14 2e14\n", 3,
     "column 2 (day): expected times in ascending order, found 2013 15.25 after 2013 15.5 "
     "at line 2"),
    (HEADER + "2014 1.5 3e15 1e14 2e14\n# gap\n2013 300.5 3e15 1e14 2e14\n", 4,
     "expected times in ascending order"),
    ("year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 cloudy\n", 2,
     'column 6 (cloud): expected one of "clear-sky", "thin clouds", "thick clouds", '
     '"broken clouds" or empty, found \'cloudy\''),
    ("year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 thin clouds\n", 2,
     "expected 6 values"),
    ('year day column random systematic cloud\n2013 15.5 3e15 1e14 2e14 "thin clouds\n', 2,
     "column 6: expected a closing double quote, found the line's end"),
    ("year day column random systematic amf\n2013 15.5 3e15 1e14 2e14 0\n", 2,
     "column 6 (amf): expected a positive number (air mass factor), found '0'"),
    ("year day column random systematic view_azimuth\n2013 15.5 3e15 1e14 2e14 361\n", 2,
     "column 6 (view_azimuth): expected a number of degrees from 0 to 360, found '361'"),
    ("year day column random systematic start stop\n2013 15.5 3e15 1e14 2e14 15.6 15.4\n", 2,
     "column 7 (stop): expected a stop not before the start 15.6, found 15.4"),
    (b"year day column random systematic\n2013 15.5 3e15 1e14 2e14 \xb0\n", 2,
     "expected UTF-8 text, found the byte 0xB0"),
]


@pytest.mark.parametrize("text, line, expected", BAD, ids=[f"bad{i}" for i in range(len(BAD))])
def test_bad_tables_are_one_error_naming_file_line_and_column(tmp_path, text, line, expected):
    path = write(tmp_path, text)
    with pytest.raises(ColumnsFileError) as caught:
        read_columns(path)
    where = str(path) if line is None else f"{path}:{line}"
    message = str(caught.value)
    assert message.startswith(where + ": "), message
    assert expected in message, message
    assert "\n" not in message and caught.value.line == line


@pytest.mark.parametrize("gap", ["\n", "  \t\n", "\r\n", " # a note\n"])
def test_rows_keep_their_own_line_numbers_around_blank_and_comment_lines(tmp_path, gap):
    t = read_columns(write(tmp_path, HEADER + "2013 1.5 1 0 0\n" + gap + "2013 2.5 2 0 0\n"))
    assert t.lines.tolist() == [2, 4] and t.column.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("rows, lines", [
    ("\n2013 1.5 1 0 0\n2013 2.5 2 0 0\n", [3, 4]),              # a blank first row
    ("  2013 1.5 1 0 0\n\t2013 2.5 2 0 0\n", [2, 3]),            # rows set in
    ("2013 1.5 1 0 0\r\n2013 2.5 2 0 0\r\n \r\n\r\n\t\n", [2, 3]),  # blank lines at the end
    ("2013 1.5 1 0 0\n2013 2.5 2 0 0", [2, 3]),                  # no line end at the end
])
def test_rows_of_the_whole_table_at_once_keep_their_line_numbers(tmp_path, rows, lines):
    t = read_columns(write(tmp_path, HEADER + rows))
    assert t.lines.tolist() == lines and t.column.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("after", ["", "\n\n", " \r\n\t\n  "])
def test_a_header_with_blank_lines_after_it_is_an_empty_table(tmp_path, after):
    assert len(read_columns(write(tmp_path, HEADER + after))) == 0


def test_a_blank_line_does_not_hide_a_row_with_too_many_values(tmp_path):
    path = write(tmp_path, HEADER + "2013 1.5 1 0 0\n  \n2013 2.5 2 0 0 2013 3.5 3 0 0\n")
    with pytest.raises(ColumnsFileError, match=r":4: expected 5 values .*found 10"):
        read_columns(path)
