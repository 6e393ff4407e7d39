import struct

import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import make_values


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    return width, height, len(data)


@pytest.mark.parametrize("unit, scale", [(1, "log"), (0, "linear")])
def test_figure_panels(tmp_path, series, unit, scale):
    years, days = series
    kernels, profiles = make_values(len(years), unit)
    rw.write_pair(tmp_path, years, days, kernels, profiles, unit=unit)
    ds = no2avk.read_directory(str(tmp_path))
    fig = no2avk.make_figure(ds, picks=[3, 7])
    ax_k, ax_p, ax_img, colorbar = fig.axes
    labels = [t.get_text() for t in ax_k.get_legend().get_texts()]
    assert labels == ["2013-04-10 18:00 UTC", "2016-12-31 12:00 UTC"]
    np.testing.assert_array_equal(ax_k.lines[0].get_xdata(), ds.kernel.values[3])
    np.testing.assert_array_equal(ax_p.lines[1].get_xdata(), ds.profile.values[7])
    assert ax_p.get_xscale() == scale
    assert ax_p.get_xlabel().endswith(f"({ds.profile.attrs['units']})")
    mesh = ax_img.collections[0]
    # Every measurement has its column in the image, gaps in between are empty.
    assert mesh.get_array().count() == len(years) * 60
    assert colorbar.get_ylabel() == "column averaging kernel"


def test_default_picks_spread_over_the_series(result_dir):
    ds = no2avk.read_directory(str(result_dir))
    fig = no2avk.make_figure(ds)
    labels = [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
    assert len(labels) == 4
    assert labels[0].startswith("2013-01-15") and labels[-1].startswith("2016-12-31")


def test_times_out_of_order_fall_back_to_record_numbers(tmp_path):
    kernels, profiles = make_values(3, 1)
    rw.write_pair(tmp_path, [2013, 2013, 2013], [100.5, 90.25, 110.75], kernels, profiles)
    fig = no2avk.make_figure(no2avk.read_directory(str(tmp_path)))
    assert fig.axes[2].get_xlabel().startswith("record number")
    assert fig.axes[2].get_xlim() == pytest.approx((0.5, 3.5))


def test_plot_command_writes_png(result_dir, tmp_path):
    out = tmp_path / "quicklook.png"
    assert no2avk.main(["plot", str(result_dir), "-o", str(out), "--pick", "1", "8"]) == 0
    width, height, size = png_size(out)
    assert (width, height) == (1600, 550)
    assert size > 20_000          # three drawn panels, not a blank canvas


@pytest.mark.parametrize("args, message", [
    (["--pick", "9"], "record 9 does not exist"),
    (["--pick", "0"], "record 0 does not exist"),
])
def test_plot_command_refuses_missing_records(result_dir, tmp_path, capsys, args, message):
    out = tmp_path / "quicklook.png"
    assert no2avk.main(["plot", str(result_dir), "-o", str(out)] + args) == 2
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1
    assert not out.exists()


def test_plot_of_headers_only_is_refused(tmp_path, capsys):
    rw.write_pair(tmp_path, [], [], [], [])
    assert no2avk.main(["plot", str(tmp_path), "-o", str(tmp_path / "x.png")]) == 2
    assert "no measurements" in capsys.readouterr().err


def long_series(tmp_path, n, gap_days=0):
    """Twilight pairs at uneven hours (morning 06:10, evening 18:40), so that
    the spacing alternates, with a gap of gap_days in the middle."""
    pairs = (n + 1) // 2
    day = np.repeat(np.arange(pairs, dtype=float), 2)[:n]
    day[n // 2:] += gap_days
    hour = np.tile([6 + 10 / 60, 18 + 40 / 60], pairs)[:n]
    days = np.round(1 + day % 365 + hour / 24, 5)
    years = 2000 + (day // 365).astype(int)
    kernels, profiles = make_values(n, 1)
    rw.write_pair(tmp_path, years, days, kernels, profiles)
    return no2avk.read_directory(str(tmp_path))


def thinned_image(fig):
    """The image of column means, and its column edges."""
    image = fig.axes[2].images[0]
    x0, x1 = image.get_extent()[:2]
    values = image.get_array()
    return values, np.linspace(x0, x1, values.shape[1] + 1)


@pytest.mark.parametrize("gap_days", [0, 200])
def test_thinned_image_is_empty_only_where_the_series_is(tmp_path, gap_days):
    n = 4001
    ds = long_series(tmp_path, n, gap_days)
    fig = no2avk.make_figure(ds, max_columns=300)
    values, edges = thinned_image(fig)
    assert values.shape == (60, 300)
    filled = ~np.ma.getmaskarray(values)[0]
    span = float((ds.time[-1] - ds.time[0]) / np.timedelta64(1, "D"))
    # Only the real gap is empty, give or take one column at each side.
    assert filled.mean() == pytest.approx(1 - gap_days / span, abs=2 / 300)
    if gap_days:
        assert not filled[150] and filled[:100].all() and filled[-100:].all()
    assert "thinned" in fig.axes[2].get_title()


def test_thinned_columns_are_the_means_of_their_measurements(tmp_path):
    import matplotlib.dates as mdates

    ds = long_series(tmp_path, 1000)
    fig = no2avk.make_figure(ds, max_columns=7)
    values, edges = thinned_image(fig)
    x = mdates.date2num(ds.time.values)
    counts = []
    for column in range(7):
        inside = (x >= edges[column]) & ((x < edges[column + 1]) | (column == 6))
        counts.append(inside.sum())
        np.testing.assert_allclose(values[:, column], ds.kernel.values[inside].mean(axis=0),
                                   rtol=1e-12)
    assert sum(counts) == 1000
    assert f"up to {max(counts)} measurements per column" in fig.axes[2].get_title()


def test_short_series_is_not_thinned(result_dir):
    fig = no2avk.make_figure(no2avk.read_directory(str(result_dir)))
    assert fig.axes[2].get_title() == "all kernels"
    assert not fig.axes[2].images


def test_air_mass_figure_of_one_day(tmp_path, series):
    from no2avk import air_mass
    from no2avk.plot import make_air_mass_figure

    years, days = series
    kernels, profiles = make_values(len(years), 1)
    rw.write_pair(tmp_path, years, days, kernels, profiles)
    ds = no2avk.read_directory(str(tmp_path))
    n = ds.sizes["time"]
    # Records 0-2 fall on 15-16 January 2013: 0 at sunrise, 1 at sunset,
    # 2 at sunrise in the Earth's shadow.
    zenith = np.full(n, 89.0)
    zenith[2] = 96.0
    azimuth = np.where(np.arange(n) % 2, 250.0, 110.0)
    fig = make_air_mass_figure(ds, zenith, azimuth, day="2013-01-15")
    ax = fig.axes[0]
    lines = [l for l in ax.lines if l.get_label().startswith("2013")]
    assert [l.get_label() for l in lines] == ["2013-01-15 06:29 UTC", "2013-01-15 17:30 UTC"]
    want = np.radians(air_mass.layer_angles([89.0]))[0] * air_mass.EARTH_RADIUS_KM
    np.testing.assert_allclose(lines[0].get_xdata(), want)
    np.testing.assert_array_equal(lines[0].get_ydata(), ds.altitude.values)
    assert lines[0].get_color() != lines[1].get_color()
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert legend[:2] == ["sunrise (1)", "sunset (1)"]
    assert "2013-01-15" in fig._suptitle.get_text()
    # The picked records instead of a day; the shadowed one is counted.
    fig = make_air_mass_figure(ds, zenith, azimuth, picks=[0, 2, 3])
    assert "1 in the Earth's shadow" in fig._suptitle.get_text()
    assert [t.get_text() for t in fig.axes[0].get_legend().get_texts()][:2] == \
        ["sunrise (1)", "sunset (1)"]


@pytest.mark.parametrize("shadowed, day", [
    ([], "2013-01-15"),                       # the first day, lit
    ([0, 1], "2013-01-16"),                   # its twilights in the shadow: the next day
    (list(range(8)), "2013-01-15"),           # all in the shadow: still the first day
])
def test_air_mass_figure_shows_the_first_day_with_a_lit_measurement(result_dir, shadowed,
                                                                    day):
    from no2avk.plot import make_air_mass_figure

    ds = no2avk.read_directory(str(result_dir))
    zenith = np.full(8, 89.0)
    zenith[shadowed] = 96.0
    fig = make_air_mass_figure(ds, zenith, np.full(8, 100.0))
    assert day in fig._suptitle.get_text()


@pytest.mark.parametrize("kwargs, message", [
    (dict(day="2013-02-01"), "no measurement on 2013-02-01"),
    (dict(day="15 Jan"), "is not a date"),
    (dict(picks=[8]), "record 9 does not exist"),
])
def test_air_mass_figure_refuses(result_dir, kwargs, message):
    from no2avk.plot import make_air_mass_figure

    ds = no2avk.read_directory(str(result_dir))
    with pytest.raises(ValueError, match=message):
        make_air_mass_figure(ds, np.full(8, 90.0), np.full(8, 100.0), **kwargs)


def test_air_mass_png_is_written(result_dir, tmp_path):
    from no2avk.plot import plot_air_mass

    out = tmp_path / "air_mass.png"
    plot_air_mass(no2avk.read_directory(str(result_dir)), out, np.full(8, 90.5),
                  np.full(8, 250.0), day="2013-01-15")
    width, height, size = png_size(out)
    assert (width, height) == (900, 550)
    assert size > 15_000
