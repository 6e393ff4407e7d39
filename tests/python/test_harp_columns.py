"""The HARP product with the station's columns, and HARP's smoothing with
the a priori whatever the unit of the run, judged by HARP's own tools."""

import re

import netCDF4
import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import ANY_SUN, harp, make_values, write_model_product
from no2avk import atmosphere
from no2avk.metadata import example
from no2avk.times import mjd2k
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
                        *ANY_SUN, "-o", str(out)]) == 0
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
    # The product's time range, as the GEOMS file's: first start to last stop.
    with netCDF4.Dataset(out) as nc:
        assert (nc.datetime_start, nc.datetime_stop) == (got["datetime_start"].min(),
                                                         got["datetime_stop"].max())
    zen, az = solar_angles(when, -45.04, 169.68, 0.0)
    assert got["solar_zenith_angle"].tolist() == zen.tolist()
    assert got["solar_azimuth_angle"].tolist() == az.tolist()
    assert got["index"].tolist() == [0, 1, 2, 3, 4]


def test_only_matched_keeps_the_pairs_and_their_place_in_the_files(station, tmp_path, capsys):
    write_columns(station / "columns.txt", [0, 2, 3], start_stop=False)
    out = tmp_path / "station.nc"
    args = ["harp", str(station), "--columns", str(station / "columns.txt"), *ANY_SUN, "-o",
            str(out)]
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


CLOUDS = ["thin clouds", "", "clear-sky", "broken clouds", "thick clouds"]
# What HARP reads from the GEOMS file and the product alike, in the unit to
# compare them in ("" keeps the product's own).
AS_IN_GEOMS = {
    "sensor_name": "", "location_name": "", "sensor_altitude": "m",
    "sensor_latitude": "degree_north", "sensor_longitude": "degree_east",
    "cloud_type": "", "stratospheric_NO2_column_number_density_amf": "",
    "stratospheric_NO2_column_number_density_apriori": "molec/cm2",
    "stratospheric_NO2_column_number_density": "molec/cm2",
    "solar_zenith_angle": "degree", "solar_azimuth_angle": "degree",
    "viewing_zenith_angle": "degree", "viewing_azimuth_angle": "degree",
    "datetime": "days since 2000-01-01", "datetime_start": "days since 2000-01-01",
    "stratospheric_aerosol_optical_depth": "", "surface_wind_speed": "m/s",
    "surface_wind_direction": "degree",
}


def write_full_columns(path, years, days):
    lines = ['year day column random systematic amf start stop cloud view_azimuth '
             'aod wind_speed wind_direction']
    for i, (y, d) in enumerate(zip(years, days)):
        # The second row's aerosol and wind are missing.
        extra = "nan , ," if i == 1 else f"{0.01 * i:.2f} {2.5 * i:.1f} {40 * i}"
        lines.append(f'{y} {d:.5f} {COLUMNS[i]:.4e} 1e14 2e14 {11 + i / 8} {d - 0.004:.5f} '
                     f'{d + 0.004:.5f} "{CLOUDS[i]}" {190 + i} {extra}')
    path.write_text("\n".join(lines) + "\n")


def keep_in_units(names):
    derive = "; ".join(f"derive({n} [{u}])" for n, u in names.items() if u)
    return f"keep({','.join(names)}); {derive}"


@pytest.mark.parametrize("unit", [0, 1])
def test_with_the_metadata_harp_reads_from_the_product_what_it_reads_from_the_geoms_file(
        tmp_path, unit):
    years, days = YEARS[:3] + [2013, 2014], DAYS[:3] + [100.75, 1.0]     # in time order
    kernels, profiles = make_values(5, unit)
    rw.write_pair(tmp_path, years, days, kernels, profiles, latitude=-45.04, longitude=169.68,
                  unit=unit)
    write_full_columns(tmp_path / "columns.txt", years, days)
    (tmp_path / "meta.toml").write_text(example())
    inputs = [str(tmp_path), "--columns", str(tmp_path / "columns.txt"), *ANY_SUN,
              "--metadata", str(tmp_path / "meta.toml")]
    assert no2avk.main(["geoms", *inputs, "-o", str(tmp_path / "station.h5")]) == 0
    assert no2avk.main(["harp", *inputs, "-o", str(tmp_path / "station.nc")]) == 0
    report = harp("harpcheck", tmp_path / "station.nc")
    assert re.search(r"import: .*time=5, vertical=60.*\[OK\]", report), report
    listing = {path: _types(harp("harpdump", "-l", tmp_path / path))
               for path in ("station.h5", "station.nc")}
    assert {n: listing["station.nc"][n] for n in AS_IN_GEOMS} == {
        n: listing["station.h5"][n] for n in AS_IN_GEOMS}
    assert listing["station.nc"]["cloud_type"] == ("int8", "time = 5")
    assert listing["station.nc"]["sensor_name"] == ("string", "")
    ops = keep_in_units(AS_IN_GEOMS)
    ours = read_back(tmp_path / "station.nc", tmp_path, ops)
    geoms = read_back(tmp_path / "station.h5", tmp_path, ops)
    for name in AS_IN_GEOMS:
        if ours[name].dtype.kind == "S":
            assert ours[name].tobytes().rstrip(b"\0") == geoms[name].tobytes().rstrip(b"\0")
        else:
            np.testing.assert_allclose(ours[name], geoms[name], rtol=1e-14, atol=1e-9,
                                       err_msg=name)
    assert ours["cloud_type"].tolist() == [1, -1, 0, 3, 2]
    assert ours["sensor_name"].tobytes() == b"UVVIS.DOAS.ZENITH.NO2_IASB001"
    assert float(ours["sensor_altitude"]) == 650.0
    # The a-priori column is the printed profile summed over the 1 km layers.
    in_cm3 = read_back(tmp_path / "station.nc", tmp_path)["NO2_number_density_apriori"]
    np.testing.assert_allclose(ours["stratospheric_NO2_column_number_density_apriori"],
                               in_cm3.sum(axis=1) * LAYER_CM, rtol=1e-12)


def _types(text):
    """harpdump -l as {name: (type, dimensions)}."""
    found = {}
    for line in text.splitlines():
        m = re.fullmatch(r"\s+(\w+) (\w+)(?: \{([^}]*)\})?(?: \[[^\]]*\])?", line)
        if m:
            found[m[2]] = (m[1], m[3] or "")
    return found


def test_without_a_cloud_or_amf_column_they_are_missing(station, tmp_path):
    out = tmp_path / "station.nc"
    assert no2avk.main(["harp", str(station), "--columns", str(station / "columns.txt"),
                        *ANY_SUN, "-o", str(out)]) == 0
    dump = harp("harpdump", "-d", out)
    assert re.search(r"^cloud_type = -1, -1, -1, -1, -1$", dump, re.M), dump
    got = read_back(out, tmp_path)
    assert np.isnan(got["stratospheric_NO2_column_number_density_amf"]).all()
    assert "sensor_name" not in got                 # no metadata, no station's name


def test_merged_stations_keep_each_measurements_station(tmp_path):
    places = {"ohp": (43.94, 5.71, "HAUTE.PROVENCE", "IASB001"),
              "lauder": (-45.04, 169.68, "LAUDER", "NIWA002")}
    products = []
    for k, (name, (lat, lon, site, source)) in enumerate(places.items()):
        run = tmp_path / name
        run.mkdir()
        kernels, profiles = make_values(2, 1, seed=k)
        rw.write_pair(run, [2013, 2013], [15.27083 + k, 15.72917 + k], kernels, profiles,
                      latitude=lat, longitude=lon)
        (run / "meta.toml").write_text(example().replace("IASB001", source)
                                       .replace("HAUTE.PROVENCE", site))
        products.append(run / "station.nc")
        assert no2avk.main(["harp", str(run), "--metadata", str(run / "meta.toml"),
                            "-o", str(products[-1])]) == 0
    merged = tmp_path / "merged.nc"
    harp("harpmerge", *products, merged)
    assert re.search(r"import: .*time=4.*\[OK\]", harp("harpcheck", merged))
    dump = harp("harpdump", "-d", merged)
    assert _dumped(dump, "sensor_latitude") == "43.94, 43.94, -45.04, -45.04"
    assert _dumped(dump, "sensor_longitude") == "5.71, 5.71, 169.68, 169.68"
    assert _dumped(dump, "latitude") == "43.94, 43.94, -45.04, -45.04"
    assert _dumped(dump, "location_name") == (
        '"HAUTE.PROVENCE", "HAUTE.PROVENCE", "LAUDER", "LAUDER"')
    assert _dumped(dump, "sensor_name") == ", ".join(
        2 * ['"UVVIS.DOAS.ZENITH.NO2_IASB001"'] + 2 * ['"UVVIS.DOAS.ZENITH.NO2_NIWA002"'])


def _dumped(text, name):
    m = re.search(rf"^{name} = (.*)$", text, re.M)
    assert m, text
    return m[1]
