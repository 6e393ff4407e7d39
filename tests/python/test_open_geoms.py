"""A GEOMS file read back: open_geoms and the package's xarray engine give
the values HARP's own ingestion of the same file gives, HDF5 and HDF4."""

import doctest
import os
import subprocess
import sys

import h5py
import netCDF4
import numpy as np
import pytest
import xarray as xr

import no2avk
from conftest import PACKAGE_PARENT, ROOT, harp
from no2avk import backend, geoms_dataset
from test_geoms import CLOUDS, DAYS, YEARS, columns_text
from test_geoms import geoms as run_geoms
from test_geoms import station  # noqa: F401 - the fixture

GAS = "NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH"
# HARP's name of each variable -> the GEOMS file's.
SAME_VALUES = [
    ("datetime", "DATETIME"),
    ("datetime_start", "DATETIME.START"),
    ("sensor_latitude", "LATITUDE.INSTRUMENT"),
    ("stratospheric_NO2_column_number_density", GAS),
    ("stratospheric_NO2_column_number_density_avk", GAS + "_AVK"),
    ("stratospheric_NO2_column_number_density_amf", GAS + "_AMF"),
    ("NO2_volume_mixing_ratio_apriori", "NO2.MIXING.RATIO.VOLUME_SCATTER.SOLAR.ZENITH_APRIORI"),
    ("pressure", "PRESSURE_INDEPENDENT"),          # deflated chunks in HDF5
    ("latitude", "LATITUDE"),                      # fill in the Earth's shadow
    ("viewing_azimuth_angle", "ANGLE.VIEW_AZIMUTH"),
    ("solar_zenith_angle", "ANGLE.SOLAR_ZENITH.ASTRONOMICAL"),
]
FORMATS = [pytest.param(False, ".h5", id="hdf5"), pytest.param(True, ".hdf", id="hdf4")]


def write(station, tmp_path, hdf4, suffix, optional=True):
    if not optional:
        (station / "columns.txt").write_text(columns_text(YEARS, DAYS, optional=False))
    out = tmp_path / ("station" + suffix)
    assert run_geoms(station, "-o", out, *(["--hdf4"] if hdf4 else [])) == 0
    return out


def harpdump(path, names):
    """HARP's values of ``names`` in its ingestion of the file: one list per
    printed row (a variable on time alone is one row)."""
    out = harp("harpdump", "-d", "--no-history", "-a", f"keep({','.join(names)})", path)
    values = {}
    for block in out.split("\ndata:\n", 1)[1].strip().split("\n\n"):
        name, _, text = block.partition(" = ")
        values[name.strip()] = [[float(x) for x in line.split(",") if x.strip()]
                                for line in text.strip().splitlines()]
    return values


def expected_times():
    """The fixture's years and days (five decimals: units of 0.864 s) as UTC times."""
    units = np.rint(np.array(DAYS) * 100_000).astype(np.int64) - 100_000
    return np.array([np.datetime64(f"{y}-01-01", "us") + u * np.timedelta64(864_000, "us")
                     for y, u in zip(YEARS, units)]).astype("datetime64[ns]")


@pytest.mark.parametrize("optional", [True, False], ids=["all columns", "required columns"])
@pytest.mark.parametrize("hdf4, suffix", FORMATS)
def test_the_values_are_harps_and_fill_values_are_nan(station, tmp_path, hdf4, suffix,
                                                      optional):
    path = write(station, tmp_path, hdf4, suffix, optional)
    ds = no2avk.open_geoms(path)
    by_harp = harpdump(path, [h for h, _ in SAME_VALUES])
    for harp_name, name in SAME_VALUES:
        got = ds[name].values
        want = np.array(by_harp[harp_name]).reshape(got.shape)
        # harpdump prints 16 significant digits.
        np.testing.assert_allclose(got, want, rtol=1e-15, atol=0, equal_nan=True,
                                   err_msg=name)
        assert (np.isnan(got) == np.isnan(want)).all(), name
    dark = np.isnan(ds["LATITUDE"].values).all(axis=1)
    assert 0 < dark.sum() < 8
    assert np.isnan(ds["ANGLE.VIEW_AZIMUTH"].values).all() == (not optional)
    assert ds["CLOUD.CONDITIONS"].values.tolist() == (CLOUDS if optional else [""] * 8)
    # Nothing of the fill value is left, and nothing but it became NaN.
    for name, var in ds.variables.items():
        if var.dtype.kind == "f":
            assert not (var.values == -900000.0).any(), name
    if not hdf4:
        with h5py.File(path) as f:
            for name in ds.data_vars:
                raw = f[name][()]
                if raw.dtype.kind == "f":
                    np.testing.assert_array_equal(
                        np.where(raw == -900000.0, np.nan, raw).reshape(ds[name].shape),
                        ds[name].values, err_msg=name)


@pytest.mark.parametrize("hdf4, suffix", FORMATS)
def test_names_dimensions_attributes_and_time(station, tmp_path, hdf4, suffix):
    path = write(station, tmp_path, hdf4, suffix)
    ds = no2avk.open_geoms(path)
    listed = ds.attrs["DATA_VARIABLES"].split(";")
    assert list(ds.variables) == listed + ["time"]
    assert ds.sizes == {"DATETIME": 8, "ALTITUDE": 60, "INDEPENDENT": 2}
    assert set(ds.indexes) == {"DATETIME", "ALTITUDE", "time"}
    for name, dims in ((GAS, ("DATETIME",)), (GAS + "_AVK", ("DATETIME", "ALTITUDE")),
                       ("ALTITUDE.BOUNDARIES", ("ALTITUDE", "INDEPENDENT")),
                       ("LATITUDE.INSTRUMENT", ()), ("CLOUD.CONDITIONS", ("DATETIME",)),
                       ("time", ("DATETIME",))):
        assert ds[name].dims == dims, name
    assert ds["LONGITUDE.INSTRUMENT"].item() == 5.71
    column = ds[GAS].attrs
    assert (column["units"], column["long_name"]) == ("Pmolec cm-2",
                                                      "stratospheric NO2 vertical column "
                                                      "retrieved by the station")
    assert (column["VAR_UNITS"], column["VAR_FILL_VALUE"]) == ("Pmolec cm-2", -900000.0)
    assert column["VAR_VALID_MIN"] == 3.0 and column["VAR_NOTES"] == ""
    assert "units" not in ds["CLOUD.CONDITIONS"].attrs
    assert ds.attrs["DATA_TEMPLATE"] == "GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007"
    assert ds.attrs["FILE_NAME"] == path.name and ds.attrs["DATA_CAVEATS"] == ""
    # The time: as a coordinate, and as DATETIME decoded by xarray's own rules.
    np.testing.assert_array_equal(ds["time"].values, expected_times())
    assert ds["DATETIME"].attrs["units"] == "days since 2000-01-01 00:00:00"
    decoded = xr.decode_cf(ds)["DATETIME"].values
    assert np.abs(decoded - expected_times()).max() < np.timedelta64(1, "us")
    picked = ds.sel(time=slice("2013-04", "2013-06"))
    assert picked["DATETIME"].values.tolist() == [4848.75, 4849.25, 4928.5]


def test_hdf4_and_hdf5_read_as_the_same_dataset(station, tmp_path):
    five = no2avk.open_geoms(write(station, tmp_path, False, ".h5"))
    four = no2avk.open_geoms(write(station, tmp_path, True, ".hdf"))
    for ds in (five, four):
        for key in ("FILE_NAME", "FILE_GENERATION_DATE"):
            ds.attrs.pop(key)
    xr.testing.assert_identical(five, four)


def test_yearly_files_combine_into_the_single_file(station, tmp_path):
    single = no2avk.open_geoms(write(station, tmp_path, False, ".h5"))
    out = tmp_path / "years"
    out.mkdir()
    assert run_geoms(station, "--per", "year", cwd=out) == 0
    paths = sorted(out.iterdir())
    assert len(paths) == 3
    with xr.open_mfdataset(paths, engine=no2avk.Backend, combine="by_coords",
                           data_vars="minimal", combine_attrs="drop_conflicts") as ds:
        for name in (GAS, GAS + "_AVK", "LATITUDE", "CLOUD.CONDITIONS", "time"):
            xr.testing.assert_equal(ds[name], single[name])


def test_the_engine_opens_geoms_files_and_still_result_folders(station, tmp_path):
    for hdf4, suffix in ((False, ".h5"), (True, ".hdf")):
        path = write(station, tmp_path, hdf4, suffix)
        with xr.open_dataset(path, engine=no2avk.Backend) as ds:
            xr.testing.assert_identical(ds, no2avk.open_geoms(path))
        with xr.open_dataset(path, engine=no2avk.Backend,
                             drop_variables=["LATITUDE", "LONGITUDE"]) as ds:
            assert "LATITUDE" not in ds and GAS + "_AVK" in ds
    with xr.open_dataset(station, engine=no2avk.Backend) as ds:
        want = no2avk.read_directory(station)
        for d in (ds, want):
            d.attrs.pop("history")
        xr.testing.assert_identical(ds, want)


def test_the_engine_claims_geoms_files_by_suffix_and_template(station, tmp_path):
    five = write(station, tmp_path, False, ".h5")
    four = write(station, tmp_path, True, ".hdf")
    renamed = tmp_path / "station.nc"
    renamed.write_bytes(five.read_bytes())
    plain = tmp_path / "plain.h5"
    with h5py.File(plain, "w") as f:
        f.attrs["DATA_TEMPLATE"] = np.bytes_("SOMETHING-ELSE")
        f["x"] = [1.0]
    netcdf = tmp_path / "netcdf.h5"
    with netCDF4.Dataset(netcdf, "w") as nc:
        nc.title = "a NetCDF-4 file, HDF5 inside"
    text = tmp_path / "text.hdf"
    text.write_text("GEOMS-TE-\n")
    cases = [(five, True), (four, True), (str(five), True), (station, True),
             (renamed, False), (plain, False), (text, False), (tmp_path / "none.h5", False),
             (netcdf, False)]
    engine = backend.Backend()
    assert [engine.guess_can_open(path) for path, _ in cases] == [want for _, want in cases]
    assert engine.guess_can_open(object()) is False


def test_a_file_that_is_not_hdf_is_named(tmp_path):
    text = tmp_path / "text.h5"
    text.write_text("not HDF\n")
    with pytest.raises(ValueError, match=r"text\.h5: not an HDF5 or HDF4 file"):
        no2avk.open_geoms(text)
    with pytest.raises(FileNotFoundError):
        no2avk.open_geoms(tmp_path / "none.h5")


def test_other_templates_dimensions_and_integer_fill():
    ds = geoms_dataset.geoms_to_dataset({}, [
        ("BOUNDS", np.zeros((3, 2)), {"VAR_DEPEND": "ALTITUDE;INDEPENDENT"}),
        ("WEIGHTS", np.zeros((3, 4)), {"VAR_DEPEND": "ALTITUDE;INDEPENDENT"}),
        ("COVARIANCE", np.zeros((5, 3, 3)), {"VAR_DEPEND": "DATETIME;ALTITUDE;ALTITUDE"}),
        ("FLAG", np.array([1, -1, 2, 3, 4], dtype=np.int32),
         {"VAR_DEPEND": "DATETIME", "VAR_FILL_VALUE": -1}),
        ("COUNT", np.array([1, 2, 3, 4, 5], dtype=np.int32),
         {"VAR_DEPEND": "DATETIME", "VAR_FILL_VALUE": -1}),
    ])
    assert {name: ds[name].dims for name in ds.variables} == {
        "BOUNDS": ("ALTITUDE", "INDEPENDENT"), "WEIGHTS": ("ALTITUDE", "INDEPENDENT_4"),
        "COVARIANCE": ("DATETIME", "ALTITUDE", "ALTITUDE_2"),
        "FLAG": ("DATETIME",), "COUNT": ("DATETIME",)}
    flag = ds["FLAG"].values
    assert flag[[0, 2, 3, 4]].tolist() == [1.0, 2.0, 3.0, 4.0] and np.isnan(flag[1])
    assert ds["COUNT"].dtype == np.int32          # integers without a fill value stay so
    with pytest.raises(ValueError, match="VAR_DEPEND 'DATETIME' names 1 dimension"):
        geoms_dataset.geoms_to_dataset({}, [("X", np.zeros((2, 2)), {"VAR_DEPEND": "DATETIME"})])


def run_python(code, env_path, cwd):
    """``code`` in a fresh interpreter whose only addition to the path is
    ``env_path`` (no installed package of ours)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "NO2AVK"))}
    env.update(PYTHONPATH=env_path, PYTHONDONTWRITEBYTECODE="1", MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env=env, cwd=cwd)


def test_backend_class_works_from_the_source_tree_and_the_entry_point_by_name(station,
                                                                             tmp_path):
    path = write(station, tmp_path, False, ".h5")
    code = f"""
import importlib.metadata
import xarray as xr
import no2avk
names = [e.name for e in importlib.metadata.entry_points(group="xarray.backends")]
print("registered" if "no2avk" in names else "not registered")
for target in ({str(station)!r}, {str(path)!r}):
    with xr.open_dataset(target, engine=ENGINE) as ds:
        print(sorted(ds.sizes.items()))
"""
    source = run_python(code.replace("ENGINE", "no2avk.Backend"), PACKAGE_PARENT, tmp_path)
    assert source.returncode == 0, source.stderr
    assert source.stdout.splitlines() == [
        "not registered", "[('altitude', 60), ('bnds', 2), ('time', 8)]",
        "[('ALTITUDE', 60), ('DATETIME', 8), ('INDEPENDENT', 2)]"]
    # The package's own entry point file, as installing puts it beside the package.
    info = tmp_path / "site" / "no2avk-0.dist-info"
    info.mkdir(parents=True)
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: no2avk\nVersion: 0\n")
    (info / "entry_points.txt").write_bytes(
        open(os.path.join(ROOT, "python", "dist-info", "entry_points.txt"), "rb").read())
    named = run_python(code.replace("ENGINE", '"no2avk"'),
                       os.pathsep.join([str(tmp_path / "site"), PACKAGE_PARENT]), tmp_path)
    assert named.returncode == 0, named.stderr
    assert named.stdout.splitlines() == ["registered"] + source.stdout.splitlines()[1:]


def test_xarrays_default_engine_dies_on_the_file_as_the_docstring_says(station, tmp_path):
    # If Debian's netCDF library reads the file one day, geoms_dataset's
    # docstring and the README must change: this is their reason.
    path = write(station, tmp_path, False, ".h5")
    done = run_python(f"import xarray as xr; xr.open_dataset({str(path)!r}).load()",
                      PACKAGE_PARENT, tmp_path)
    assert done.returncode != 0, done.stdout
    # The library reads the string dataset alone; without it the file opens.
    done = run_python(f"import xarray as xr; print(len(xr.open_dataset({str(path)!r}, "
                      "drop_variables=['CLOUD.CONDITIONS']).load().data_vars))",
                      PACKAGE_PARENT, tmp_path)
    assert (done.returncode, done.stdout) == (0, "27\n"), done.stderr


def test_the_h5netcdf_spelling_reads_the_numbers(station, tmp_path):
    path = write(station, tmp_path, False, ".h5")
    with xr.open_dataset(path, engine="h5netcdf", phony_dims="sort") as ds:
        ours = no2avk.open_geoms(path)
        np.testing.assert_array_equal(ds[GAS + "_AVK"].values, ours[GAS + "_AVK"].values)
        raw = ds["LATITUDE"].values
        np.testing.assert_array_equal(np.where(raw == -900000.0, np.nan, raw),
                                      ours["LATITUDE"].values)


@pytest.mark.parametrize("module", [geoms_dataset, backend], ids=["geoms_dataset", "backend"])
def test_docstring_examples_run(module):
    result = doctest.testmod(module)
    assert result.failed == 0 and result.attempted > 0
