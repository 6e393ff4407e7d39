"""A columns row whose numbers are missing ("nan", empty, -900000) in the
exports: the GEOMS fill value in the archive's file and NaN in the HARP
product, never a number, and the row keeps its kernel and a priori."""

import h5py
import netCDF4
import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import ANY_SUN, make_values
from no2avk.metadata import example

YEARS = [2013, 2013, 2013]
DAYS = [15.27083, 15.72917, 16.27431]
FILL = -900000.0


@pytest.fixture
def station(tmp_path):
    kernels, profiles = make_values(3, 0)
    rw.write_pair(tmp_path, YEARS, DAYS, kernels, profiles, latitude=43.94, longitude=5.71,
                  unit=0)
    (tmp_path / "columns.txt").write_text(
        "year,day,column,random,systematic,amf,view_azimuth\n"
        "2013,15.27083,3.1e15,1e14,2e14,12,235\n"
        "2013,15.72917,-900000,nan,,-900000,\n"          # the column missing, and the rest
        "2013,16.27431,3.3e15,1e14,2e14,nan,90\n")
    (tmp_path / "meta.toml").write_text(example())
    return tmp_path


def test_missing_numbers_are_the_fill_value_in_geoms(station, tmp_path):
    out = tmp_path / "station.h5"
    assert no2avk.main(["geoms", str(station), "--columns", str(station / "columns.txt"),
                        *ANY_SUN, "--metadata", str(station / "meta.toml"), "-o", str(out)]) == 0
    with h5py.File(out) as f:
        gas = "NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH"
        assert f[gas][...].tolist() == [3.1, FILL, 3.3]
        assert f[gas + "_UNCERTAINTY.RANDOM.STANDARD"][...].tolist() == [0.1, FILL, 0.1]
        assert f[gas + "_UNCERTAINTY.SYSTEMATIC.STANDARD"][...].tolist() == [0.2, FILL, 0.2]
        assert f[gas + "_AMF"][...].tolist() == [12.0, FILL, FILL]
        assert f["ANGLE.VIEW_AZIMUTH"][...].tolist() == [235.0, FILL, 90.0]
        kernel = f[gas + "_AVK"][...]
        assert kernel.shape[0] == 3 and (kernel[1] != FILL).all()      # the row kept


def test_missing_numbers_are_nan_in_harp(station, tmp_path):
    out = tmp_path / "product.nc"
    assert no2avk.main(["harp", str(station), "--columns", str(station / "columns.txt"),
                        *ANY_SUN, "-o", str(out)]) == 0
    with netCDF4.Dataset(out) as nc:
        nc.set_auto_mask(False)
        column = nc["stratospheric_NO2_column_number_density"][...]
        random = nc["stratospheric_NO2_column_number_density_uncertainty_random"][...]
        systematic = nc["stratospheric_NO2_column_number_density_uncertainty_systematic"][...]
        kernel = nc["NO2_column_number_density_avk"][...]
    np.testing.assert_array_equal(column, [3.1e15, np.nan, 3.3e15])
    np.testing.assert_array_equal(random, [1e14, np.nan, 1e14])
    np.testing.assert_array_equal(systematic, [2e14, np.nan, 2e14])
    assert kernel.shape[0] == 3 and np.isfinite(kernel[1]).all()        # the row kept
