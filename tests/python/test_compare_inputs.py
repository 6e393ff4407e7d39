"""`no2avk.py compare` refusing its inputs: a satellite file without the
quantity, satellite and station without overlap in time or in space (both
ranges said), a model table out of order or in another unit, a file HARP
does not ingest.  Each is one line, status 2, and nothing written; and the
README's example, run as it stands."""

import datetime as dt
import os
import subprocess

import netCDF4
import numpy as np
import pytest

import compare_fixtures as cf
import doc_pages
import result_writer as rw
import twilight_stations as ts
from conftest import SCRIPT, TOOLS, make_values

LAT, LON = ts.STATIONS["alpine"][:2]
JAN14 = (dt.datetime(2013, 1, 14, 12, 58) - ts.EPOCH).total_seconds() / 86400


@pytest.fixture(scope="module")
def station(tmp_path_factory):
    folder = tmp_path_factory.mktemp("station")
    ts.write_station(folder, "alpine")
    cf.write_satellite(folder / "sat.nc", [JAN14], LAT, LON, half_lat=5.0, step=0.3,
                       extra=[("profile", ("time", "vertical"), "molec/cm2",
                               np.full((len(cf.grid(LAT, LON, 5.0, 0.3)[0]), 3), 3e15))])
    return folder


MODEL = "year day column\n2013 14.0 2.9e15\n2013 14.5 3.2e15\n"
CASES = {
    "without the quantity": (["--satellite-variable", "tropospheric_NO2_column_number_density"],
                             None, "sat.nc: no variable tropospheric_NO2_column_number_density"),
    "without it, through harpconvert": (
        ["--satellite-variable", "tropospheric_NO2_column_number_density",
         "--satellite-operations", "latitude > 0"], None, "no variable tropospheric"),
    "a profile, not a column": (["--satellite-variable", "profile"], None,
                                "sat.nc: profile {time, vertical}, not one column a pixel {time}"),
    "not a product": ([], ("sat.nc", "not a product\n"), "sat.nc: harpconvert:"),
    # Run without HARP's tools on the PATH.
    "harpconvert not installed": (["--satellite-operations", "latitude > 0"], None,
                                  "sat.nc: harpconvert, which converts it, is not installed "
                                  "(Debian package harp)"),
    "no overlap in time": ([], ("sat.nc", ([JAN14 + 800], LAT, LON)),
                           "the station 2013-01-14 to 2014-01-01, the satellite 2015-03-25 to "
                           "2015-03-25"),
    "times in seconds labelled days": ([], ("sat.nc", ([JAN14 * 86400], LAT, LON)),
                                       f"sat.nc: pixel 1 at datetime {JAN14 * 86400:g} days since "
                                       "2000-01-01, no time from 1900 to 2100, which looks like "
                                       "seconds"),
    "no overlap in space": ([], ("sat.nc", ([JAN14], -30.0, LON + 100)),
                            "the station's air masses latitude 44.16 to 48.77, longitude 3.01 to 12.96"),
    "model out of order": (["--diurnal", "model.txt"],
                           ("model.txt", MODEL + "2013 14.25 3.0e15\n"),
                           "model.txt:4: expected times in ascending order"),
    "model with a two-digit year": (["--diurnal", "model.txt"],
                                    ("model.txt", MODEL.replace("2013 14.5", "13 14.5")),
                                    "model.txt:3: expected the year as a whole number from 1900 "
                                    "to 2100, found 13"),
    "model in Pmolec cm-2": (["--diurnal", "model.txt"],
                             ("model.txt", MODEL.replace("3.2e15", "3.2")),
                             "model.txt:3: expected the model column in molec/cm2"),
}


@pytest.mark.parametrize("case", CASES)
def test_a_bad_input_is_one_line_status_2_and_nothing_written(station, tmp_path, case):
    options, replaced, says = CASES[case]
    satellite = station / "sat.nc"
    if replaced is not None:
        name, content = replaced
        path = tmp_path / name
        if isinstance(content, str):
            path.write_text(content)
        else:
            cf.write_satellite(path, *content, half_lat=3.0, step=0.5)
        if name == "sat.nc":
            satellite = path
    out = tmp_path / "out"
    out.mkdir()
    done = subprocess.run([SCRIPT, "compare", station, "--columns", station / "columns.txt",
                           satellite, "-o", out / "pairs.nc", "--plot", out / "pairs.png",
                           *options], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PATH="/nonexistent") if "installed" in case else None)
    assert (done.returncode, done.stdout) == (2, ""), done.stderr
    assert done.stderr.startswith("no2avk.py: error: ") and done.stderr.count("\n") == 1
    assert says in done.stderr, done.stderr
    assert os.listdir(out) == []
    if "space" in case:
        assert "the satellite's pixels latitude -32.99 to -26.99" in done.stderr


def test_the_readme_example_pairs_the_station_with_the_satellite(tmp_path):
    ohp = tmp_path / "ohp"
    ohp.mkdir()
    lat, lon = 43.94, 5.71
    times = ts.twilights(lat, lon, 650.0, [(2013, 1, 15), (2013, 6, 21)])
    stamps = [ts.year_and_day(t) for t in times]
    rw.write_pair(ohp, [y for y, _ in stamps], [d for _, d in stamps], *make_values(4, 1),
                  latitude=lat, longitude=lon)
    (ohp / "columns.txt").write_text("year day column random systematic\n" + "".join(
        f"{y} {d:.5f} 3.1e15 9e13 2.5e14\n" for y, d in stamps))
    (ohp / "meta.toml").write_text(ts.example())
    (tmp_path / "s5p").mkdir()
    overpasses = [(dt.datetime(2013, *d, 12, 47) - ts.EPOCH).total_seconds() / 86400
                  for d in ((1, 15), (6, 21))]
    cf.write_satellite(tmp_path / "s5p/s5p_2013.nc", overpasses, lat, lon, half_lat=6.0,
                       step=0.3)
    (ohp / "model.txt").write_text("year day column\n" + "".join(
        f"2013 {day + h / 24:.6f} {3.0e15 + 1e14 * h:.6g}\n"
        for day in (15, 172) for h in range(24)))
    env = dict(os.environ, PATH=os.pathsep.join([TOOLS, os.environ["PATH"]]), MPLBACKEND="Agg")
    done = subprocess.run(["bash", "-euo", "pipefail", "-c",
                           doc_pages.marked("recipe", "compare", "sh")], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "4 pairs, 0 without a model factor" in done.stdout
    with netCDF4.Dataset(tmp_path / "pairs.nc") as nc:
        assert nc.satellite_pixels == ("3690 read, 0 without it, 0 flagged, 0 outside its "
                                       "valid range left out")
        assert nc.diurnal_adjustment.endswith("from ohp/model.txt")
    assert [line.split()[:2] for line in done.stdout.splitlines()[4:6]] == [
        ["sunrise", "2"], ["sunset", "2"]]
    assert (tmp_path / "pairs.png").read_bytes()[:4] == b"\x89PNG"
    assert "[OK]" in subprocess.run(["harpcheck", "pairs.nc"], cwd=tmp_path,
                                    capture_output=True, text=True).stdout
