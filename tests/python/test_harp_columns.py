"""The HARP product with the station's columns, and HARP's smoothing with
the a priori whatever the unit of the run, judged by HARP's own tools."""

import netCDF4
import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import harp, make_values, write_model_product
from no2avk import atmosphere
from no2avk.pairing import mjd2k
from no2avk.solar import solar_angles

YEARS = [2013, 2013, 2013, 2014, 2013]
DAYS = [15.27083, 15.72917, 16.27431, 1.0, 100.75]     # the last two out of order
COLUMNS = [3.1e15, 3.2e15, 3.3e15, 2.9e15, 4.4e15]
LAYER_CM = 1.0e5


def write_columns(path, rows, start_stop=True):
    lines = ["year day column random systematic" + (" start stop" if start_stop else "")]
    for i in sorted(rows, key=lambda i: (YEARS[i], DAYS[i])):
        line = f"{YEARS[i]} {DAYS[i]:.5f} {COLUMNS[i]:.4e} {COLUMNS[i] * 0.03:.3e} " \
               f"{COLUMNS[i] * 0.08:.3e}"
        if start_stop:
            line += f" {DAYS[i] - 0.01:.5f} {DAYS[i] + 0.01:.5f}"
        lines.append(line)
    path.write_text("\n".join(lines) + "\n")


def read_back(src, tmp_path, operations=None):
    out = tmp_path / "read_back.nc"
    harp("harpconvert", "-f", "netcdf", *(["-a", operations] if operations else []), src, out)
    with netCDF4.Dataset(out) as nc:
        nc.set_auto_mask(False)
        return {name: nc[name][...] for name in nc.variables}


@pytest.fixture
def station(tmp_path):
    kernels, profiles = make_values(5, 1)
    rw.write_pair(tmp_path, YEARS, DAYS, kernels, profiles, latitude=-45.04, longitude=169.68)
    write_columns(tmp_path / "columns.txt", range(5))
    return tmp_path


def test_the_measured_column_derives_in_harp_with_its_geometry(station, tmp_path):
    out = tmp_path / "station.nc"
    assert no2avk.main(["harp", str(station), "--columns", str(station / "columns.txt"),
                        "-o", str(out)]) == 0
    got = read_back(out, tmp_path,
                    "derive(stratospheric_NO2_column_number_density {time} [molec/cm2]); "
                    "derive(stratospheric_NO2_column_number_density_uncertainty_random {time} "
                    "[Pmolec/cm2])")
    # The results' order is kept: each column with its own measurement.
    assert got["stratospheric_NO2_column_number_density"].tolist() == [
        float(f"{c:.4e}") for c in COLUMNS]
    np.testing.assert_allclose(got["stratospheric_NO2_column_number_density_uncertainty_random"],
                               [float(f"{c * 0.03:.3e}") / 1e15 for c in COLUMNS], rtol=1e-15)
    when = mjd2k(YEARS, DAYS)
    assert got["datetime"].tolist() == when.tolist()
    np.testing.assert_allclose(got["datetime_start"], when - 0.01, rtol=0, atol=1e-9)
    np.testing.assert_allclose(got["datetime_stop"], when + 0.01, rtol=0, atol=1e-9)
    zen, az = solar_angles(when, -45.04, 169.68, 0.0)
    assert got["solar_zenith_angle"].tolist() == zen.tolist()
    assert got["solar_azimuth_angle"].tolist() == az.tolist()
    assert got["index"].tolist() == [0, 1, 2, 3, 4]


def test_only_matched_keeps_the_pairs_and_their_place_in_the_files(station, tmp_path, capsys):
    write_columns(station / "columns.txt", [0, 2, 3], start_stop=False)
    out = tmp_path / "station.nc"
    args = ["harp", str(station), "--columns", str(station / "columns.txt"), "-o", str(out)]
    assert no2avk.main(args) == 2
    assert not out.exists()
    assert "2 results row(s)" in capsys.readouterr().err
    assert no2avk.main(args + ["--only-matched"]) == 0
    assert capsys.readouterr().err.splitlines() == [
        "no2avk.py: warning: --only-matched left out 2 row(s) without a partner"]
    got = read_back(out, tmp_path)
    assert got["index"].tolist() == [0, 2, 3]
    assert got["stratospheric_NO2_column_number_density"].tolist() == [
        float(f"{COLUMNS[i]:.4e}") for i in (0, 2, 3)]
    assert "datetime_start" not in got


def test_pressure_and_temperature_give_harp_the_tools_air_density(station, tmp_path):
    out = tmp_path / "station.nc"
    assert no2avk.main(["harp", str(station), "-o", str(out)]) == 0
    got = read_back(out, tmp_path, "derive(number_density {vertical} [molec/cm3])")
    np.testing.assert_allclose(got["number_density"], atmosphere.air_density(), rtol=1e-6)


def smoothed_column(product_dir, product, tmp_path, model):
    datetime = read_back(product, tmp_path)["datetime"]
    model_path = tmp_path / "model.nc"
    write_model_product(model_path, datetime, model)
    csv = tmp_path / "collocation.csv"
    harp("harpcollocate", "-d", "datetime 1 [s]", model_path, product, csv)
    got = read_back(model_path, tmp_path,
                    f'collocate_left("{csv}"); derive_smoothed_column(NO2_column_number_density '
                    f'{{time}} [molec/cm2], altitude [km], "{csv}", b, "{product_dir}")')
    return got["NO2_column_number_density"]


def test_smoothing_uses_the_a_priori_in_both_units(tmp_path):
    years, days = [2013] * 6, [15.27083, 15.72917, 16.27431, 100.75, 101.25, 180.5]
    kernels, density = make_values(6, 1)
    mixing = density / atmosphere.air_density()
    model = np.tile(2.0e9 * np.exp(-(((np.arange(60) + 0.5) - 24) / 7) ** 2), (6, 1))
    columns = {}
    for unit, profiles in ((1, density), (0, mixing)):
        run = tmp_path / f"run{unit}"
        products = run / "products"
        products.mkdir(parents=True)
        rw.write_pair(run, years, days, kernels, profiles, unit=unit)
        product = products / "station.nc"
        assert no2avk.main(["harp", str(run), "-o", str(product)]) == 0
        columns[unit] = smoothed_column(products, product, tmp_path, model)
    # The same a priori, printed to four digits in either unit.
    np.testing.assert_allclose(columns[0], columns[1], rtol=1e-3)
    # The kernel alone (what HARP did with a mixing ratio a priori) is far off.
    k = np.array([[rw.parse_field(rw.exponent_field(v)) for v in row] for row in kernels])
    kernel_only = (k * model * LAYER_CM).sum(axis=1)
    assert (np.abs(columns[0] / kernel_only - 1) > 0.01).all()
