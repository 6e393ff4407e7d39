"""A delivery cannot be in the wrong time: the Sun checks every measurement,
pairs are made by the nearest time and never by chance, and a time the tool
warns about or one after the export is refused.  Each case runs the real
command on a station whose measurements are real twilights."""

import concurrent.futures
import datetime as dt
import os
import re
import subprocess
import sys

import h5py
import numpy as np
import pytest

import twilight_stations as ts
from conftest import SCRIPT

HOUR = dt.timedelta(hours=1)
GEOMS = ["geoms", ".", "--columns", "columns.txt", "--metadata", "meta.toml", "-o", "out.h5"]
HARP = ["harp", ".", "--columns", "columns.txt", "--metadata", "meta.toml", "-o", "out.nc"]

# id: station, how its files are written, the command, and what it must say
# (None: the file is written).
CASES = {
    "local time in both files": (
        "alpine", dict(shift=HOUR), GEOMS,
        r"the times look like UTC\+1: the series and the columns must be in UTC$"),
    "local time in both files, harp": (
        "alpine", dict(shift=HOUR), HARP, r"the times look like UTC\+1"),
    "days from 0 in both files": (
        "alpine", dict(day_base=0), GEOMS, r"outside 1 to 367"),
    "MJD2000 days in both files": (
        "alpine", dict(day_base="mjd2000"), GEOMS, r"outside 1 to 367"),
    "days from 0 in the columns only": (
        "alpine", dict(column_day_base=0), GEOMS,
        r"days look like days of the year counted from 0"),
    "days from 0 in the columns only, --only-matched": (
        "alpine", dict(column_day_base=0), GEOMS + ["--only-matched"],
        r"days of the year counted from 0"),
    "columns with 4 decimals": (
        "alpine", dict(column_decimals=4), GEOMS, r"at most 1 s apart\): line \d+ \(2013 [\d.]+\) is [\d.]+ s (after|before) the nearest"),
    "columns with 4 decimals, --pair-within 10": (
        "alpine", dict(column_decimals=4), GEOMS + ["--pair-within", "10"], None),
    "local time in the columns only": (
        "alpine", dict(column_shift=HOUR), GEOMS,
        r"the columns' times look like UTC\+1, 1 hour after the results'"),
    "a measurement after the export": (
        "alpine", dict(times="future"), GEOMS, r"after the moment of the export"),
    "the polar night's midwinter noon": (
        "arctic-midwinter", {}, GEOMS, r"2013-12-21 \S+ UTC has the Sun 102\.\d degrees"),
    "the polar night's midwinter noon, --sza-range 80 105": (
        "arctic-midwinter", {}, GEOMS + ["--sza-range", "80", "105"], None),
    "the Alpine station": ("alpine", {}, GEOMS, None),
    "the Arctic station": ("arctic", {}, GEOMS, None),
    "the dateline station": ("dateline", {}, GEOMS, None),
    "the dateline station, harp": ("dateline", {}, HARP, None),
}


def _snapshot(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


def _prepare(folder, station, how):
    how = dict(how)
    lat, lon, alt, days = ts.STATIONS[station]
    if how.get("times") == "future":
        times = ts.twilights(lat, lon, alt, days)
        how["times"] = times[:-1] + [dt.datetime.utcnow() + dt.timedelta(days=30)]
    if how.get("day_base") == "mjd2000":
        del how["day_base"]
        times = ts.twilights(lat, lon, alt, days)
        ts.write_station(folder, station, times=times, **how)
        text = (folder / "columns.txt").read_text().splitlines(keepends=True)
        # Day counts since 2000 in both files, the year left as it was.
        mjd = [(t - ts.EPOCH).total_seconds() / 86400 for t in times]
        import result_writer as rw
        from conftest import make_values
        kernels, profiles = make_values(len(times), 1)
        rw.write_pair(folder, [t.year for t in times], [round(m, 5) for m in mjd], kernels,
                      profiles, latitude=lat, longitude=lon)
        (folder / "columns.txt").write_text(text[0] + "".join(
            f"{t.year} {m:.5f} 3.1e15 9e13 2.5e14\n" for t, m in zip(times, mjd)))
        return
    ts.write_station(folder, station, **how)


def _run(folder, args):
    return subprocess.run([sys.executable, SCRIPT, *args], cwd=folder, capture_output=True,
                          text=True, timeout=120)


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    """Every case run once, side by side: (folder before, folder after, run, folder)."""
    folders = {}
    for i, (name, (station, how, _, _)) in enumerate(CASES.items()):
        folders[name] = tmp_path_factory.mktemp(f"case{i}")
        _prepare(folders[name], station, how)
    before = {name: _snapshot(folder) for name, folder in folders.items()}

    def one(name):
        done = _run(folders[name], CASES[name][2])
        return before[name], _snapshot(folders[name]), done, folders[name]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return dict(zip(CASES, pool.map(one, CASES)))


@pytest.mark.parametrize("name", list(CASES))
def test_each_case_is_refused_in_one_line_or_delivered(outcomes, name):
    before, after, done, folder = outcomes[name]
    station, _, args, refusal = CASES[name]
    if refusal is None:
        assert done.returncode == 0, done.stderr
        out = folder / args[args.index("-o") + 1]
        assert out.exists()
        if out.suffix == ".h5":
            lo, hi = (80.0, 100.0) if "--sza-range" not in args else (80.0, 105.0)
            with h5py.File(out, "r") as f:
                zenith = f["ANGLE.SOLAR_ZENITH.ASTRONOMICAL"][:]
            assert ((zenith >= lo) & (zenith <= hi)).all(), zenith
        return
    assert done.returncode == 2, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert re.search(refusal, lines[0]), lines[0]
    assert after == before                   # nothing written, nothing changed


@pytest.mark.parametrize("station", ["alpine", "arctic", "dateline"])
def test_the_fixtures_are_twilights_by_a_second_library(station):
    """The check's window holds the measured twilights, as PyEphem gives them."""
    lat, lon, alt, days = ts.STATIONS[station]
    zenith = [ts.zenith(t, lat, lon, alt) for t in ts.twilights(lat, lon, alt, days)]
    assert all(80.0 <= z <= 100.0 for z in zenith), zenith
    assert any(abs(z - 90.0) < 0.05 for z in zenith)


@pytest.mark.parametrize("args, message", [
    (["--pair-within", "0"], "argument --pair-within: '0' is not a number of seconds above 0"),
    (["--pair-within", "nan"], "argument --pair-within: 'nan' is not a number of seconds"),
    (["--pair-within", "86400"], "'86400' is not a number of seconds above 0 and below a day"),
    (["--sza-range", "80", "190"], "argument --sza-range: '190' is not a solar zenith angle"),
    (["--sza-range", "x", "100"], "argument --sza-range: 'x' is not a solar zenith angle"),
    (["--sza-range", "100", "80"], "--sza-range 100 80: expected MIN below MAX"),
])
def test_the_pairing_and_sun_options_refuse_what_cannot_be(tmp_path, args, message):
    ts.write_station(tmp_path, "alpine")
    before = _snapshot(tmp_path)
    done = _run(tmp_path, GEOMS + args)
    assert done.returncode == 2, done.stderr
    errors = [line for line in done.stderr.splitlines() if "error:" in line]
    assert len(errors) == 1 and message in errors[0], done.stderr   # after argparse's usage
    assert _snapshot(tmp_path) == before
