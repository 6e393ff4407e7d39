"""Reads result files of a real no2avk run, when NO2AVK_EXAMPLE_DIR names them."""

import datetime
import os

import numpy as np
import pytest
import xarray as xr

import no2avk
import result_writer as rw
from conftest import harp

EXAMPLE = os.environ.get("NO2AVK_EXAMPLE_DIR")


@pytest.fixture(autouse=True)
def example_dir_given():
    """These tests need a real run's results: they fail, never skip, without them."""
    if not EXAMPLE:
        pytest.fail("NO2AVK_EXAMPLE_DIR must name a folder with the result files of a real "
                    "run (ctest -R python_companion_on_example sets it)")


def number(token):
    return float("nan") if set(token) == {"*"} else float(token)


def split_records(path):
    """Records split on blanks: no column arithmetic, unlike the reader."""
    with open(path, "rb") as f:
        records = f.read().split(b"\r\n")[5:-1]
    return [r.decode("latin-1").split() for r in records]


def test_real_result_files_read_like_a_plain_split(tmp_path):
    ds = no2avk.read_directory(EXAMPLE)
    for name, var in ((no2avk.KERNEL_FILE, "kernel"), (no2avk.PROFILE_FILE, "profile")):
        rows = split_records(os.path.join(EXAMPLE, name))
        assert ds.sizes["time"] == len(rows)
        for i, row in enumerate(rows):
            assert len(row) == 62, (name, i)
            np.testing.assert_array_equal(
                [ds.year.values[i], ds.fractional_day.values[i]], [number(t) for t in row[:2]])
            np.testing.assert_array_equal(ds[var].values[i],
                                          [rw.parse_field(t) for t in row[2:]])

    for i in np.unique(np.linspace(0, ds.sizes["time"] - 1, 20).astype(int))[:ds.sizes["time"]]:
        year, day = ds.year.values[i], ds.fractional_day.values[i]
        if not (np.isfinite(year) and np.isfinite(day)):
            continue
        expected = datetime.datetime(int(year), 1, 1) + datetime.timedelta(days=day - 1)
        got = ds.time.values[i].astype("datetime64[us]").astype(datetime.datetime)
        assert abs(got - expected) < datetime.timedelta(milliseconds=1)

    out = tmp_path / "example.nc"
    no2avk.write_netcdf(ds, out)
    with xr.open_dataset(out) as back:
        xr.testing.assert_identical(back.load(), ds)


def test_harp_accepts_the_export_of_a_real_run(tmp_path):
    out = tmp_path / "example_harp.nc"
    assert no2avk.main(["harp", EXAMPLE, "-o", str(out)]) == 0
    n = no2avk.read_directory(EXAMPLE).sizes["time"]
    assert f"time={n}, vertical=60" in harp("harpcheck", out)


def test_block_reader_equals_the_earlier_reader_on_a_real_run():
    from test_reader_equality import assert_same

    assert assert_same(EXAMPLE)[0] == "read"
    assert assert_same(os.environ.get("NO2AVK_SECOND_STATION_DIR") or EXAMPLE)[0] == "read"
