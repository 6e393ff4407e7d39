"""The archive's GEOMS file, judged by HARP's own ingestion of the template
(GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007-NO2) in HDF5 and HDF4."""

import os
import re
import subprocess
import sys

import h5py
import netCDF4
import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import ANY_SUN, SCRIPT, harp, make_values
from no2avk import air_mass, atmosphere, geoms_command
from no2avk.metadata import example, template
from no2avk.times import mjd2k
from no2avk.solar import solar_angles

YEARS = [2013, 2013, 2013, 2013, 2013, 2013, 2014, 2016]
DAYS = [15.27083, 15.72917, 16.27431, 100.75, 101.25, 180.5, 1.0, 366.5]
LAT, LON = 43.94, 5.71
COLUMNS = 3.0e15 + 1.0e14 * np.arange(8)
CLOUDS = ["clear-sky", "", "thin clouds", "thick clouds", "broken clouds", "", "clear-sky", ""]
ALL_COLUMNS = "year day column random systematic amf start stop cloud view_azimuth\n"


def columns_text(years, days, rows=range(8), optional=True, columns=COLUMNS):
    lines = ["# retrieval of the test station\n",
             ALL_COLUMNS if optional else "year day column random systematic\n"]
    for i in rows:
        line = (f"{years[i]} {days[i]:.5f} {columns[i]:.6e} {0.03 * columns[i]:.4e} "
                f"{0.08 * columns[i]:.4e}")
        if optional:
            line += (f" {10 + i / 4} {days[i] - 0.004:.5f} {days[i] + 0.004:.5f} "
                     f'"{CLOUDS[i]}" {200 + i}')
        lines.append(line + "\n")
    return "".join(lines)


@pytest.fixture
def station(tmp_path):
    """Result files of a run in mixing ratios, the station's columns and its
    metadata, in one folder."""
    kernels, profiles = make_values(8, 0)
    rw.write_pair(tmp_path, YEARS, DAYS, kernels, profiles, latitude=LAT, longitude=LON,
                  unit=0)
    (tmp_path / "columns.txt").write_text(columns_text(YEARS, DAYS))
    (tmp_path / "meta.toml").write_text(example())
    return tmp_path


def geoms(directory, *extra, cwd=None):
    args = ["geoms", str(directory), "--columns", str(directory / "columns.txt"),
            "--metadata", str(directory / "meta.toml"), *ANY_SUN, *map(str, extra)]
    if cwd is None:
        return no2avk.main(args)
    old = os.getcwd()
    os.chdir(cwd)
    try:
        return no2avk.main(args)
    finally:
        os.chdir(old)


def export(directory, command, out):
    """`geoms`, `harp --columns` or `harp --columns --metadata` ("harp+meta")
    of the station to ``out``; the status."""
    if command == "geoms":
        return geoms(directory, "-o", out)
    meta = ["--metadata", str(directory / "meta.toml")] if command == "harp+meta" else []
    return no2avk.main(["harp", str(directory), "--columns", str(directory / "columns.txt"),
                        *ANY_SUN, *meta, "-o", str(out)])


def printed(directory, name):
    lines = (directory / name).read_bytes().decode("latin-1").split("\r\n")
    return np.array([[rw.parse_field(line[28 + 11 * k:38 + 11 * k]) for k in range(60)]
                     for line in lines[5:] if line])


def harp_read(path, tmp_path, operations=None):
    out = tmp_path / "read_back.nc"
    harp("harpconvert", "-f", "netcdf", *(["-a", operations] if operations else []), path, out)
    with netCDF4.Dataset(out) as nc:
        nc.set_auto_mask(False)
        return {name: nc[name][...] for name in nc.variables}


@pytest.mark.parametrize("hdf4, suffix", [(False, ".h5"), (True, ".hdf")])
def test_harpcheck_ingests_the_file_and_it_has_the_networks_name(station, tmp_path, hdf4,
                                                                  suffix):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    assert geoms(station, *(["--hdf4"] if hdf4 else []), cwd=out_dir) == 0
    names = os.listdir(out_dir)
    # From the first start, 15 January 2013 06:24:14, to the last stop, 31 December
    # 2016 12:05:46.
    assert names == ["groundbased_uvvis.doas.zenith.no2_iasb001_haute.provence_"
                     "20130115t062414z_20161231t120546z_001" + suffix]
    report = harp("harpcheck", out_dir / names[0])
    assert re.search(r"GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007-NO2 .*time=8, vertical=60.*\[OK\]",
                     report), report
    assert "[FAIL]" not in report


@pytest.mark.parametrize("hdf4, block_bytes", [(False, None), (False, 960), (True, None),
                                               (True, 960)],
                         ids=["hdf5", "hdf5 in blocks of two rows", "hdf4",
                              "hdf4 in blocks of two rows"])
def test_harp_reads_back_what_was_given(station, tmp_path, monkeypatch, hdf4, block_bytes):
    asked = []                         # rows of the layers' locations formed at a time
    if block_bytes is not None:        # blocks on several threads, each in its place
        monkeypatch.setattr(no2avk.geoms, "_BLOCK_BYTES", block_bytes)
        real = air_mass.Sounding.stored
        monkeypatch.setattr(air_mass.Sounding, "stored", lambda self, part, a, b, *rest:
                            asked.append(b - a) or real(self, part, a, b, *rest))
    out = tmp_path / ("station.hdf" if hdf4 else "station.h5")
    assert geoms(station, "-o", out, *(["--hdf4"] if hdf4 else [])) == 0
    if block_bytes is not None:        # never an array of every measurement's layers
        assert sorted(set(asked)) == [2]
    got = harp_read(out, tmp_path,
                    "derive(stratospheric_NO2_column_number_density {time} [molec/cm2]); "
                    "derive(stratospheric_NO2_column_number_density_uncertainty_random "
                    "{time} [molec/cm2]); "
                    "derive(stratospheric_NO2_column_number_density_uncertainty_systematic "
                    "{time} [molec/cm2]); "
                    "derive(NO2_column_number_density_apriori {time,vertical} [molec/cm2]); "
                    "derive(NO2_volume_mixing_ratio_apriori {time,vertical} [ppv])")
    kernels = printed(station, no2avk.KERNEL_FILE)
    vmr = printed(station, no2avk.PROFILE_FILE)
    np.testing.assert_array_equal(got["stratospheric_NO2_column_number_density_avk"], kernels)
    np.testing.assert_allclose(got["NO2_volume_mixing_ratio_apriori"], vmr, rtol=1e-14)
    partial = vmr * atmosphere.air_density() * 1e5
    np.testing.assert_allclose(got["NO2_column_number_density_apriori"], partial, rtol=1e-14)
    np.testing.assert_allclose(got["stratospheric_NO2_column_number_density_apriori"],
                               partial.sum(axis=1) / 1e15, rtol=1e-14)
    # The numbers of the columns file, to the last bit or two of HARP's own
    # conversion from Pmolec cm-2.
    for name, fraction, digits in (("", 1.0, 6), ("_uncertainty_random", 0.03, 4),
                                   ("_uncertainty_systematic", 0.08, 4)):
        np.testing.assert_allclose(got["stratospheric_NO2_column_number_density" + name],
                                   [float(f"{fraction * c:.{digits}e}") for c in COLUMNS],
                                   rtol=4e-16, atol=0)
    assert got["stratospheric_NO2_column_number_density_amf"].tolist() == [
        10 + i / 4 for i in range(8)]
    assert got["cloud_type"].tolist() == [0, -1, 1, 2, 3, -1, 0, -1]
    assert got["viewing_azimuth_angle"].tolist() == [200.0 + i for i in range(8)]
    assert got["viewing_zenith_angle"].tolist() == [0.0] * 8
    assert float(got["sensor_latitude"]) == LAT and float(got["sensor_longitude"]) == LON
    assert float(got["sensor_altitude"]) == 650.0
    when = mjd2k(YEARS, DAYS)
    assert got["datetime"].tolist() == when.tolist()
    np.testing.assert_allclose(got["datetime_start"], when - 0.004, rtol=0, atol=1e-9)
    np.testing.assert_allclose(got["datetime_stop"], when + 0.004, rtol=0, atol=1e-9)
    zen, az = solar_angles(when, LAT, LON, 650.0)
    assert got["solar_zenith_angle"].tolist() == zen.tolist()
    assert got["solar_azimuth_angle"].tolist() == az.tolist()
    np.testing.assert_array_equal(got["pressure"], np.tile(atmosphere.pressure(), (8, 1)))
    np.testing.assert_array_equal(got["temperature"], np.tile(atmosphere.temperature(), (8, 1)))
    np.testing.assert_array_equal(got["altitude"], np.tile(np.arange(60) + 0.5, (8, 1)))
    np.testing.assert_array_equal(got["altitude_bounds"][3],
                                  np.stack([np.arange(60.0), np.arange(60.0) + 1], axis=1))
    # Where each layer was sounded, as the air mass places it from the same
    # Sun; none for the measurements in the Earth's shadow.
    lat, lon = air_mass.layer_locations(LAT, LON, zen, az)
    assert got["latitude"].shape == got["longitude"].shape == (8, 60)
    np.testing.assert_allclose(got["latitude"], lat, rtol=0, atol=1e-6)
    np.testing.assert_allclose(got["longitude"], lon, rtol=0, atol=1e-6)
    dark = np.isnan(lat).all(axis=1)
    assert 0 < dark.sum() < 8 and np.isfinite(got["latitude"][~dark]).all()
    # Their valid range is that of the places given, over every block, a
    # block in the shadow too.
    stored = no2avk.open_geoms(out)
    for name in ("LATITUDE", "LONGITUDE"):
        given = stored[name].values
        assert (stored[name].attrs["VAR_VALID_MIN"], stored[name].attrs["VAR_VALID_MAX"]) == (
            np.nanmin(given), np.nanmax(given))


@pytest.mark.parametrize("chunk_rows", [1, 3, 8, 4096])
def test_standard_atmosphere_in_shared_deflated_chunks_reads_back_whole(station, tmp_path,
                                                                        monkeypatch, chunk_rows):
    # 3 leaves an edge chunk only partly inside the 8 measurements; 4096 is
    # the writer's own, larger than the series.
    monkeypatch.setattr(no2avk.geoms, "_REPEAT_CHUNK", chunk_rows)
    out = tmp_path / "station.h5"
    assert geoms(station, "-o", out) == 0
    report = harp("harpcheck", out)
    assert re.search(r"GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007-NO2 .*\[OK\]", report), report
    got = harp_read(out, tmp_path)
    np.testing.assert_array_equal(got["pressure"], np.tile(atmosphere.pressure(), (8, 1)))
    np.testing.assert_array_equal(got["temperature"], np.tile(atmosphere.temperature(), (8, 1)))
    with h5py.File(out) as f:
        for name, row in (("PRESSURE_INDEPENDENT", atmosphere.pressure()),
                          ("TEMPERATURE_INDEPENDENT", atmosphere.temperature())):
            data = f[name]
            assert data.compression == "gzip" and data.chunks == (min(chunk_rows, 8), 60)
            if chunk_rows >= 8:        # a chunk of one row does not deflate below it
                assert data.id.get_storage_size() < data.size * 8 / 4
            assert data.attrs["VAR_VALID_MIN"] == row.min()
            assert data.attrs["VAR_VALID_MAX"] == row.max()


def test_number_density_run_gives_the_same_partial_columns_and_mixing_ratio(station, tmp_path):
    kernels, profiles = make_values(8, 1)
    rw.write_pair(station, YEARS, DAYS, kernels, profiles, latitude=LAT, longitude=LON, unit=1)
    out = tmp_path / "station.h5"
    assert geoms(station, "-o", out) == 0
    got = harp_read(out, tmp_path,
                    "derive(NO2_column_number_density_apriori {time,vertical} [molec/cm2]); "
                    "derive(NO2_volume_mixing_ratio_apriori {time,vertical} [ppv])")
    nd = printed(station, no2avk.PROFILE_FILE)
    np.testing.assert_allclose(got["NO2_column_number_density_apriori"], nd * 1e5, rtol=1e-14)
    np.testing.assert_allclose(got["NO2_volume_mixing_ratio_apriori"],
                               nd / atmosphere.air_density(), rtol=1e-14)


def test_a_series_out_of_order_is_sorted_with_its_columns(station, tmp_path):
    order = [5, 0, 7, 2, 1, 6, 4, 3]
    kernels, profiles = make_values(8, 0)
    rw.write_pair(station, [YEARS[i] for i in order], [DAYS[i] for i in order],
                  kernels[order], profiles[order], latitude=LAT, longitude=LON, unit=0)
    out = tmp_path / "station.h5"
    assert geoms(station, "-o", out) == 0
    got = harp_read(out, tmp_path,
                    "derive(stratospheric_NO2_column_number_density {time} [molec/cm2])")
    assert (np.diff(got["datetime"]) > 0).all()
    np.testing.assert_allclose(got["stratospheric_NO2_column_number_density"],
                               [float(f"{c:.6e}") for c in COLUMNS], rtol=1e-15)
    printed_kernels = printed(station, no2avk.KERNEL_FILE)
    back = np.argsort(order)               # file row of each time, in time order
    np.testing.assert_array_equal(got["stratospheric_NO2_column_number_density_avk"],
                                  printed_kernels[back])


def test_optional_columns_absent_are_fill_values(station, tmp_path):
    (station / "columns.txt").write_text(columns_text(YEARS, DAYS, optional=False))
    out = tmp_path / "station.h5"
    assert geoms(station, "-o", out) == 0
    got = harp_read(out, tmp_path)
    for name in ("datetime_start", "datetime_stop", "viewing_azimuth_angle",
                 "stratospheric_NO2_column_number_density_amf",
                 "stratospheric_aerosol_optical_depth", "surface_wind_speed",
                 "surface_wind_direction"):
        assert np.isnan(got[name]).all(), name
    assert (got["cloud_type"] == -1).all()
    with h5py.File(out) as f:
        assert f["ANGLE.VIEW_AZIMUTH"][...].tolist() == [-900000.0] * 8
        assert f["ANGLE.VIEW_AZIMUTH"].attrs["VAR_FILL_VALUE"] == -900000.0


def test_every_attribute_of_the_template_is_written(station, tmp_path):
    out = tmp_path / "station.h5"
    assert geoms(station, "-o", out) == 0
    with h5py.File(out) as f:
        attrs = {k: v.decode() for k, v in f.attrs.items()}
        names = list(f.keys())
        per_var = {name: set(f[name].attrs) for name in names}
    people = [f"{r}_{p}" for r in ("PI", "DO", "DS")
              for p in ("NAME", "AFFILIATION", "ADDRESS", "EMAIL")]
    assert set(attrs) == set(people) | {
        "DATA_DESCRIPTION", "DATA_DISCIPLINE", "DATA_GROUP", "DATA_LOCATION", "DATA_SOURCE",
        "DATA_VARIABLES", "DATA_START_DATE", "DATA_STOP_DATE", "DATA_FILE_VERSION",
        "DATA_MODIFICATIONS", "DATA_CAVEATS", "DATA_RULES_OF_USE", "DATA_ACKNOWLEDGEMENT",
        "DATA_QUALITY", "DATA_TEMPLATE", "DATA_PROCESSOR", "FILE_NAME",
        "FILE_GENERATION_DATE", "FILE_ACCESS", "FILE_PROJECT_ID", "FILE_DOI",
        "FILE_ASSOCIATION", "FILE_META_VERSION"}
    assert attrs["DATA_TEMPLATE"] == "GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007"
    assert attrs["DATA_SOURCE"] == "UVVIS.DOAS.ZENITH.NO2_IASB001"
    assert attrs["FILE_NAME"] == "station.h5"
    assert attrs["DATA_START_DATE"] == "20130115T062414Z"
    assert attrs["DATA_STOP_DATE"] == "20161231T120546Z"
    assert re.fullmatch(r"\d{8}T\d{6}Z", attrs["FILE_GENERATION_DATE"])
    assert attrs["DATA_PROCESSOR"] == geoms_command.PROCESSOR
    assert attrs["DATA_VARIABLES"].split(";") == names_in_order(out)
    assert sorted(attrs["DATA_VARIABLES"].split(";")) == sorted(names)
    var_attrs = {"VAR_NAME", "VAR_DESCRIPTION", "VAR_NOTES", "VAR_SIZE", "VAR_DEPEND",
                 "VAR_DATA_TYPE", "VAR_UNITS", "VAR_SI_CONVERSION", "VAR_VALID_MIN",
                 "VAR_VALID_MAX", "VAR_FILL_VALUE"}
    for name, found in per_var.items():
        assert found == var_attrs, name
    with h5py.File(out) as f:
        column = f["NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH"]
        # The range of the values given, in the file's unit (Pmolec cm-2).
        assert (column.attrs["VAR_VALID_MIN"], column.attrs["VAR_VALID_MAX"]) == (3.0, 3.7)
        assert column.attrs["VAR_UNITS"] == b"Pmolec cm-2"
        assert column.attrs["VAR_SIZE"] == b"8" and column.attrs["VAR_DEPEND"] == b"DATETIME"
        kernel = f["NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH_AVK"]
        assert kernel.attrs["VAR_SIZE"] == b"8;60"
        assert kernel.attrs["VAR_DEPEND"] == b"DATETIME;ALTITUDE"


def names_in_order(path):
    with h5py.File(path) as f:
        return f.attrs["DATA_VARIABLES"].decode().split(";")


def test_processor_version_is_the_one_cmake_gives_the_tool(tmp_path):
    # CMake's own reading of CMakeLists.txt's first lines, up to project().
    here = os.path.dirname(os.path.realpath(__file__))
    root = os.path.join(here, os.pardir, os.pardir)
    lines = open(os.path.join(root, "CMakeLists.txt")).read().splitlines(keepends=True)
    head = "".join(lines[:next(i for i, l in enumerate(lines) if l.startswith("project("))])
    script = tmp_path / "version.cmake"
    script.write_text(head.replace("${CMAKE_CURRENT_SOURCE_DIR}", os.path.abspath(root))
                      + 'message(STATUS "${CMAKE_MATCH_1}")\n')
    done = subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"-- {geoms_command.VERSION}"
    assert geoms_command.PROCESSOR == f"no2avk {geoms_command.VERSION}"


def test_rows_without_partner_are_an_error_and_only_matched_keeps_the_pairs(station, tmp_path,
                                                                            capsys):
    (station / "columns.txt").write_text(columns_text(YEARS, DAYS, rows=[0, 1, 3, 4, 5, 6]))
    out = tmp_path / "station.h5"
    assert geoms(station, "-o", out) == 2
    err = capsys.readouterr().err.splitlines()
    assert err == [f"no2avk.py: error: 2 results row(s) of {station / no2avk.KERNEL_FILE} "
                   f"without a row in {station / 'columns.txt'} (line 8: 2013 16.27431, "
                   "line 13: 2016 366.50000); --only-matched keeps just the pairs"]
    assert not out.exists()
    assert geoms(station, "-o", out, "--only-matched") == 0
    assert capsys.readouterr().err.splitlines() == [
        "no2avk.py: warning: --only-matched left out 2 row(s) without a partner"]
    got = harp_read(out, tmp_path)
    assert len(got["datetime"]) == 6


def test_columns_rows_without_results_are_named_with_their_count(station, tmp_path, capsys):
    years = YEARS + [2017] * 5
    days = DAYS + [1.5, 2.5, 3.5, 4.5, 5.5]
    text = columns_text(years, days, rows=range(13), optional=False,
                        columns=np.concatenate([COLUMNS, np.full(5, 3e15)]))
    (station / "columns.txt").write_text(text)
    assert geoms(station, "-o", tmp_path / "x.h5") == 2
    assert capsys.readouterr().err.splitlines() == [
        f"no2avk.py: error: 5 row(s) of {station / 'columns.txt'} without a results row "
        "(line 11: 2017 1.50000, line 12: 2017 2.50000, line 13: 2017 3.50000 and 2 more); "
        "--only-matched keeps just the pairs"]


BAD_COLUMNS = [
    ("columns.txt", "year day column random\n2013 15.27083 3e15 1e14\n",
     r"columns\.txt:1: expected the required column\(s\) systematic"),
    ("columns.txt", ALL_COLUMNS + '2013 15.27083 3e15 -1e14 2e14 12 15.2 15.3 "" 0\n',
     r"columns\.txt:2: column 4 \(random\): expected the random uncertainty, a number "
     r"from 1e12 to 1e18 molec/cm2"),
    ("columns.txt", "year day column random systematic\n2013 15.27083 3e15 1e14 2e14\n"
                    "2013 15.27083 3e15 1e14 2e14\n",
     r"columns\.txt:3: column 2 \(day\): expected a time after line 2's"),
]
BAD_METADATA = [
    ("meta.toml", example().replace('DATA_FILE_VERSION = "001"', 'DATA_FILE_VERSION = "1"'),
     r"meta\.toml:\d+: DATA_FILE_VERSION: expected a string of three digits"),
    ("meta.toml", example().replace('PI_EMAIL = "claire.lefevre@aeronomy.test"', ""),
     r"meta\.toml: missing key PI_EMAIL"),
    ("meta.toml", example().replace('PI_NAME = "Lefevre;Claire"', 'PI_NAME = "Müller;Jörg"'),
     r"meta\.toml:\d+: PI_NAME: expected ASCII text \(GEOMS attributes are ASCII\), found 'ü' "
     r".*: write \"Mueller;Joerg\""),
    ("meta.toml", template(),
     r"meta\.toml:7: PI_NAME: expected the station's own value, found the template's "
     r"placeholder '<Surname;Given name>'"),
    ("meta.toml", "PI_NAME = \n", r"meta\.toml:1: column \d+: expected TOML"),
]
CASES = ([("geoms",) + c for c in BAD_COLUMNS + BAD_METADATA]
         + [("harp",) + c for c in BAD_COLUMNS]
         + [("harp+meta",) + c for c in BAD_METADATA])


@pytest.mark.parametrize("command, name, text, message", CASES,
                         ids=[f"{c}-{n}-{i}" for i, (c, n, _, _) in enumerate(CASES)])
def test_bad_inputs_end_with_one_line_and_nothing_written(station, capsys, command, name, text,
                                                          message):
    (station / name).write_text(text)
    before = sorted(os.listdir(station))
    out = station / "out.nc"
    status = export(station, command, out)
    err = capsys.readouterr().err.splitlines()
    assert status == 2
    assert len(err) == 1 and re.fullmatch(r"no2avk\.py: error: .*" + message + ".*", err[0]), err
    assert sorted(os.listdir(station)) == before


@pytest.mark.parametrize("command, bad_metadata", [("geoms", False), ("geoms", True),
                                                   ("harp", False), ("harp+meta", True)])
def test_a_fault_in_the_columns_is_the_one_named_when_other_inputs_fail_too(
        station, capsys, command, bad_metadata):
    (station / "columns.txt").write_text(BAD_COLUMNS[0][1])
    (station / "no2_prof_output.dat").write_bytes(b"not a result file\r\n")
    if bad_metadata:
        (station / "meta.toml").write_text("PI_NAME = \n")
    out = station / "out.nc"
    status = export(station, command, out)
    err = capsys.readouterr().err.splitlines()
    assert status == 2
    assert len(err) == 1 and re.search(BAD_COLUMNS[0][2], err[0]), err
    assert not out.exists()


def test_an_earlier_file_stays_when_the_delivery_fails(station):
    out = station / "station.h5"
    out.write_bytes(b"earlier")
    before = sorted(os.listdir(station))
    (station / "columns.txt").write_text(columns_text(YEARS, DAYS, rows=[0]))
    assert geoms(station, "-o", out) == 2
    assert out.read_bytes() == b"earlier"
    assert sorted(os.listdir(station)) == before


def test_template_command_prints_the_template(capsys):
    assert no2avk.main(["geoms-template"]) == 0
    assert capsys.readouterr().out == template() + "\n"


@pytest.mark.parametrize("module, flag, package", [("h5py", [], "python3-h5py"),
                                                   ("pyhdf.SD", ["--hdf4"], "python3-hdf4")])
def test_a_missing_module_is_one_line_naming_its_package(station, capsys, monkeypatch, module,
                                                         flag, package):
    monkeypatch.setitem(sys.modules, module, None)      # import now fails
    out = station / "station.h5"
    assert geoms(station, "-o", out, *flag) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith(f"no2avk.py: error: geoms needs the Python module "
                                               f"{module.split('.')[0]}"), err
    assert package in err[0]
    assert not out.exists()


def test_asterisk_fields_are_fill_values_and_the_results_stay_as_read(station, tmp_path):
    kernels, profiles = make_values(8, 0)
    kernels[2, 10] = np.inf              # printed as asterisks
    profiles[5, 30] = np.inf
    rw.write_pair(station, YEARS, DAYS, kernels, profiles, latitude=LAT, longitude=LON, unit=0)
    with pytest.warns(no2avk.ResultFileWarning, match="asterisks"):
        ds = no2avk.read_directory(str(station))
    out = tmp_path / "station.h5"
    cols = no2avk.columns.read_columns(station / "columns.txt")
    meta = no2avk.metadata.read_metadata(station / "meta.toml")
    series = no2avk.pairing.pair(ds, cols, "results", 650.0, sza_range=(0.0, 180.0))
    variables = no2avk.geoms.variables(ds, series, meta)
    attrs = no2avk.geoms.global_attributes(meta, variables, 0.0, 1.0, "station.h5", "test")
    no2avk.geoms.write_hdf5(out, attrs, variables)
    assert np.isnan(ds["kernel"].values[2, 10])          # the fill went into a copy
    with h5py.File(out) as f:
        assert f["NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH_AVK"][2, 10] == -900000.0
        assert f["NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH_AVK"].attrs["VAR_VALID_MIN"] \
            == np.nanmin(ds["kernel"].values)
    got = harp_read(out, tmp_path)
    assert np.isnan(got["stratospheric_NO2_column_number_density_avk"][2, 10])
    assert np.isnan(got["NO2_volume_mixing_ratio_apriori"][5, 30])
    assert np.isnan(got["NO2_column_number_density_apriori"][5, 30])
    # The a-priori column leaves the missing layer out.
    assert np.isfinite(got["stratospheric_NO2_column_number_density_apriori"]).all()


def test_scattering_altitude_moves_the_sounded_air_and_is_named(station, tmp_path, capsys):
    layers = {}
    for km in (10.0, 20.0):
        out = tmp_path / f"at_{km:g}.h5"
        assert geoms(station, "-o", out, "--scattering-altitude", km) == 0
        with h5py.File(out) as f:
            lat = f["LATITUDE"]
            values = lat[...]
            assert lat.attrs["VAR_DEPEND"] == b"DATETIME;ALTITUDE"
            assert lat.attrs["VAR_UNITS"] == b"deg" and lat.attrs["VAR_SIZE"] == b"8;60"
            assert f"{km:g} km above sea level".encode() in lat.attrs["VAR_NOTES"]
            given = values[values != -900000.0]
            assert (lat.attrs["VAR_VALID_MIN"], lat.attrs["VAR_VALID_MAX"]) == (
                given.min(), given.max())
            layers[km] = values
    # Scattered at another height, the light of a layer comes from elsewhere.
    lit = layers[10.0][:, 40] != -900000.0
    assert (layers[20.0][lit, 40] != layers[10.0][lit, 40]).any()
    with pytest.raises(SystemExit):
        geoms(station, "-o", tmp_path / "bad.h5", "--scattering-altitude", "-1")
    assert "argument --scattering-altitude: '-1' is not a number of km" in capsys.readouterr().err
    assert not (tmp_path / "bad.h5").exists()


def test_the_scattering_altitude_is_above_sea_level_in_numbers_and_words(station, tmp_path):
    """The sounded air is a property of the atmosphere: a station at 3580 m
    and one at sea level at the same place and times sound the same air,
    and every text that names the altitude says above sea level."""
    sounded, notes = [], set()
    for altitude in (0.0, 3580.0):
        meta = station / f"meta_{altitude:g}.toml"
        meta.write_text(example().replace("ALTITUDE_INSTRUMENT = 650.0",
                                          f"ALTITUDE_INSTRUMENT = {altitude}"))
        out, product = tmp_path / f"at_{altitude:g}.h5", tmp_path / f"at_{altitude:g}.nc"
        assert no2avk.main(["geoms", str(station), "--columns", str(station / "columns.txt"),
                            *ANY_SUN, "--metadata", str(meta), "-o", str(out)]) == 0
        assert no2avk.main(["harp", str(station), "--columns", str(station / "columns.txt"),
                            *ANY_SUN, "--metadata", str(meta), "--air-mass", "-o",
                            str(product)]) == 0
        with h5py.File(out) as f:
            assert f["ALTITUDE.INSTRUMENT"][0] == altitude
            sounded.append((f["LATITUDE"][...], f["LONGITUDE"][...]))
            notes |= {f[name].attrs["VAR_NOTES"].decode() for name in ("LATITUDE", "LONGITUDE")}
        with netCDF4.Dataset(product) as nc:
            notes |= {nc[name].description for name in ("latitude", "longitude")}
            sounded.append((nc["latitude"][...], nc["longitude"][...]))
    # The same air to 1e-5 degree (1 m): what differs is the Sun's place
    # seen from 3580 m higher, not the scattering point.
    for low, high in ((0, 2), (1, 3)):
        for part in (0, 1):
            np.testing.assert_allclose(sounded[low][part], sounded[high][part], rtol=0,
                                       atol=1e-5)
    # Counted above the instrument, the scattering point 3580 m higher would
    # have moved the sounded air by kilometres.
    higher = tmp_path / "higher.h5"
    assert geoms(station, "-o", higher, "--scattering-altitude", 13.58) == 0
    with h5py.File(higher) as f:
        lit = (sounded[0][0] != -900000.0) & (f["LATITUDE"][...] != -900000.0)
        assert lit.any()
        assert np.abs(f["LONGITUDE"][...][lit] - sounded[0][1][lit]).max() > 0.01
    assert all("10 km above sea level" in text for text in notes), notes
    help_text = subprocess.run([sys.executable, SCRIPT, "geoms", "--help"],
                               capture_output=True, text=True).stdout
    assert "altitude above sea level of the single scattering" in " ".join(help_text.split())


@pytest.mark.parametrize("hdf4", [False, True], ids=["hdf5", "hdf4"])
def test_aerosol_and_wind_of_the_columns_read_back(station, tmp_path, hdf4):
    # The station's aerosol optical depth and surface wind, one value missing.
    lines = columns_text(YEARS, DAYS).splitlines(keepends=True)
    rows = [f"{0.01 * i:.2f} {1.5 * i:.1f} {45 * i}" if i != 3 else ", ," for i in range(8)]
    text = lines[0] + lines[1].rstrip("\n") + " aod wind_speed wind_direction\n" + "".join(
        line.rstrip("\n") + " " + extra + "\n" for line, extra in zip(lines[2:], rows))
    (station / "columns.txt").write_text(text.replace(", ,", '"" "" ""'))
    out = tmp_path / ("station.hdf" if hdf4 else "station.h5")
    assert geoms(station, "-o", out, *(["--hdf4"] if hdf4 else [])) == 0
    got = harp_read(out, tmp_path)
    for name, values in (("stratospheric_aerosol_optical_depth", [0.01 * i for i in range(8)]),
                         ("surface_wind_speed", [1.5 * i for i in range(8)]),
                         ("surface_wind_direction", [45.0 * i for i in range(8)])):
        want = np.array(values)
        want[3] = np.nan
        np.testing.assert_allclose(got[name], want, rtol=1e-15, err_msg=name)
    report = harp("harpcheck", out)
    assert "[FAIL]" not in report and "[OK]" in report
