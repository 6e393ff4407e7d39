"""The station in the dataset: its exact place from the run's parameter
file, its label, and both kept per station when stations are stacked."""

import os
import warnings

import numpy as np
import pytest
import xarray as xr

import no2avk
import result_writer as rw
from conftest import make_values
from no2avk.backend import No2avkBackendEntrypoint

PARAMETERS = "input_file_no2_avk.dat"


def station(folder, latitude=46.5475, longitude=7.98512, parameters=True, years=None,
            days=None):
    """A run's folder: its result pair and, unless told not to, its parameter file."""
    os.makedirs(folder, exist_ok=True)
    years = [2013, 2013, 2014] if years is None else years
    days = [172.45, 172.85, 10.25] if days is None else days
    kernels, profiles = make_values(len(years), 1)
    rw.write_pair(folder, years, days, kernels, profiles, latitude=latitude,
                  longitude=longitude, parameters=parameters)
    return folder


def read(folder):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds = no2avk.read_directory(str(folder))
    return ds, [str(w.message) for w in caught
                if issubclass(w.category, no2avk.ResultFileWarning)]


def test_the_place_is_the_parameter_files_to_the_last_digit(tmp_path):
    ds, said = read(station(tmp_path / "jungfraujoch"))
    assert said == []
    assert (float(ds["latitude"]), float(ds["longitude"])) == (46.5475, 7.98512)
    assert (ds.attrs["station_latitude"], ds.attrs["station_longitude"]) == (46.5475, 7.98512)
    source = str(tmp_path / "jungfraujoch" / PARAMETERS)
    assert ds.attrs["station_place_source"] == source
    assert ds["latitude"].attrs["source"] == ds["longitude"].attrs["source"] == source


def test_without_the_parameter_file_the_headers_place_with_one_warning(tmp_path):
    ds, said = read(station(tmp_path, parameters=False))
    assert (float(ds["latitude"]), float(ds["longitude"])) == (46.55, 7.99)
    assert len(said) == 1
    assert PARAMETERS in said[0] and "two decimals" in said[0]
    assert "two decimals" in ds.attrs["station_place_source"]


def test_read_results_keeps_the_headers_unless_given_the_parameter_file(tmp_path):
    station(tmp_path)
    pair = (str(tmp_path / no2avk.KERNEL_FILE), str(tmp_path / no2avk.PROFILE_FILE))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        headers = no2avk.read_results(*pair)
        exact = no2avk.read_results(*pair, parameters=str(tmp_path / PARAMETERS))
    assert float(headers["latitude"]) == 46.55
    assert float(exact["latitude"]) == 46.5475


@pytest.mark.parametrize("what, line, change, at, words", [
    ("latitude changed after the run", 6, "46.56", 6, "46.56"),
    ("longitude changed after the run", 8, "-7.98512", 8, "-7.99"),
    ("latitude that no longer reads", 6, "46.5x", 6, 'found "46.5x"'),
    ("label line lost", 5, None, 6, 'expected a number (latitude), found "longitude"'),
])
def test_a_parameter_file_not_of_this_run_is_refused_at_its_line(tmp_path, what, line,
                                                                 change, at, words):
    station(tmp_path)
    path = tmp_path / PARAMETERS
    lines = path.read_text().splitlines()
    if change is None:
        del lines[line - 1]
    else:
        lines[line - 1] = change
    path.write_text("\n".join(lines) + "\n")
    with pytest.raises(no2avk.ResultFileError) as caught:
        no2avk.read_directory(str(tmp_path))
    assert caught.value.path == str(path)
    assert caught.value.line == at
    assert words in caught.value.reason


def test_a_parameter_file_that_cannot_be_opened_is_refused(tmp_path):
    station(tmp_path)
    os.remove(tmp_path / PARAMETERS)
    os.mkdir(tmp_path / PARAMETERS)
    with pytest.raises(no2avk.ResultFileError, match=PARAMETERS):
        no2avk.read_directory(str(tmp_path))


def test_the_station_is_labelled_with_its_folder_as_the_series_id(tmp_path):
    ds, _ = read(station(tmp_path / "OHP"))
    assert ds["station"].values.item() == "OHP" and ds["station"].dims == ()
    assert ds["station"].attrs["cf_role"] == "timeseries_id"
    assert "station" in ds.coords


def test_stacked_stations_keep_their_names_places_and_twilights(tmp_path):
    """Two stations on the same days, east and west: only their places differ.
    (The installed package's engine="no2avk" is the same class.)"""
    days = [172.45, 172.6, 172.95]
    folders = [station(tmp_path / "east", 46.5475, 7.98512, years=[2013] * 3, days=days),
               station(tmp_path / "west", 46.5475, -105.2711, years=[2013] * 3, days=days)]
    with xr.open_mfdataset([str(f) for f in folders], engine=No2avkBackendEntrypoint,
                           combine="nested", concat_dim="station") as both:
        both = both.load()
    assert both["station"].values.tolist() == ["east", "west"]
    assert both["longitude"].dims == ("station",)
    assert both["longitude"].values.tolist() == [7.98512, -105.2711]
    # Equal latitudes need no station dimension: the value holds for both.
    assert both["latitude"].values.tolist() in (46.5475, [46.5475, 46.5475])
    for name, folder in zip(["east", "west"], folders):
        one, _ = read(folder)
        picked = both.sel(station=name)
        assert float(picked["longitude"]) == float(one["longitude"])
        np.testing.assert_array_equal(picked["twilight"].values, one["twilight"].values)
    # 10:48, 14:24 and 22:48 UT; noon at 7.99 E is near 11:29 UT, at 105.27 W
    # near 19:03 UT.
    assert both["twilight"].values.tolist() == [[0, 1, 1], [0, 0, 1]]


@pytest.mark.parametrize("years, days, line, count", [
    ([2013, 2013, 2013], [15.5, 0.75, 367.5], 7, 2),
    ([2013, 1899, 2101], [15.5, 15.5, 15.5], 7, 2),
    ([2013, 2013, 2013], [1.0, 367.0, 200.0], None, 0),
])
def test_times_the_tool_may_have_misread_are_told_once(tmp_path, years, days, line, count):
    _, said = read(station(tmp_path, years=years, days=days))
    odd = [s for s in said if "1 to 367" in s]
    if count == 0:
        assert odd == []
        return
    assert len(odd) == 1
    assert odd[0].startswith(f"{tmp_path / no2avk.KERNEL_FILE}:{line}: {count} measurement")
    assert "year, then the fractional day of the year from 1.0 = 1 January 00:00 UT" in odd[0]
