"""The companion against real runs of the tool (NO2AVK_TOOL) on a generated
station's inputs (NO2AVK_EXAMPLE_DIR): the twilight it gives each
measurement is the pair of tables the tool took, and the parameter file is
read as the tool reads it, value for value and refusal for refusal."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import no2avk
from conftest import EXAMPLE, TOOL
from no2avk import twilight as tw
from no2avk.parameters import ParameterFileError, header_text, parse_parameters

INPUTS = [f"albedo_{m:02d}_{band}nm.dat" for m in range(1, 13) for band in (380, 494)] + [
    "no2_prof_sr.dat", "no2_prof_ss.dat"]

pytestmark = pytest.mark.usefixtures("real_tool_given")


def constant_table(value):
    """A kernel table of one value everywhere: 216 blocks of a header line
    and 12 month records."""
    record = " ".join([f"{value:.1f}"] * 60)
    block = "block\n" + "".join(f"M{m} {m} {record}\n" for m in range(1, 13))
    return block * 216


@pytest.fixture(scope="module")
def tables(tmp_path_factory):
    """The example's inputs with sunrise kernels of 1 and sunset kernels of
    2, so that every record shows the pair the tool took."""
    folder = tmp_path_factory.mktemp("tables")
    for name in INPUTS:
        shutil.copy(os.path.join(EXAMPLE, name), folder / name)
    (folder / "no2_avk_sr.dat").write_text(constant_table(1.0))
    (folder / "no2_avk_ss.dat").write_text(constant_table(2.0))
    return folder


def parameter_file(latitude="46.5475", longitude="7.98512"):
    return (f"title\ntitle\nwavelength\n440.0\nlatitude\n{latitude}\nlongitude\n{longitude}\n"
            "albedo mode\n1\nalbedo\n0.05\nseries\nno2_series.dat\nprogress\n0\nunit\n1\n")


def run_tool(tables, folder, parameters, series="2013 172.5\n"):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(tables):
        os.symlink(tables / name, folder / name)
    (folder / "input_file_no2_avk.dat").write_bytes(
        parameters.encode("latin-1") if isinstance(parameters, str) else parameters)
    (folder / "no2_series.dat").write_text(series)
    return subprocess.run([TOOL], cwd=folder, capture_output=True, text=True, timeout=120)


def times_near(longitude, year, days, offsets_s):
    """Fractional days (5 decimals, as the records print them) a few seconds
    from local noon and midnight at the station, on each of ``days``."""
    out = []
    for day in days:
        # Local solar time at 00:00 UT of that day; the equation of time
        # holds for the whole (clamped) day.
        at0 = float(tw.local_solar_time(np.array([year]), np.array([day + 0.0]), longitude)[0])
        for target in (12.0, 24.0, 36.0):
            hours = (target - at0) % 24.0
            for s in offsets_s:
                out.append(round(day + (hours + s / 3600.0) / 24.0, 5))
    return sorted(d for d in out if d >= 1.0)


@pytest.mark.parametrize("longitude", [7.98512, 150.25, -105.2711, -150.0, 179.9, -180.0])
def test_twilight_is_the_table_pair_the_tool_took(tables, tmp_path, longitude):
    days = times_near(longitude, 2013.0, [3, 100, 172, 300, 360], [-1.8, -0.9, 0.9, 1.8, 40])
    series = "".join(f"2013 {d:.5f}\n" for d in days)
    done = run_tool(tables, tmp_path / "station", parameter_file(longitude=repr(longitude)),
                    series)
    assert done.returncode == 0, done.stderr + done.stdout
    ds = no2avk.read_directory(str(tmp_path / "station"))
    kernel = ds["kernel"].values
    assert np.isin(kernel, [1.0, 2.0]).all() and (kernel == kernel[:, :1]).all()
    taken = np.where(kernel[:, 0] == 1.0, tw.SUNRISE, tw.SUNSET)
    np.testing.assert_array_equal(ds["twilight"].values, taken)
    assert 0 < np.count_nonzero(taken) < len(taken)


# Latitude and longitude lines as a user may write them; each pair is what
# lines 6 and 8 hold, or an extra line before them.
FORMS = [
    ("46.5475", "7.98512"), ("4.65475E+01  deg N", "798.512d-2, east"),
    ("  +46.5475/", "\t7.98512\r"), ("46.545", "-99.995"), ("46.5449999999", "-100.005"),
    ("46.", "-.5"), ("0.0049999", "-0.004"), ("1e-400", "-179.99999"),
    ("46.547500000000000000000000001", "180"), ("\n\n46.5475", "7.98512"),
    ("46.5475", "\n   \n7.98512"), ("90", "-180.0"), ("-90.0", "179.5"),
    ("46.5N", "7"), ("46.5", "east 7"), ("46.5e", "7"), ("46", "1e400"),
    ("46", "/"),
]


@pytest.mark.parametrize("latitude, longitude", FORMS)
def test_the_parameter_file_reads_as_the_tool_reads_it(tables, tmp_path, latitude, longitude):
    """The tool's headers print what it read; our reading prints the same,
    and where the tool refuses the file we refuse it at the same line."""
    text = parameter_file(latitude, longitude)
    done = run_tool(tables, tmp_path / "station", text)
    try:
        ours = parse_parameters("input_file_no2_avk.dat", text.encode("latin-1"))
    except ParameterFileError as e:
        assert done.returncode != 0, f"the tool read it: {e}"
        assert done.stderr.strip() == f"no2avk: {e}"
        return
    assert done.returncode == 0, done.stderr
    lines = (tmp_path / "station" / no2avk.KERNEL_FILE).read_bytes().split(b"\r\n")
    shown = [line[36:].decode("latin-1") for line in lines[1:3]]
    assert shown == [header_text(ours.latitude), header_text(ours.longitude)]
    ds = no2avk.read_directory(str(tmp_path / "station"))
    assert (float(ds["latitude"]), float(ds["longitude"])) == (ours.latitude, ours.longitude)
