"""The package's block reader against the earlier field-by-field reader
(reference_reader.py): the same doubles, bit for bit, the same warnings,
and the same error (file, line, message) for every file either refuses."""

import os
import warnings

import numpy as np
import pytest

import no2avk
import reference_reader
import result_writer as rw
from conftest import make_values
from no2avk.errors import InputFileError

# Larger than one block of the reader, so that faults and asterisks land in
# a later block, and in the last, partial one.
LONG = 2600


def outcome(module, directory):
    """What a reader makes of a folder: the arrays as bits and the warnings,
    or the error's line and message."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            # The records and headers, without the station's parameter file.
            ds = module.read_results(os.path.join(directory, no2avk.KERNEL_FILE),
                                     os.path.join(directory, no2avk.PROFILE_FILE))
        except ValueError as e:
            return ("error", type(e).__name__, getattr(e, "line", None), str(e))
    said = [str(w.message) for w in caught]
    arrays = {}
    for name in ("kernel", "profile", "year", "fractional_day", "time", "altitude",
                 "altitude_bnds", "latitude", "longitude"):
        values = ds[name].values
        arrays[name] = (values.dtype.str, values.shape, values.tobytes())
    # repr, so that a NaN header value equals itself.
    attrs = {k: repr(v) for k, v in ds.attrs.items()
             if k not in ("history", "station_place_source")}
    return ("read", arrays, attrs, said)


def assert_same(directory):
    """Both readers on one folder: the same arrays, attributes and warnings, or
    the same error; returns the package's outcome."""
    ours, theirs = outcome(no2avk, directory), outcome(reference_reader, directory)
    if theirs[0] == "error":
        assert ours[0] == "error", f"the reference refuses: {theirs[3]}"
        assert ours[2:] == theirs[2:]
        return ours
    assert ours[0] == "read", f"the reference reads it, ours says: {ours[3]}"
    for name, (dtype, shape, data) in theirs[1].items():
        assert ours[1][name][:2] == (dtype, shape), name
        assert ours[1][name][2] == data, f"{name} differs"
    assert ours[2:] == theirs[2:]
    return ours


@pytest.fixture(scope="module")
def long_pair(tmp_path_factory):
    """A pair of LONG records, written once: the tests edit copies of it."""
    directory = tmp_path_factory.mktemp("long")
    write(directory, n=LONG)
    return {name: (directory / name).read_bytes()
            for name in (no2avk.KERNEL_FILE, no2avk.PROFILE_FILE)}


def put(directory, pair):
    for name, data in pair.items():
        (directory / name).write_bytes(data)


def write(directory, n=40, unit=1, seed=3):
    rng = np.random.default_rng(seed)
    years = rng.integers(1990, 2030, n)
    days = np.round(rng.uniform(1, 366.99999, n), 5)
    kernels, profiles = make_values(n, unit, seed)
    return rw.write_pair(directory, years, days, kernels, profiles, unit=unit)


def edit(path, line, column, text):
    """Put text at the 1-based line and column of a file."""
    data = bytearray(open(path, "rb").read())
    lines = data.split(b"\r\n")
    row = bytearray(lines[line - 1])
    row[column - 1:column - 1 + len(text)] = text.encode("latin-1")
    lines[line - 1] = bytes(row)
    open(path, "wb").write(b"\r\n".join(lines))


def cell(k):
    """1-based column of the value field k (0-based), after its blank."""
    return 27 + 11 * k + 2


def test_every_printable_value_form_reads_the_same(tmp_path, long_pair):
    """Exponents at both ends of both forms and around the exact powers of
    ten, negative and zero significands, in one file of several blocks."""
    rng = np.random.default_rng(11)
    exps = [-99, -30, -23, -22, -21, -18, -5, -1, 0, 1, 5, 18, 21, 22, 23, 26, 30, 99]
    values = []
    for i in range(LONG):
        row = []
        for k in range(60):
            m = rng.integers(0, 10000)
            e = exps[(i + k) % len(exps)] if (i + k) % 3 else rng.integers(-99, 100)
            lead = "-" if rng.random() < 0.3 else "0"
            row.append(f"{lead}.{m:04d}E{e:+03d}")
        values.append(row)
    values[7][0] = "0.0000E+00"
    values[9][1] = "-.0000E+00"
    values[11][2] = "0.1234E-00"
    values[2047][59] = "-.0001E-99"
    # Three-digit exponents, which the tool writes without the E.
    for i, text in ((3, "0.1234-100"), (2100, "-.9999+120"), (LONG - 1, "0.5000-307"),
                    (LONG - 2, "0.9999+308"), (12, "0.1000-350")):
        values[i][5] = text
    put(tmp_path, long_pair)
    for name in (no2avk.KERNEL_FILE, no2avk.PROFILE_FILE):
        path = tmp_path / name
        lines = path.read_bytes().split(b"\r\n")
        for i, row in enumerate(values):
            body = bytearray(lines[5 + i])
            for k, text in enumerate(row):
                body[cell(k) - 1:cell(k) + 9] = text.encode()
            lines[5 + i] = bytes(body)
        path.write_bytes(b"\r\n".join(lines))
    ours = assert_same(tmp_path)
    assert ours[0] == "read"


# (what, file, line, column, text): each applied to a file of LONG records.
EDITS = [
    ("asterisks in a value", "kernel", 6, cell(0), "*" * 10),
    ("asterisks in a later block", "profile", 5 + 2400, cell(59), "*" * 10),
    ("asterisks in the year", "kernel", 5 + 2049, 1, "*" * 6),
    ("asterisks in the day, both files", "both", 5 + 2300, 8, "*" * 12),
    ("a value too large for a double", "kernel", 5 + 2500, cell(3), "0.9999+999"),
    ("a value below the smallest double", "profile", 5 + 1, cell(2), "-.1234-999"),
    ("a digit replaced", "kernel", 5 + 2450, cell(10) + 3, "x"),
    ("a missing blank", "profile", 5 + 2048, cell(20) - 1, "1"),
    ("an E where the sign goes", "kernel", 5 + 10, cell(1) + 7, "E"),
    ("a comma for a sign", "kernel", 5 + 2333, cell(1) + 7, ","),
    ("a slash for the lead", "profile", 5 + LONG, cell(7), "/"),
    ("a point for the lead", "kernel", 5 + 77, cell(8), "."),
    ("a plus for the lead", "kernel", 5 + 78, cell(8), "+"),
    ("a bad year", "kernel", 5 + 2222, 1, "  20x3"),
    ("a bad day", "profile", 5 + 2222, 8, "  12.3456789"),
    ("no blank after the year", "kernel", 5 + 2550, 7, "1"),
    ("no gap after the day", "kernel", 5 + 600, 22, "x"),
    ("a year fault and a value fault on one line", "kernel", 5 + 2100, 1, "      "),
    ("a stray CR inside a record", "profile", 5 + 2480, cell(30), "\r"),
    ("a stray LF inside a record", "kernel", 5 + 1500, cell(30), "\n"),
    ("years that differ between the files", "profile", 5 + 2321, 3, "1899"),
    ("a negative day", "both", 5 + 40, 8, "   -12.50000"),
    ("a year far outside datetime64", "both", 5 + 41, 1, "  9999"),
    ("a latitude of asterisks", "both", 2, 37, "******"),
    ("a year with leading zeros", "both", 5 + 2049, 1, "  0013"),
    ("a year of minus zero", "both", 5 + 2050, 1, "    -0"),
    ("a negative year", "both", 5 + 2051, 1, "-12345"),
    ("a minus alone as the year", "kernel", 5 + 2052, 1, "     -"),
    ("a minus inside the year", "kernel", 5 + 2053, 1, "  2-13"),
    ("a day of minus zero", "both", 5 + 2054, 8, "    -0.50000"),
    ("a day with leading zeros", "both", 5 + 2055, 8, "000012.50000"),
    ("a day without its point", "profile", 5 + 2056, 8, "     12550000"[:12]),
    ("a blank year", "kernel", 5 + 2057, 1, "      "),
    ("a minus then a blank in the year", "kernel", 5 + 2058, 1, "- 2013"),
    ("two minuses in the day", "profile", 5 + 2059, 8, "  --12.50000"),
    ("a comma for the point", "kernel", 5 + 2001, cell(4) + 1, ","),
    ("a lower-case e, last record of a block", "profile", 5 + 2048, cell(59) + 6, "e"),
    ("a letter among the exponent digits", "kernel", 5 + 2049, cell(0) + 9, "x"),
]


@pytest.fixture(params=["whole", "small pieces"])
def stamp_pieces(request, monkeypatch):
    """The year and day checked in one piece of the file, or in pieces of 7
    records, so that a fault or asterisks past a seam are found the same."""
    if request.param == "small pieces":
        monkeypatch.setattr(no2avk.records, "_STAMP_PIECE", 7)


@pytest.mark.parametrize("what,which,line,column,text", EDITS, ids=[e[0] for e in EDITS])
def test_crafted_files_give_the_same_result(tmp_path, long_pair, stamp_pieces, what, which,
                                           line, column, text):
    put(tmp_path, long_pair)
    names = {"kernel": [no2avk.KERNEL_FILE], "profile": [no2avk.PROFILE_FILE],
             "both": [no2avk.KERNEL_FILE, no2avk.PROFILE_FILE]}[which]
    for name in names:
        edit(tmp_path / name, line, column, text)
    if what == "a year fault and a value fault on one line":
        edit(tmp_path / names[0], line, cell(0), "?")
    assert_same(tmp_path)


FRAMING = [
    ("a line one character short", lambda d: d.replace(b" \r\n", b"\r\n", 3000)),
    ("LF line ends", lambda d: d.replace(b"\r\n", b"\n")),
    ("LF alone on one record", lambda d: d[:LONG * 689 // 2] + d[LONG * 689 // 2:].replace(
        b"\r\n", b"\n", 1)),
    ("the last line end missing", lambda d: d[:-2]),
    ("the last line cut", lambda d: d[:-300]),
    ("an empty line at the end", lambda d: d + b"\r\n"),
    ("a field fault before a framing fault", lambda d: d[:2000].replace(b"E+", b"E,", 1)
     + d[2000:-1]),
    ("headers only", lambda d: b"\r\n".join(d.split(b"\r\n")[:5]) + b"\r\n"),
    ("an empty file", lambda d: b""),
    ("the header cut", lambda d: d[:100]),
    ("a header line without its CR", lambda d: d.replace(b"\r\n", b"\n", 1)),
    ("a UTF-8 degree sign", lambda d: d.replace(b"\xb0", "\u00b0".encode(), 1)),
    ("a first line of 70000 characters", lambda d: b"x" * 70000 + d),
]


@pytest.mark.parametrize("what,change", FRAMING, ids=[f[0] for f in FRAMING])
def test_broken_framing_is_reported_the_same(tmp_path, long_pair, what, change):
    put(tmp_path, long_pair)
    path = tmp_path / no2avk.KERNEL_FILE
    path.write_bytes(change(path.read_bytes()))
    assert_same(tmp_path)


def test_random_byte_changes_give_the_same_result(tmp_path):
    """Any byte anywhere: the two readers read or refuse alike."""
    write(tmp_path, n=30, seed=5)
    originals = {name: (tmp_path / name).read_bytes()
                 for name in (no2avk.KERNEL_FILE, no2avk.PROFILE_FILE)}
    rng = np.random.default_rng(17)
    alphabet = b" 0123456789.-+E*\r\n\xb0x,/"
    refused = 0
    for trial in range(300):
        name = list(originals)[trial % 2]
        data = bytearray(originals[name])
        for _ in range(rng.integers(1, 4)):
            pos = int(rng.integers(0, len(data)))
            data[pos] = alphabet[rng.integers(0, len(alphabet))]
        (tmp_path / name).write_bytes(bytes(data))
        refused += assert_same(tmp_path)[0] == "error"
        (tmp_path / name).write_bytes(originals[name])
    # Both kinds of outcome were met, or the trial proves little.
    assert 30 < refused < 290


def test_a_fifo_is_refused_before_it_is_opened_as_the_tool_refuses_it(tmp_path):
    write(tmp_path, n=10)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)                    # no writer: an open for reading would wait for one
    with pytest.raises(InputFileError, match=f"^{fifo}: not a regular file$"):
        no2avk.read_results(str(fifo), str(tmp_path / no2avk.PROFILE_FILE))
