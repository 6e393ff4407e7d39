import shutil
import subprocess
import warnings

import netCDF4
import numpy as np
import pytest
import xarray as xr

import no2avk
import result_writer as rw
from conftest import make_values


@pytest.mark.parametrize("unit, n, starred", [
    (1, 8, False),
    (0, 8, True),      # NaN from asterisk fields survives the file
    (1, 0, False),     # headers only
])
def test_netcdf_written_and_read_back_equals_dataset(tmp_path, series, unit, n, starred):
    years, days = (list(v[:n]) for v in series)
    kernels, profiles = make_values(n, unit)
    if starred:
        kernels[2, 10] = np.inf          # the writer prints it as asterisks
    rw.write_pair(tmp_path, years, days, kernels, profiles, longitude=-105.3, unit=unit)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds = no2avk.read_directory(str(tmp_path))
    ours = [w for w in caught if issubclass(w.category, no2avk.ResultFileWarning)]
    assert len(ours) == (1 if starred else 0)
    out = tmp_path / "results.nc"
    no2avk.write_netcdf(ds, out)

    with xr.open_dataset(out) as back:
        back.load()
    xr.testing.assert_identical(back, ds)
    assert back.time.dtype == ds.time.dtype and back.kernel.dtype == ds.kernel.dtype

    with netCDF4.Dataset(out) as nc:
        assert nc.data_model == "NETCDF4"
        assert nc.getncattr("Conventions") == "CF-1.8"
        for name in ("kernel", "profile", "time"):
            assert nc[name].filters()["zlib"], name
        assert nc["time"].units.startswith("milliseconds since 1970-01-01")
        assert "_FillValue" not in nc["altitude"].ncattrs()
        assert nc["kernel"].dimensions == ("time", "altitude")


def test_ncdump_reads_the_file(result_dir, tmp_path):
    assert shutil.which("ncdump"), "ncdump not found: it comes with the Debian package netcdf-bin"
    out = tmp_path / "results.nc"
    no2avk.write_netcdf(no2avk.read_directory(str(result_dir)), out)
    done = subprocess.run(["ncdump", "-h", str(out)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "kernel(time, altitude)" in done.stdout
    assert 'profile:units = "molec cm-3"' in done.stdout
    for line in ('altitude:bounds = "altitude_bnds"', "altitude_bnds(altitude, bnds)",
                 'altitude:standard_name = "altitude"', 'time:standard_name = "time"',
                 'latitude:standard_name = "latitude"', 'longitude:standard_name = "longitude"',
                 ':featureType = "timeSeries"'):
        assert line in done.stdout, line


def test_failed_write_leaves_earlier_file_and_no_temporary(result_dir, tmp_path):
    out = tmp_path / "results.nc"
    out.write_bytes(b"earlier")
    ds = no2avk.read_directory(str(result_dir))
    ds.attrs["bad"] = {"a dict": "cannot be a NetCDF attribute"}
    with pytest.raises((TypeError, ValueError)):
        no2avk.write_netcdf(ds, out)
    assert out.read_bytes() == b"earlier"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["results.nc", no2avk.KERNEL_FILE, no2avk.PROFILE_FILE, "input_file_no2_avk.dat"])


@pytest.mark.parametrize("unit, profile_standard_name", [
    (0, "mole_fraction_of_nitrogen_dioxide_in_air"),
    (1, None),           # CF has no standard name for a number density in molec cm-3
])
def test_cf_file_carries_standard_names_bounds_and_the_station(tmp_path, series, unit,
                                                               profile_standard_name):
    kernels, profiles = make_values(8, unit)
    rw.write_pair(tmp_path, *series, kernels, profiles, latitude=-78.25, longitude=-105.3,
                  unit=unit)
    out = tmp_path / "results.nc"
    no2avk.write_netcdf(no2avk.read_directory(str(tmp_path)), out)
    with netCDF4.Dataset(out) as nc:
        assert nc.featureType == "timeSeries"
        assert nc["time"].standard_name == "time"
        assert getattr(nc["profile"], "standard_name", None) == profile_standard_name
        alt = nc["altitude"]
        assert (alt.standard_name, alt.bounds, alt.units) == ("altitude", "altitude_bnds", "km")
        bounds = nc["altitude_bnds"]
        assert bounds.dimensions == ("altitude", "bnds")
        np.testing.assert_array_equal(bounds[:, 0], np.arange(60.0))
        np.testing.assert_array_equal(bounds[:, 1], np.arange(60.0) + 1)
        np.testing.assert_array_equal(bounds[:, 0] + 0.5, alt[:])
        for name, value, units in (("latitude", -78.25, "degrees_north"),
                                   ("longitude", -105.3, "degrees_east")):
            var = nc[name]
            assert var.dimensions == ()
            assert (var.standard_name, var.units, float(var[...])) == (name, units, value)
        # The station coordinates belong to every kernel and profile.
        for name in ("kernel", "profile"):
            assert {"latitude", "longitude"} <= set(nc[name].coordinates.split()), name
