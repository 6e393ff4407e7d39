"""The recipes of the README and of docs/harp-and-satellites.md, run as they
stand there, and the page's claims about what does not work, checked on the
same products."""

import os
import shutil
import subprocess

import netCDF4
import numpy as np
import pytest

import doc_pages
import no2avk
import result_writer as rw
from conftest import ANY_SUN, ROOT, TOOLS, harp, make_values
from no2avk.columns import read_columns
from no2avk.metadata import example
from no2avk.times import mjd2k

YEARS = [2013] * 6
# Sunrise and sunset at OHP, the Sun 90 degrees from the zenith, on three days.
DAYS = [15.30139, 15.68056, 16.30069, 16.68125, 100.21319, 100.75694]
STATIONS = {"ohp": (43.94, 5.71), "lauder": (-45.04, 169.68)}
LAYER_CM = 1.0e5


def recipe(name):
    """The shell recipe ``name``, wherever in the README or docs/ it lives
    (the steps of one given in several blocks, joined)."""
    return doc_pages.marked("recipe", name, "sh")


def run_recipe(name, cwd, path_prefix=()):
    for tool in ("harpcollocate", "harpconvert", "harpmerge"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} not found on PATH: the recipes need the Debian package harp")
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([*path_prefix, TOOLS, env.get("PATH", "")])
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", recipe(name)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"recipe {name}:\n{done.stderr}{done.stdout}"
    return done.stdout


def netcdf_values(path):
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_mask(False)
        return {name: nc[name][...] for name in nc.variables}


def write_product(path, dims, variables, datetime):
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "HARP-1.0"
        nc.datetime_start, nc.datetime_stop = float(min(datetime)), float(max(datetime))
        for name, size in dims.items():
            nc.createDimension(name, size)
        for name, var_dims, units, values in variables:
            var = nc.createVariable(name, "f8", var_dims)
            var.units = units
            var[...] = values


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    """The working folder the recipes name."""
    work = tmp_path_factory.mktemp("recipes")
    for name, (lat, lon) in STATIONS.items():
        station = work / name
        station.mkdir()
        kernels, profiles = make_values(6, 1, seed=len(name))
        rw.write_pair(station, YEARS, DAYS, kernels, profiles, latitude=lat, longitude=lon)
        (station / "columns.txt").write_text(
            "year day column random systematic\n"
            + "".join(f"2013 {d:.5f} 3.1e15 1e14 2e14\n" for d in DAYS))
    (work / "kernels").mkdir()
    assert no2avk.main(["harp", str(work / "ohp"), "--columns", str(work / "ohp/columns.txt"),
                        "-o", str(work / "kernels/ohp.nc")]) == 0
    # OHP's twilights, at Lauder in its summer: the Sun higher.
    assert no2avk.main(["harp", str(work / "lauder"), "--columns",
                        str(work / "lauder/columns.txt"), *ANY_SUN, "-o",
                        str(work / "lauder.nc")]) == 0
    (work / "ohp/meta.toml").write_text(example())
    assert no2avk.main(["geoms", str(work / "ohp"), "--columns", str(work / "ohp/columns.txt"),
                        "--metadata", str(work / "ohp/meta.toml"), "-o",
                        str(work / "ohp.h5")]) == 0
    # Sentinel-5P at 13:30 local solar time (12:47 UTC) on the three days of
    # the series: pixels 0-2 30 km from the station, one each day; then where
    # the twilight light came from, 450 km toward the Sun: 3 and 4 in the
    # sunrise area of days 15 and 16 (toward azimuth 120), 5 and 6 in the
    # sunrise and sunset areas of day 100 (azimuths 79 and 281), and 7 60 km
    # to the side of the 50 km wide sunset area of day 100.
    overpass = np.array([4763, 4764, 4848, 4763, 4764, 4848, 4848, 4848]) + 12.783 / 24
    (work / "s5p").mkdir()
    write_product(work / "s5p/s5p_2013.nc", {"time": 8}, [
        ("datetime", ("time",), "days since 2000-01-01", overpass),
        ("latitude", ("time",), "degree_north", [44.2] * 3 + [41.85, 41.83, 44.6, 44.59, 45.13]),
        ("longitude", ("time",), "degree_east", [5.9] * 3 + [10.35, 10.45, 11.34, 0.24, 0.34]),
        ("stratospheric_NO2_column_number_density", ("time",), "molec/cm2", np.full(8, 3.3e15))],
        overpass)
    z = np.arange(60) + 0.5
    when = mjd2k(YEARS, DAYS)
    (work / "model").mkdir()
    write_product(work / "model/model_2013.nc", {"time": 6, "vertical": 60, "independent_2": 2}, [
        ("datetime", ("time",), "days since 2000-01-01", when),
        ("latitude", ("time",), "degree_north", np.full(6, 44.0)),
        ("longitude", ("time",), "degree_east", np.full(6, 5.5)),
        ("altitude", ("vertical",), "km", z),
        ("altitude_bounds", ("vertical", "independent_2"), "km", np.stack([z - 0.5, z + 0.5], 1)),
        ("NO2_number_density", ("time", "vertical"), "molec/cm3",
         np.tile(2.0e9 * np.exp(-((z - 24) / 7) ** 2), (6, 1)))], when)
    return work


@pytest.fixture(scope="module")
def readme_product(workdir):
    """The README's HARP command, run in the working folder: ohp.nc."""
    run_recipe("harp", workdir)
    return workdir / "ohp.nc"


def test_the_readme_harp_command_writes_the_product_of_the_api(workdir, readme_product):
    made = netcdf_values(readme_product)
    # The fixture's product, written in-process with the same arguments.
    export = netcdf_values(workdir / "kernels/ohp.nc")
    assert made.keys() == export.keys()
    assert "stratospheric_NO2_column_number_density" in made      # --columns taken
    for name in made:
        np.testing.assert_array_equal(made[name], export[name], err_msg=name)


def test_the_harp_tools_recipe_checks_lists_and_derives_the_apriori_column(workdir,
                                                                          readme_product):
    out = run_recipe("harp-tools", workdir)
    assert "[OK]" in out and "NO2_column_number_density_avk" in out
    product = netcdf_values(readme_product)
    columns = netcdf_values(workdir / "ohp_columns.nc")["NO2_column_number_density_apriori"]
    np.testing.assert_allclose(columns,
                               (product["NO2_number_density_apriori"] * LAYER_CM).sum(axis=1),
                               rtol=1e-12)


def collocation_pairs(csv):
    rows = csv.read_text().splitlines()[1:]
    return [(int(r.split(",")[2]), int(r.split(",")[4])) for r in rows]


def test_satellite_recipe_pairs_each_overpass_with_both_twilights(workdir, tmp_path):
    run_recipe("satellite", workdir)
    # The pixel over the station, with both twilights of its day; none of
    # those where the light came from, 450 km away.
    assert collocation_pairs(workdir / "satellite.csv") == [
        (0, 0), (1, 0), (2, 1), (3, 1), (4, 2), (5, 2)]
    # The README's point: three hours around the twilight find no overpass.
    harp("harpcollocate", "-d", "datetime 3 [h]", "-d", "point_distance 100 [km]",
         workdir / "kernels/ohp.nc", workdir / "s5p", tmp_path / "narrow.csv")
    assert collocation_pairs(tmp_path / "narrow.csv") == []


@pytest.mark.parametrize("name, csv, pairs", [
    # The pixels inside the sounded areas, each with its twilight.
    ("satellite-area", "satellite_area.csv", [(0, 3), (2, 4), (4, 5), (5, 6)]),
    # Within 100 km of the air mass: also the pixel beside the sunset area.
    ("satellite-air-mass", "satellite_air_mass.csv", [(0, 3), (2, 4), (4, 5), (5, 6), (5, 7)]),
])
def test_satellite_recipes_pair_the_pixels_where_the_light_came_from(workdir, name, csv,
                                                                     pairs):
    run_recipe(name, workdir)
    assert sorted(collocation_pairs(workdir / csv)) == pairs
    product = netcdf_values(workdir / "ohp_air_mass.nc")
    # The station stays the sensor's place.
    assert (float(product["sensor_latitude"]), float(product["sensor_longitude"])) == (43.94,
                                                                                         5.71)


def expected_smoothed(product, model):
    got = netcdf_values(product)
    kernel, apriori = got["NO2_column_number_density_avk"], got["NO2_number_density_apriori"]
    return ((apriori + kernel * (model - apriori)) * LAYER_CM).sum(axis=1)


def test_smoothing_recipe_gives_the_stations_view_of_the_model(workdir):
    run_recipe("smoothing", workdir)
    model = netcdf_values(workdir / "model/model_2013.nc")["NO2_number_density"]
    smoothed = netcdf_values(workdir / "smoothed.nc")["NO2_column_number_density"]
    np.testing.assert_allclose(smoothed, expected_smoothed(workdir / "kernels/ohp.nc", model),
                               rtol=1e-9)


def test_merging_recipe_holds_both_stations(workdir):
    run_recipe("merging", workdir)
    merged = netcdf_values(workdir / "stations.nc")
    assert merged["latitude"].tolist() == [43.94] * 6 + [-45.04] * 6
    assert merged["longitude"].tolist() == [5.71] * 6 + [169.68] * 6
    assert merged["NO2_column_number_density_avk"].shape == (12, 60)


def test_geoms_recipe_gives_back_a_product_that_smooths_like_the_export(workdir, tmp_path):
    run_recipe("geoms", workdir)
    back = netcdf_values(workdir / "from_geoms/ohp.nc")
    export = netcdf_values(workdir / "kernels/ohp.nc")
    np.testing.assert_array_equal(back["NO2_column_number_density_avk"],
                                  export["NO2_column_number_density_avk"])
    csv = tmp_path / "model.csv"
    harp("harpcollocate", "-d", "datetime 1 [h]", "-d", "point_distance 100 [km]",
         workdir / "model", workdir / "from_geoms", csv)
    out = tmp_path / "smoothed.nc"
    harp("harpconvert", "-a",
         f'collocate_left("{csv}"); derive_smoothed_column(NO2_column_number_density {{time}} '
         f'[molec/cm2], altitude [km], "{csv}", b, "{workdir / "from_geoms"}")',
         workdir / "model/model_2013.nc", out)
    model = netcdf_values(workdir / "model/model_2013.nc")["NO2_number_density"]
    np.testing.assert_allclose(netcdf_values(out)["NO2_column_number_density"],
                               expected_smoothed(workdir / "kernels/ohp.nc", model), rtol=1e-12)


def test_what_the_readme_says_does_not_work(workdir, tmp_path):
    kernel = netcdf_values(workdir / "kernels/ohp.nc")["NO2_column_number_density_avk"]
    # rebin and regrid with bounds add the kernel of merged layers up.
    for operation in ("rebin(vertical, altitude_bounds [km], 31, 0, 2)",
                      "regrid(vertical, altitude [km], (1.0, 3.0), (0.0, 2.0, 4.0))"):
        harp("harpconvert", "-a", operation, workdir / "kernels/ohp.nc", tmp_path / "grid.nc")
        merged = netcdf_values(tmp_path / "grid.nc")["NO2_column_number_density_avk"]
        np.testing.assert_allclose(merged[:, :2], kernel[:, 0:4].reshape(6, 2, 2).sum(axis=2),
                                   rtol=1e-12)
    # bin() keeps the a priori and drops the kernel.
    harp("harpconvert", "-a", "bin()", workdir / "kernels/ohp.nc", tmp_path / "bin.nc")
    binned = netcdf_values(tmp_path / "bin.nc")
    assert "NO2_number_density_apriori" in binned
    assert "NO2_column_number_density_avk" not in binned


def test_the_documented_columns_example_reads(tmp_path):
    example = doc_pages.marked("example", "columns", "")
    path = tmp_path / "columns.txt"
    path.write_text(example + "\n")
    table = read_columns(path)
    assert table.cloud.tolist() == ["clear-sky", "", "thin clouds"]
    # The third row's column and uncertainties are missing.
    np.testing.assert_array_equal(table.column, [3.12e15, 3.35e15, np.nan])
    assert np.isnan(table.random[2]) and np.isnan(table.systematic[2])
    assert table.stop.tolist() == [15.27483, 15.73317, 16.27831]
