"""Every refused columns table and metadata file of the readers' tables, this
time through the `geoms` command: one line on stderr naming the file, the
line and what was expected, status 2, and the folder as it was."""

import os

import pytest

import no2avk
import result_writer as rw
import test_columns
import test_metadata
from conftest import make_values
from no2avk.metadata import example

YEARS = [2013, 2013, 2013]
DAYS = [15.5, 15.6, 100.75]
GOOD_COLUMNS = "year day column random systematic\n" + "".join(
    f"{y} {d:.5f} 3e15 1e14 2e14\n" for y, d in zip(YEARS, DAYS))


def refused_by_geoms(folder, capsys, columns, metadata):
    (folder / "columns.txt").write_bytes(columns if isinstance(columns, bytes)
                                          else columns.encode("utf-8"))
    (folder / "meta.toml").write_bytes(metadata.encode("utf-8"))
    before = {name: (folder / name).read_bytes() for name in os.listdir(folder)}
    capsys.readouterr()
    status = no2avk.main(["geoms", str(folder), "--columns", str(folder / "columns.txt"),
                          "--metadata", str(folder / "meta.toml"),
                          "-o", str(folder / "out.h5")])
    err = capsys.readouterr().err
    assert status == 2, err
    after = {name: (folder / name).read_bytes() for name in os.listdir(folder)}
    assert after == before                               # nothing written, nothing changed
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("no2avk.py: error: "), err
    return lines[0][len("no2avk.py: error: "):]


@pytest.fixture
def folder(tmp_path):
    kernels, profiles = make_values(len(YEARS), 1)
    rw.write_pair(tmp_path, YEARS, DAYS, kernels, profiles)
    return tmp_path


@pytest.mark.parametrize("text, line, expected", test_columns.BAD,
                         ids=[f"columns{i}" for i in range(len(test_columns.BAD))])
def test_a_refused_columns_table_is_one_line_through_the_command(folder, capsys, text, line,
                                                                 expected):
    message = refused_by_geoms(folder, capsys, text, example())
    where = str(folder / "columns.txt") + ("" if line is None else f":{line}")
    assert message.startswith(where + ": ") and expected in message, message


@pytest.mark.parametrize("key, line, offset, expected", test_metadata.BAD,
                         ids=[f"metadata{i}" for i in range(len(test_metadata.BAD))])
def test_a_refused_metadata_file_is_one_line_through_the_command(folder, capsys, key, line,
                                                                 offset, expected):
    base = example()
    message = refused_by_geoms(folder, capsys, GOOD_COLUMNS,
                               test_metadata.replace(base, key, line))
    where = str(folder / "meta.toml")
    if offset is not None:
        where += f":{test_metadata.key_lines(base)[key][0] + offset}"
    assert message == f"{where}: {expected}"
