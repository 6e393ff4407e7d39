"""The parameter file read as the tool reads it: the values, the lines they
stand on, and the line and words of every refusal."""

import pytest

from no2avk.parameters import ParameterFileError, header_text, parse_parameters

VALUES = {4: "440", 6: "46.5475", 8: "7.985", 10: "1", 12: "0.05", 14: "series.dat",
          16: "0", 18: "1"}


def text(**lines):
    """An 18-line file, label lines included; line_N=... replaces line N
    (None drops it), and extra lines can be given as 'N.5'."""
    rows = {n: f"label {n}" for n in range(1, 19)}
    rows.update(VALUES)
    for key, value in lines.items():
        rows[float(key[5:].replace("_", "."))] = value
    return "".join(f"{rows[n]}\n" for n in sorted(rows) if rows[n] is not None).encode("latin-1")


def parse(data):
    return parse_parameters("input_file_no2_avk.dat", data)


# (what, file, latitude, its line, longitude, its line)
READ = [
    ("plain", text(), 46.5475, 6, 7.985, 8),
    ("a comment after the value", text(line_6="46.5475   latitude N"), 46.5475, 6, 7.985, 8),
    ("comma, slash and tab end a value", text(line_6="46.5475,x", line_8="7.985/ east"),
     46.5475, 6, 7.985, 8),
    ("tab before the value, CR LF line ends",
     text(line_6="\t46.5475\r", line_8=" 7.985\r"), 46.5475, 6, 7.985, 8),
    ("exponents with E and D", text(line_6="4.65475E1", line_8="0.7985d+01"),
     46.5475, 6, 7.985, 8),
    ("no digits after the point, none before", text(line_6="46.", line_8="-.5"),
     46.0, 6, -0.5, 8),
    ("a plus sign", text(line_6="+46.5475"), 46.5475, 6, 7.985, 8),
    ("blank lines before a value move the later lines down",
     text(line_5_5="   ", line_5_6="", line_7_5=""), 46.5475, 8, 7.985, 11),
    ("empty label lines", text(line_5="", line_7=""), 46.5475, 6, 7.985, 8),
    ("a value too small for a double is zero", text(line_6="1e-400", line_8="-2e-324"),
     0.0, 6, -0.0, 8),
    ("twenty-five digits round once", text(line_6="46.547500000000000000000001"),
     46.5475, 6, 7.985, 8),
    ("a last line without its line end", text()[:-1], 46.5475, 6, 7.985, 8),
]


@pytest.mark.parametrize("what, data, lat, lat_line, lon, lon_line", READ,
                         ids=[r[0] for r in READ])
def test_location_is_read_as_the_tool_reads_it(what, data, lat, lat_line, lon, lon_line):
    p = parse(data)
    assert (p.latitude, p.latitude_line, p.longitude, p.longitude_line) == (
        lat, lat_line, lon, lon_line)
    assert str(p.longitude) == str(lon)      # the sign of a zero too
    assert (p.wavelength, p.albedo_mode, p.albedo, p.series_file, p.show_progress,
            p.profile_unit) == (440.0, 1, 0.05, "series.dat", 0, 1)


def test_the_series_name_is_the_first_30_characters_without_blanks_around():
    p = parse(text(line_14="  " + "n" * 26 + "  cut here"))
    assert p.series_file == "n" * 26


# (what, file, line, message)
REFUSED = [
    ("a word for the latitude", text(line_6="north"), 6,
     'expected a number (latitude), found "north"'),
    ("a label written before the value", text(line_8="lon 7.985"), 8,
     'expected a number (longitude), found "lon"'),
    ("a number run into a letter", text(line_6="46.5N"), 6,
     'expected a number (latitude), found "46.5N"'),
    ("an exponent without digits", text(line_6="4.6e"), 6,
     'expected a number (latitude), found "4.6e"'),
    ("a lone slash", text(line_6="/46"), 6, 'expected a number (latitude), found "/"'),
    ("a value too large for a double", text(line_8="1e400"), 8,
     'expected a number (longitude), found "1e400" (out of range)'),
    ("a point for the albedo mode", text(line_10="1.0"), 10,
     'expected an integer (albedo mode), found "1.0"'),
    ("plus and minus before an integer", text(line_16="+-1"), 16,
     'expected an integer (show progress), found "+-1"'),
    ("an integer beyond 32 bits", text(line_18="2147483648"), 18,
     'expected an integer (profile unit), found "2147483648" (out of range)'),
    ("an extra line shifts a label onto a value", text(line_2_5="extra"), 4,
     'expected a number (wavelength), found "label"'),
    ("a blank series name", text(line_14="    "), 14,
     'expected the time-series file name, found "    "'),
    ("a tab in the series name", text(line_14="a\tb"), 14,
     'expected the time-series file name, found "a\\x09b"'),
    ("the file ends before the profile unit", text(line_18=None), 18,
     "expected an integer (profile unit), found end of file"),
    ("the file ends before a label", text(line_17=None, line_18=None), 17,
     "expected a line (label), found end of file"),
    ("an empty file", b"", 1, "expected a line (title), found end of file"),
]


@pytest.mark.parametrize("what, data, line, message", REFUSED, ids=[r[0] for r in REFUSED])
def test_what_the_tool_refuses_is_refused_at_its_line(what, data, line, message):
    with pytest.raises(ParameterFileError) as caught:
        parse(data)
    assert (caught.value.path, caught.value.line, caught.value.reason) == (
        "input_file_no2_avk.dat", line, message)


@pytest.mark.parametrize("value, printed", [
    (46.5475, " 46.55"), (46.545, " 46.55"), (46.5449999, " 46.54"), (7.985, "  7.99"),
    (-0.004, " -0.00"), (0.0, "  0.00"), (-99.994, "-99.99"), (-99.995, "-100.00"),
    (-180.0, "-180.00"), (180.0, "180.00"), (1000.0, "1000.00"), (99999.999, "*******")])
def test_header_text_is_the_tools_header_field(value, printed):
    assert header_text(value) == printed
