"""`no2avk.py compare` on synthetic satellite products of known values:
pixels on a grid around the station, a known column field, overpasses in
January and June, at 46.5 N and 78.9 N.  The pairs are those counted by
hand (summer sunrises among them, and none across a local midnight), the
pixels of each pair those HARP itself puts inside the sounded area (or a
haversine within the distance), and the adjusted columns the model's
ratio at the two times."""

import datetime as dt
import math

import ephem
import netCDF4
import numpy as np
import pytest

import compare_fixtures as cf
import no2avk
import twilight_stations as ts
from conftest import ANY_SUN, harp

ARCTIC_JUNE = (2013, 6, 21)


def noon(name, y, m, d):
    """Local noon (UT) at the station, as PyEphem's transit of the Sun."""
    lat, lon, alt, _ = ts.STATIONS[name]
    o = ts._observer(lat, lon, alt)
    o.date = ephem.Date(dt.datetime(y, m, d) - dt.timedelta(hours=lon / 15.0))
    return o.next_transit(ephem.Sun()).datetime()


def mjd(when):
    return (when - ts.EPOCH).total_seconds() / 86400.0


# name: the station, its measurement times (None: the real twilights of its
# days; else hours from local noon on a date), the overpasses (date, hours
# from local noon), options, and the pairs counted by hand.
CASES = {
    # 13:30 local on three of the days; on 21 June also at 23:30 local, which
    # pairs with that day's sunrise and sunset, and at 23:30 local on 20
    # June, four hours before the sunrise of the 21st: another local day;
    # but 00:18 local on the 21st (23:46 UT on the 20th) is the 21st's.
    "alpine": ("alpine", None, [((2013, 1, 14), 1.5), ((2013, 1, 15), 1.5),
                                ((2013, 6, 21), 1.5), ((2013, 6, 21), 11.5),
                                ((2013, 6, 20), 11.5), ((2013, 6, 20), 12.3)], [], 10),
    "alpine sunrises": ("alpine", None, [((2013, 1, 14), 1.5), ((2013, 6, 21), 1.5)],
                        ["--twilight", "sunrise"], 2),
    # Polar night in January (the light comes through the Earth's shadow: no
    # place, no pair); in June two orbits an hour and forty minutes apart,
    # each its own pair with the morning and the evening.
    "arctic": ("arctic", [((2013, 1, 15), 0.0), (ARCTIC_JUNE, -6.0), (ARCTIC_JUNE, 6.0)],
               [((2013, 1, 15), 0.5), (ARCTIC_JUNE, -1.0), (ARCTIC_JUNE, 0.67)], ANY_SUN, 4),
    "arctic distance": ("arctic", [(ARCTIC_JUNE, -6.0), (ARCTIC_JUNE, 6.0)],
                        [(ARCTIC_JUNE, -1.0)], ANY_SUN + ["--distance", "120"], 2),
}


def build(folder, case):
    name, measured, overpasses, options, _ = CASES[case]
    times = None if measured is None else [noon(name, *d) + dt.timedelta(hours=h)
                                           for d, h in measured]
    times = ts.write_station(folder, name, times=times)
    lat, lon, _, _ = ts.STATIONS[name]
    nominal = [mjd(noon(name, *d) + dt.timedelta(hours=h)) for d, h in overpasses]
    pixels = cf.write_satellite(folder / "sat.nc", nominal, lat, lon)
    return times, overpasses, pixels, options


def run(folder, options, *extra):
    argv = ["compare", str(folder), "--columns", str(folder / "columns.txt"),
            str(folder / "sat.nc"), "-o", str(folder / "pairs.nc"), *options, *extra]
    assert no2avk.main(argv) == 0
    with netCDF4.Dataset(folder / "pairs.nc") as nc:
        return {k: np.asarray(v[...]) for k, v in nc.variables.items()}


def inside_pixels(folder, options, pixels):
    """record -> the pixels HARP puts inside its sounded area, or with
    --distance within it (haversine) of the sounded air mass."""
    sza = options[options.index("--sza-range"):][:3] if "--sza-range" in options else []
    assert no2avk.main(["harp", str(folder), "--columns", str(folder / "columns.txt"), *sza,
                        "--air-mass", "-o", str(folder / "am.nc")]) == 0
    found = {}
    if "--distance" in options:
        km = float(options[options.index("--distance") + 1])
        with netCDF4.Dataset(folder / "am.nc") as nc:
            for r, la, lo in zip(nc["index"][:], nc["latitude"][:], nc["longitude"][:]):
                p1, p2 = np.radians(la), np.radians(pixels[1])
                h = (np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2)
                     * np.sin(np.radians(pixels[2] - lo) / 2) ** 2)
                found[int(r)] = set(np.flatnonzero(2 * 6371 * np.arcsin(np.sqrt(h)) <= km))
        return found
    harp("harpcollocate", "-d", "datetime 3 [d]", "--point-in-area-yx", folder / "am.nc",
         folder / "sat.nc", folder / "area.csv")
    for row in (folder / "area.csv").read_text().splitlines()[1:]:
        cells = row.split(",")
        found.setdefault(int(cells[2]), set()).add(int(cells[4]))
    return found


@pytest.mark.parametrize("case", CASES)
def test_pairs_are_those_counted_by_hand_with_the_pixels_inside_the_sounded_area(
        tmp_path, case):
    times, overpasses, pixels, options = build(tmp_path, case)
    got = run(tmp_path, options)
    t, lat, lon, value = pixels
    per_overpass = len(t) // len(overpasses)
    inside = inside_pixels(tmp_path, options, pixels)
    expected = {}
    for r, when in enumerate(times):
        flag = int(got["twilight"][got["index"] == r][0]) if (got["index"] == r).any() else None
        for k, (date, _) in enumerate(overpasses):
            mine = sorted(p for p in inside.get(r, ()) if p // per_overpass == k)
            # The overpass's local day: its date, or the next past local midnight.
            day = dt.date(*date) + dt.timedelta(days=int(overpasses[k][1] >= 12))
            same_day = abs((when - noon(CASES[case][0], *day.timetuple()[:3])
                            ).total_seconds()) < 12 * 3600
            wanted = "--twilight" not in options or flag == 0
            if mine and same_day and wanted:
                expected[r, k] = mine
    assert len(expected) == CASES[case][4]
    overpass = np.array([np.argmin(abs(t[::per_overpass] - x)) for x in got["satellite_datetime"]])
    assert sorted(zip(got["index"].tolist(), overpass.tolist())) == sorted(expected)
    for i, key in enumerate(zip(got["index"].tolist(), overpass.tolist())):
        mine = expected[key]
        assert got["satellite_pixel_count"][i] == len(mine)
        np.testing.assert_allclose(got["satellite_stratospheric_NO2_column_number_density"][i],
                                   value[mine].mean(), rtol=1e-12)
        np.testing.assert_allclose(got["satellite_datetime"][i], t[mine].mean(), rtol=0,
                                   atol=1e-9)
        if len(mine) > 1:
            np.testing.assert_allclose(
                got["satellite_stratospheric_NO2_column_number_density_std"][i],
                value[mine].std(ddof=1), rtol=1e-9)
    # Without --diurnal the station's columns stand as measured.
    assert (got["diurnal_factor"] == 1).all()
    np.testing.assert_array_equal(got["stratospheric_NO2_column_number_density_adjusted"],
                                  got["stratospheric_NO2_column_number_density"])
    np.testing.assert_allclose(got["difference"], got[f"satellite_{cf.NAME}"] - 3.1e15,
                               rtol=1e-12)
    if case.startswith("alpine"):
        # The June sunrise, more than 9 hours before its day's overpass.
        june = (got["twilight"] == 0) & (got["time_difference"] > 9) & (got["time_difference"] < 10)
        assert june.sum() == 1
    assert "[OK]" in harp("harpcheck", tmp_path / "pairs.nc")


def model(t):
    """The model column of known shape: a day's cycle and a drift."""
    return 3.0e15 * (1 + 0.2 * np.sin(2 * np.pi * (t - 0.3))) + 2.0e13 * (t - 4700.0)


def test_the_adjusted_column_is_the_models_ratio_at_the_overpass_and_the_measurement(
        tmp_path, capsys):
    times, overpasses, pixels, options = build(tmp_path, "alpine")
    # Every 30 minutes over the days compared, but none from an hour before
    # to an hour after the sunset of 15 January: that pair gets no factor.
    nodes = np.concatenate([np.arange(mjd(dt.datetime(*d)) - 1, mjd(dt.datetime(*d)) + 2,
                                      1 / 48) for d, _ in overpasses])
    nodes = np.unique(nodes)
    gap = mjd(times[3])
    nodes = nodes[(nodes < gap - 1 / 24) | (nodes > gap + 1 / 24)]
    jan1 = {y: mjd(dt.datetime(y, 1, 1)) for y in (2013,)}
    (tmp_path / "model.txt").write_text("year day column\n" + "".join(
        f"2013 {x - jan1[2013] + 1:.12f} {model(x):.17g}\n" for x in nodes))
    capsys.readouterr()
    got = run(tmp_path, options, "--diurnal", str(tmp_path / "model.txt"))
    out = capsys.readouterr().out
    assert "10 pairs, 1 without a model factor" in out
    table = np.array([float(f"{model(x):.17g}") for x in nodes])
    at = (nodes - jan1[2013] + 1).round(12) + jan1[2013] - 1
    expected = (got["stratospheric_NO2_column_number_density"]
                * np.interp(got["satellite_datetime"], at, table)
                / np.interp(got["datetime"], at, table))
    no_factor = got["index"] == 3
    assert no_factor.sum() == 1 and np.isnan(got["diurnal_factor"][no_factor]).all()
    np.testing.assert_allclose(got["stratospheric_NO2_column_number_density_adjusted"][~no_factor],
                               expected[~no_factor], rtol=1e-12)
    # Adjusted, the June sunrise's column grows by the model's daytime rise.
    assert not math.isclose(got["diurnal_factor"][0], 1.0)
    np.testing.assert_allclose(got["relative_difference"][~no_factor], 100 * (
        got[f"satellite_{cf.NAME}"] / expected - 1)[~no_factor], rtol=1e-9)


def test_a_product_in_the_form_of_a_satellites_ingestion_pairs_as_the_harp_one(tmp_path):
    """HARP's ingestion of a satellite's file gives the pixels' start and
    length in seconds since 2010, places in float and the column in
    mol/m^2 (its uncertainty in molec/cm2): read through HARP's own
    derivations, the same pairs and means as the product in days since 2000
    and molec/cm2."""
    times, overpasses, pixels, options = build(tmp_path, "alpine")
    expected = run(tmp_path, options)
    t, lat, lon, value = pixels
    since_2010 = (dt.datetime(2010, 1, 1) - ts.EPOCH).total_seconds()
    length = 1.0
    with netCDF4.Dataset(tmp_path / "sat.nc", "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "HARP-1.0"
        nc.createDimension("time", len(t))
        for name, dims, kind, unit, values in (
                ("datetime_start", ("time",), "f8", "seconds since 2010-01-01",
                 t * 86400.0 - since_2010 - length / 2),
                ("datetime_length", (), "f8", "s", length),
                ("latitude", ("time",), "f4", "degree_north", lat),
                ("longitude", ("time",), "f4", "degree_east", lon),
                (cf.NAME, ("time",), "f8", "mol/m^2", value / 6.02214076e19),
                # In its own unit, not the column's.
                (cf.NAME + "_uncertainty", ("time",), "f8", "molec/cm2", 0.1 * value)):
            var = nc.createVariable(name, kind, dims)
            var.units = unit
            var[...] = values
    got = run(tmp_path, options)
    np.testing.assert_array_equal(got["index"], expected["index"])
    np.testing.assert_allclose(got["satellite_datetime"], expected["satellite_datetime"],
                               rtol=0, atol=1e-7)
    name = f"satellite_{cf.NAME}"
    np.testing.assert_allclose(got[name], expected[name], rtol=1e-6)
    np.testing.assert_allclose(got[f"{name}_uncertainty"], expected[f"{name}_uncertainty"],
                               rtol=1e-12)


def test_pixels_without_the_column_flagged_or_out_of_range_are_left_out_and_counted(
        tmp_path, capsys):
    times, overpasses, pixels, options = build(tmp_path, "alpine")
    expected = run(tmp_path, options)
    t, lat, lon, value = pixels
    # Every 5th pixel NaN; of the others every 7th the fill value, and of
    # the rest every 11th above the valid range.
    k = np.arange(len(t))
    nan = k % 5 == 0
    fill = (k % 7 == 0) & ~nan
    high = (k % 11 == 0) & ~nan & ~fill
    marked = value.copy()
    marked[nan], marked[fill], marked[high] = np.nan, -1.0, 9e16
    cf.write_satellite(tmp_path / "sat.nc", [mjd(noon("alpine", *d) + dt.timedelta(hours=h))
                                             for d, h in overpasses], *ts.STATIONS["alpine"][:2],
                       value=lambda la, lo: marked, fill=-1.0, valid=(0.0, 5e16))
    capsys.readouterr()
    got = run(tmp_path, options)
    said = (f"{len(t)} satellite pixels read, {nan.sum()} without it, {fill.sum()} flagged, "
            f"{high.sum()} outside its valid range left out;")
    assert capsys.readouterr().out.startswith(said)
    # The same pairs (some of their pixels stay in each); each count and
    # mean are those of the pixels kept inside its area.
    kept = ~(nan | fill | high)
    np.testing.assert_array_equal(got["index"], expected["index"])
    inside = inside_pixels(tmp_path, options, pixels)
    per_overpass = len(t) // len(overpasses)
    starts = t[::per_overpass]
    for i, r in enumerate(got["index"].tolist()):
        k = int(np.argmin(abs(starts - expected["satellite_datetime"][i])))
        mine = sorted(p for p in inside[r] if p // per_overpass == k and kept[p])
        assert got["satellite_pixel_count"][i] == len(mine)
        np.testing.assert_allclose(got[f"satellite_{cf.NAME}"][i], value[mine].mean(),
                                   rtol=1e-12)
