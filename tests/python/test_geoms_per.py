"""`geoms --per year|month`: one GEOMS file per calendar period (UTC) that
holds measurements, each accepted by HARP on its own, all written or none."""

import datetime as dt
import errno
import os
import re
from fractions import Fraction

import h5py
import netCDF4
import numpy as np
import pytest

import no2avk
from conftest import harp
from no2avk import atomic, geoms
from test_geoms import DAYS, YEARS
from test_geoms import geoms as run_geoms
from test_geoms import station  # noqa: F401 - the fixture

# The fixture's measurements: three in January 2013, two in April, one in
# June, one on 1 January 2014 at 00:00 (its start the evening before) and
# one on 31 December 2016.
PERIODS = {"year": ["2013", "2014", "2016"],
           "month": ["2013-01", "2013-04", "2013-06", "2014-01", "2016-12"]}


def harp_read(path, tmp_path):
    out = tmp_path / "read_back.nc"
    harp("harpconvert", "-f", "netcdf", path, out)
    with netCDF4.Dataset(out) as nc:
        nc.set_auto_mask(False)
        return {name: (nc[name].dimensions, nc[name][...]) for name in nc.variables}


def period_of(mjd2k, per):
    when = np.datetime64("2000-01-01T00:00:00", "s") + np.rint(
        np.asarray(mjd2k) * 86400).astype("timedelta64[s]")
    return {str(w) for w in when.astype("datetime64[Y]" if per == "year" else "datetime64[M]")}


@pytest.mark.parametrize("per", ["year", "month"])
def test_each_period_is_a_file_harp_accepts_and_together_they_are_the_single_file(
        station, tmp_path, capsys, per):
    single = tmp_path / "single.h5"
    assert run_geoms(station, "-o", single) == 0
    capsys.readouterr()
    out = tmp_path / "out"
    out.mkdir()
    assert run_geoms(station, "--per", per, cwd=out) == 0
    printed = capsys.readouterr().out.splitlines()
    assert sorted(os.listdir(out)) == sorted(printed)      # every name, no temporary
    assert len(printed) == len(PERIODS[per])
    parts = []
    for name in printed:
        report = harp("harpcheck", out / name)
        assert re.search(r"GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007-NO2 .*\[OK\]", report), report
        got = harp_read(out / name, tmp_path)
        with h5py.File(out / name) as f:
            attrs = {k: f.attrs[k].decode() for k in ("FILE_NAME", "DATA_START_DATE",
                                                      "DATA_STOP_DATE")}
        # Complete on its own: its own name, start and stop.
        assert attrs["FILE_NAME"] == name
        start, stop = got["datetime_start"][1].min(), got["datetime_stop"][1].max()
        assert attrs["DATA_START_DATE"] == geoms.geoms_date(start)
        assert attrs["DATA_STOP_DATE"] == geoms.geoms_date(stop, up=True)
        assert name == geoms.file_name(no2avk.metadata.read_metadata(station / "meta.toml"),
                                       start, stop)
        parts.append(got)
    assert [period_of(p["datetime"][1], per) for p in parts] == [
        {p} for p in PERIODS[per]]
    whole = harp_read(single, tmp_path)
    for name, (dims, values) in whole.items():
        if dims[:1] == ("time",):
            joined = np.concatenate([p[name][1] for p in parts])
            if name == "index":                  # the place within its own file
                joined = np.arange(len(joined))
        else:
            assert all(np.array_equal(p[name][1], values) for p in parts), name
            continue
        np.testing.assert_array_equal(joined, values, err_msg=name)


def seconds_since_2000(stamp):
    return int((dt.datetime.strptime(stamp, "%Y%m%dT%H%M%SZ")
                - dt.datetime(2000, 1, 1)).total_seconds())


def test_each_files_dates_enclose_its_measurements_and_name_it(station, tmp_path, capsys):
    # Starts 0.7 s and stops 0.2 s past a whole second, and two measurements
    # without either, the first at 0.384 s past one: to the nearest second,
    # a file would start after its first start or stop before its last stop.
    lines = ["year day column random systematic start stop"]
    for i, (year, day) in enumerate(zip(YEARS, DAYS)):
        second = np.floor(day * 86400)
        window = "nan nan" if i in (2, 3) else \
            f"{(second - 600 + 0.7) / 86400:.10f} {(second + 600 + 0.2) / 86400:.10f}"
        lines.append(f"{year} {day:.5f} 3e15 1e14 2e14 {window}")
    (station / "columns.txt").write_text("\n".join(lines) + "\n")
    out = tmp_path / "out"
    out.mkdir()
    assert run_geoms(station, "--per", "month", cwd=out) == 0
    names = capsys.readouterr().out.splitlines()
    assert len(names) == len(PERIODS["month"])
    for name in names:
        with h5py.File(out / name) as f:
            time = f["DATETIME"][...]
            start, stop = f["DATETIME.START"][...], f["DATETIME.STOP"][...]
            first, last = (f.attrs[k].decode() for k in ("DATA_START_DATE", "DATA_STOP_DATE"))
        start = np.where(start == -900000.0, time, start)
        stop = np.where(stop == -900000.0, time, stop)
        assert seconds_since_2000(first) <= Fraction(start.min()) * 86400, (name, first)
        assert seconds_since_2000(last) >= Fraction(stop.max()) * 86400, (name, last)
        assert f"_{first.lower()}_{last.lower()}_" in name


def test_a_failure_at_any_file_leaves_none_and_the_earlier_files_as_they_were(
        station, tmp_path, capsys, monkeypatch):
    out = tmp_path / "out"
    out.mkdir()
    assert run_geoms(station, "--per", "year", cwd=out) == 0
    first, second, _ = capsys.readouterr().out.splitlines()
    for name in os.listdir(out):
        (out / name).write_bytes(b"earlier")
    real, calls = geoms.write_hdf5, []

    def full_at_the_third(path, *args):
        calls.append(path)
        if len(calls) == 3:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        return real(path, *args)
    monkeypatch.setattr(geoms, "write_hdf5", full_at_the_third)
    assert run_geoms(station, "--per", "year", cwd=out) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith("no2avk.py: error: "), err
    assert "No space left on device" in err[0]
    assert len(calls) == 3
    assert {name: (out / name).read_bytes() for name in os.listdir(out)} == {
        name: b"earlier" for name in (first, second, _)}


@pytest.mark.parametrize("earlier", [True, False], ids=["over earlier files", "new files"])
def test_a_rename_that_fails_puts_back_what_the_ones_before_it_replaced(
        station, tmp_path, capsys, monkeypatch, earlier):
    out = tmp_path / "out"
    out.mkdir()
    if earlier:
        assert run_geoms(station, "--per", "year", cwd=out) == 0
        capsys.readouterr()
        for name in os.listdir(out):
            (out / name).write_bytes(b"earlier")
    before = {name: (out / name).read_bytes() for name in os.listdir(out)}
    real, calls = os.replace, []

    def refused_at_the_second(src, dst, *args, **kwargs):
        if str(src).endswith(".tmp"):
            calls.append(dst)
            if len(calls) == 2:
                raise OSError(errno.EIO, os.strerror(errno.EIO))
        return real(src, dst, *args, **kwargs)
    monkeypatch.setattr(atomic.os, "replace", refused_at_the_second)
    assert run_geoms(station, "--per", "year", cwd=out) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and "Input/output error" in err[0], err
    assert len(calls) == 2
    # The first file is put back (or removed), and nothing else is left.
    assert {name: (out / name).read_bytes() for name in os.listdir(out)} == before


PER_ERRORS = [
    (["--per", "year", "-o", "{out}/x.h5"], r"-o .*x\.h5: --per year names each file by the "
                                           r"network's rule.*leave out -o"),
    (["--per", "month", "-o", "{out}"], r"-o .*/out: --per month names each file"),
]


@pytest.mark.parametrize("extra, message", PER_ERRORS)
def test_per_with_o_is_one_line_and_nothing_written(station, tmp_path, capsys, extra, message):
    out = tmp_path / "out"
    out.mkdir()
    status = run_geoms(station, *[a.format(out=out) for a in extra], cwd=out)
    err = capsys.readouterr().err.splitlines()
    assert status == 2
    assert len(err) == 1 and re.fullmatch(r"no2avk\.py: error: " + message + ".*", err[0]), err
    assert os.listdir(out) == []


@pytest.mark.parametrize("per, only", [("year", "2014"), ("month", "2013-04")])
def test_only_writes_that_period_and_leaves_every_other_file_as_it_was(
        station, tmp_path, capsys, monkeypatch, per, only):
    out = tmp_path / "out"
    out.mkdir()
    assert run_geoms(station, "--per", per, cwd=out) == 0
    names = capsys.readouterr().out.splitlines()
    for name in names:                       # earlier deliveries, older than this one
        os.utime(out / name, (1e9, 1e9))
    earlier = {name: (out / name).read_bytes() for name in names}
    assert run_geoms(station, "--per", per, "--only", only, cwd=out) == 0
    (written,) = capsys.readouterr().out.splitlines()
    assert written in names and f"_{only.replace('-', '')}" in written
    assert sorted(os.listdir(out)) == sorted(names)
    for name in names:
        if name != written:
            assert (out / name).read_bytes() == earlier[name], name
            assert os.stat(out / name).st_mtime == 1e9, name
    assert os.stat(out / written).st_mtime > 1e9
    # A failure while writing the one file leaves every file as it was.
    now = {name: (out / name).read_bytes() for name in names}

    def full(path, *args):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    monkeypatch.setattr(geoms, "write_hdf5", full)
    assert run_geoms(station, "--per", per, "--only", only, cwd=out) == 2
    assert len(capsys.readouterr().err.splitlines()) == 1
    assert {name: (out / name).read_bytes() for name in os.listdir(out)} == now


@pytest.mark.parametrize("extra, message", [
    (["--per", "year", "--only", "2015"], r"--only 2015: no measurement to deliver in 2015"),
    (["--per", "month", "--only", "2014"], r"--only 2014: a year, which needs --per year"),
    (["--only", "2014"], r"--only 2014: a year, which needs --per year"),
])
def test_only_without_its_period_is_one_line_and_nothing_written(station, tmp_path, capsys,
                                                                 extra, message):
    out = tmp_path / "out"
    out.mkdir()
    assert run_geoms(station, *extra, cwd=out) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and re.fullmatch(r"no2avk\.py: error: " + message, err[0]), err
    assert os.listdir(out) == []


@pytest.mark.parametrize("terminal, seconds, shown", [
    (True, 2.0, True),           # a long run on a terminal counts its files
    (True, 0.5, False),          # a short one says nothing before its names
    (False, 2.0, False),         # nor does one whose messages go to a file
])
def test_a_terminal_sees_the_files_counted(station, tmp_path, capsys, monkeypatch, terminal,
                                           seconds, shown):
    from no2avk import geoms_command

    clock = iter([0.0] + [seconds] * 100)
    monkeypatch.setattr(geoms_command.time, "monotonic", lambda: next(clock))
    monkeypatch.setattr(geoms_command.sys.stderr, "isatty", lambda: terminal)
    out = tmp_path / "out"
    out.mkdir()
    assert run_geoms(station, "--per", "year", cwd=out) == 0
    got = capsys.readouterr()
    names = got.out.splitlines()
    assert sorted(names) == sorted(os.listdir(out))
    if not shown:
        assert got.err == ""
        return
    counts = re.findall(r"\r" + r"no2avk\.py: (\d) of 3 files written, the last (\S+)", got.err)
    assert [int(k) for k, _ in counts] == [1, 2, 3]
    assert [name for _, name in counts] == names
    assert got.err.endswith("\r\033[K")          # the line is gone once all are in place
