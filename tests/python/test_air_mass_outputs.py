"""The sounded air mass where the companion hands it on: the dataset
(with_air_mass), the HARP product (harp --air-mass) and the quick-look
figure (plot --air-mass), all from the same model and the same Sun."""

import netCDF4
import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import ANY_SUN, harp, make_values
from no2avk import air_mass
from no2avk.air_mass_dataset import sun, weights, with_air_mass

LAT, LON = 43.94, 5.71
# Sunrise and sunset at the Sun's horizon on two days, one at night (in the
# Earth's shadow) and one at noon.
DAYS = [15.30139, 15.68056, 16.30069, 16.68125, 100.0, 100.5]


@pytest.fixture
def station(tmp_path):
    kernels, profiles = make_values(len(DAYS), 0)           # mixing ratios
    rw.write_pair(tmp_path, [2013] * len(DAYS), DAYS, kernels, profiles, latitude=LAT,
                  longitude=LON, unit=0)
    (tmp_path / "columns.txt").write_text(
        "year day column random systematic\n"
        + "".join(f"2013 {d:.5f} 3.1e15 1e14 2e14\n" for d in DAYS))
    return tmp_path


def expected(ds, **kw):
    zenith, azimuth = sun(ds)
    return air_mass.air_mass(LAT, LON, zenith, azimuth, weights(ds), **kw)


def test_dataset_gains_the_air_mass_of_each_measurement(station):
    ds = no2avk.read_directory(str(station))
    got = with_air_mass(ds)
    want = expected(ds)
    np.testing.assert_allclose(got["air_mass_latitude"], want.latitude, rtol=0, atol=1e-12)
    np.testing.assert_allclose(got["air_mass_longitude_bnds"], want.longitude_bounds, rtol=0,
                               atol=1e-12)
    np.testing.assert_allclose(got["layer_latitude"], want.layer_latitude, rtol=0, atol=1e-12)
    assert got["layer_longitude"].dims == ("time", "altitude")
    assert got["air_mass_latitude"].attrs["units"] == "degrees_north"
    # The night one has no air mass; the twilights lie about 450 km toward
    # the Sun: east at sunrise, west at sunset.
    lon = got["air_mass_longitude"].values
    assert np.isnan(lon[4]) and np.isfinite(lon[[0, 1, 2, 3, 5]]).all()
    assert (lon[[0, 2]] > LON + 3).all() and (lon[[1, 3]] < LON - 3).all()
    assert got["twilight"].values[:4].tolist() == [0, 1, 0, 1]
    # Nothing of the dataset read is changed, and the layers can be left out.
    assert "air_mass_latitude" not in ds
    assert "layer_latitude" not in with_air_mass(ds, layers=False)


def product(station, out, *extra):
    assert no2avk.main(["harp", str(station), "-o", str(out), *map(str, extra)]) == 0
    with netCDF4.Dataset(out) as nc:
        nc.set_auto_mask(False)
        return {name: nc[name][...] for name in nc.variables}, \
            {name: nc[name].dimensions for name in nc.variables}


@pytest.mark.parametrize("columns", [False, True], ids=["alone", "with columns"])
def test_harp_product_with_the_air_mass(station, tmp_path, columns):
    extra = ["--columns", station / "columns.txt", *ANY_SUN] if columns else []
    out = tmp_path / "am.nc"
    got, dims = product(station, out, "--air-mass", "--air-mass-width", 80, *extra)
    assert "[OK]" in harp("harpcheck", out)
    want = expected(no2avk.read_directory(str(station)), width_km=80.0)
    np.testing.assert_allclose(got["latitude"], want.latitude, rtol=0, atol=1e-12)
    np.testing.assert_allclose(got["longitude_bounds"], want.longitude_bounds, rtol=0,
                               atol=1e-12)
    assert dims["latitude"] == ("time",) and dims["latitude_bounds"] == ("time",
                                                                         "independent_4")
    assert (float(got["sensor_latitude"]), float(got["sensor_longitude"])) == (LAT, LON)
    # HARP finds each centre inside its own area.
    lit = np.flatnonzero(np.isfinite(got["latitude"]))
    i = lit[0]
    kept = tmp_path / "kept.nc"
    harp("harpconvert", "-a", f"area_covers_point({got['latitude'][i]:.6f}, "
         f"{got['longitude'][i]:.6f})", out, kept)
    with netCDF4.Dataset(kept) as nc:
        assert i in nc["index"][:].tolist()


def test_harp_product_without_the_option_keeps_the_station(station, tmp_path):
    got, dims = product(station, tmp_path / "plain.nc")
    assert dims["latitude"] == () and float(got["latitude"]) == LAT
    assert "latitude_bounds" not in got


@pytest.mark.parametrize("args, message", [
    (["--air-mass-width", "0"], "argument --air-mass-width: '0' is not a number of km"),
    (["--scattering-altitude", "x"], "argument --scattering-altitude: 'x' is not a number"),
])
def test_bad_air_mass_options_are_refused(station, tmp_path, capsys, args, message):
    with pytest.raises(SystemExit) as stop:
        no2avk.main(["harp", str(station), "--air-mass", "-o", str(tmp_path / "x.nc"), *args])
    assert stop.value.code == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "x.nc").exists()


def test_plot_command_draws_one_day_in_the_twilights_colours(station, tmp_path):
    from no2avk.plot import make_air_mass_figure

    ds = no2avk.read_directory(str(station))
    # The Sun's azimuth says nothing here: the colours are the twilights.
    fig = make_air_mass_figure(ds, np.full(6, 89.5), np.full(6, 250.0), day="2013-01-15")
    lines = [line for line in fig.axes[0].lines if line.get_label().startswith("2013")]
    assert len(lines) == 2 and lines[0].get_color() != lines[1].get_color()
    assert [t.get_text() for t in fig.axes[0].get_legend().get_texts()][:2] == [
        "sunrise (1)", "sunset (1)"]
    out = tmp_path / "am.png"
    assert no2avk.main(["plot", str(station), "--air-mass", "--day", "2013-01-16",
                        "--scattering-altitude", "12", "-o", str(out)]) == 0
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("args, message", [
    (["--day", "2013-01-15"], "--day needs --air-mass"),
])
def test_plot_day_without_air_mass_is_refused(station, tmp_path, capsys, args, message):
    with pytest.raises(SystemExit):
        no2avk.main(["plot", str(station), "-o", str(tmp_path / "x.png"), *args])
    assert message in capsys.readouterr().err


def test_plot_of_a_day_without_measurements_is_one_line(station, tmp_path, capsys):
    assert no2avk.main(["plot", str(station), "--air-mass", "--day", "2013-02-01", "-o",
                        str(tmp_path / "x.png")]) == 2
    err = capsys.readouterr().err.strip().splitlines()
    assert err == ["no2avk.py: error: no measurement on 2013-02-01"]
    assert not (tmp_path / "x.png").exists()
