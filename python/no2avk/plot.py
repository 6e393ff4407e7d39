"""The quick-look figure of a run: kernels, profiles and a time-altitude image;
and the figure of where the measurements of a day sounded the air."""

import numpy as np

from . import atomic
from .layout import LAYERS

# Rows of the kernel array summed at a time: the NaN-free copy stays small.
_SUM_ROWS = 1 << 16
# The air-mass figure's lines by the dataset's twilight (0 sunrise, 1 sunset).
_TWILIGHTS = {0: ("sunrise", "tab:orange"), 1: ("sunset", "tab:blue"),
              None: ("time unknown", "0.4")}


def _measurements(ds, picks):
    """The number of measurements, refused when none, and the picks as a
    checked list (None if none)."""
    n = ds.sizes["time"]
    if n == 0:
        raise ValueError("no measurements to plot: the result files hold headers only")
    picks = None if picks is None else list(picks)
    for i in picks or []:
        if not 0 <= i < n:
            raise ValueError(f"record {i + 1} does not exist; the files hold {n} measurements")
    return n, picks


def _label(ds, i):
    t = ds["time"].values[i]
    if np.isnat(t):
        return f"record {i + 1}"
    return np.datetime_as_string(t, unit="m").replace("T", " ") + " UTC"


def _station(ds):
    """The station's place as the figures' titles show it."""
    place = []
    for key, (north, south) in (("station_latitude", "NS"), ("station_longitude", "EW")):
        v = ds.attrs.get(key, np.nan)
        place.append(f"{abs(v):.2f}\u00b0{north if v >= 0 else south}" if np.isfinite(v) else "?")
    return "station " + " ".join(place)


def _cell_edges(x):
    """Column edges for an image over sorted x, each column halfway to its
    neighbours but at most one typical spacing, so that gaps stay empty; and
    the column of each x (the other columns are gaps)."""
    n = len(x)
    if n == 1:
        return np.array([x[0] - 0.5, x[0] + 0.5]), np.array([0])
    d = np.diff(x)
    step = np.median(d[d > 0]) if (d > 0).any() else 1.0
    half = np.minimum(d / 2, step)
    edges = np.empty(2 * n)
    edges[0::2] = x - np.concatenate(([min(step, half[0])], half))
    edges[1::2] = x + np.concatenate((half, [min(step, half[-1])]))
    return edges, np.arange(n) * 2


def _column_means(x, kernels, columns):
    """The edges of ``columns`` equal bins over the increasing x, the
    (columns, 60) mean kernels (NaN where a bin has none) and the largest
    number of measurements in one bin."""
    x0, x1 = x[0], x[-1]
    width = (x1 - x0) / columns if x1 > x0 else 1.0
    bins = np.minimum(((x - x0) / width).astype(np.int64), columns - 1)
    sums = np.zeros((columns, LAYERS))
    counts = np.zeros((columns, LAYERS))
    for start in range(0, len(x), _SUM_ROWS):
        part = kernels[start:start + _SUM_ROWS]
        ids = bins[start:start + _SUM_ROWS]
        # x increases, so each bin's rows are one run: sums by reduceat.
        first = np.flatnonzero(np.r_[True, ids[1:] != ids[:-1]])
        finite = np.isfinite(part)
        sums[ids[first]] += np.add.reduceat(np.where(finite, part, 0.0), first, axis=0)
        counts[ids[first]] += np.add.reduceat(finite, first, axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        means = sums / counts
    edges = x0 + width * np.arange(columns + 1.0)
    return edges, means, int(np.bincount(bins, minlength=columns).max())


def _figure(size):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=size, layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def make_figure(ds, picks=None, max_columns=1000):
    """A matplotlib Figure (Agg canvas, no pyplot state) with three panels:
    the kernels of the picked records (0-based indices; default: four spread
    over the series), their profiles, and a time-altitude image of all kernels.

    A series longer than ``max_columns`` is drawn as that many columns of
    equal width, each the mean of the kernels that fall in it: picking every
    k-th measurement instead would alias the twilight rhythm into stripes.
    Columns without a measurement (a gap in the series) stay empty."""
    import matplotlib.dates as mdates

    n, picks = _measurements(ds, picks)
    if picks is None:
        picks = sorted(set(np.linspace(0, n - 1, min(4, n)).round().astype(int).tolist()))
    fig = _figure((16, 5.5))
    ax_k, ax_p, ax_img = fig.subplots(1, 3, gridspec_kw={"width_ratios": [1, 1, 2]})
    alt = ds["altitude"].values
    units = ds["profile"].attrs.get("units", "")
    for i in picks:
        ax_k.plot(ds["kernel"].values[i], alt, label=_label(ds, i))
        ax_p.plot(ds["profile"].values[i], alt, label=_label(ds, i))
    ax_k.set(xlabel="column averaging kernel", ylabel="altitude (km)", ylim=(0, 60),
             title="averaging kernels")
    ax_k.axvline(0, color="0.7", linewidth=0.8)
    ax_k.legend(fontsize="small")
    ax_p.set(xscale="log" if units == "molec cm-3" else "linear", ylim=(0, 60),
             xlabel=f"{ds['profile'].attrs.get('long_name', 'profile')} ({units})",
             title="profiles")

    times = ds["time"].values
    use_time = not np.isnat(times).any() and (np.diff(times) > np.timedelta64(0)).all()
    x = mdates.date2num(times) if use_time else np.arange(1.0, n + 1)
    title = "all kernels"
    if n <= max_columns:
        edges, slot = _cell_edges(x)
        image = np.full((len(edges) - 1, LAYERS), np.nan)
        image[slot] = ds["kernel"].values
        mesh = ax_img.pcolormesh(edges, np.arange(LAYERS + 1.0), np.ma.masked_invalid(image.T),
                                 cmap="viridis", shading="flat", rasterized=True)
    else:
        edges, image, most = _column_means(x, ds["kernel"].values, max_columns)
        title += f", thinned: mean of up to {most} measurements per column"
        # Columns of equal width: one image, so no seams between cells.
        mesh = ax_img.imshow(np.ma.masked_invalid(image.T), cmap="viridis", origin="lower",
                             aspect="auto", interpolation="nearest",
                             extent=(edges[0], edges[-1], 0, LAYERS))
    fig.colorbar(mesh, ax=ax_img, label="column averaging kernel")
    ax_img.set(ylabel="altitude (km)", title=title, xlabel="time (UTC)" if use_time else
               "record number (times missing or not increasing)")
    if use_time:
        locator = mdates.AutoDateLocator()
        ax_img.xaxis.set_major_locator(locator)
        ax_img.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    fig.suptitle(f"NO2 column averaging kernels, {_station(ds)}, "
                 f"{ds.attrs.get('wavelength', np.nan):.2f} nm, {n} measurements")
    return fig


def plot_results(ds, path, picks=None, dpi=100):
    """Save make_figure(ds, picks) as a PNG file."""
    fig = make_figure(ds, picks)
    atomic.replace(path, lambda tmp: fig.savefig(tmp, format="png", dpi=dpi))


def _air_mass_records(ds, picks, day, lit=None):
    """The records the air-mass figure shows and their day (None for picks):
    the picks, those of ``day``, or of the first day with one ``lit``."""
    _, picks = _measurements(ds, picks)
    if picks is not None:
        return picks, None
    days = ds["time"].values.astype("datetime64[D]")
    if day is None:
        known = ~np.isnat(days)
        if not known.any():
            raise ValueError("no measurement has a time: pick the records to plot")
        shown = known & lit if lit is not None and (known & lit).any() else known
        day = days[np.argmax(shown)]
    else:
        try:
            day = np.datetime64(day, "D")
        except ValueError:
            raise ValueError(f"day {day!r} is not a date YYYY-MM-DD") from None
    picks = np.flatnonzero(days == day).tolist()
    if not picks:
        raise ValueError(f"no measurement on {day}")
    return picks, day


def make_air_mass_figure(ds, solar_zenith=None, solar_azimuth=None, picks=None, day=None,
                         scattering_km=None):
    """A matplotlib Figure of where the picked measurements (0-based
    indices; default: those of ``day``, "YYYY-MM-DD" UTC, or of the first
    day with one out of the Earth's shadow) sound the air: each layer's
    distance from the station along the Sun's azimuth (km) against its
    altitude, sunrise and sunset in two colours.  ``solar_zenith`` at every
    record is computed when not given (``solar_azimuth`` does not change
    the figure); a measurement in the Earth's shadow has no line."""
    from matplotlib.lines import Line2D

    from . import air_mass
    from .air_mass_dataset import sun

    scattering = air_mass.SCATTERING_KM if scattering_km is None else scattering_km
    lit = None
    if picks is None and day is None:
        # A twilight day whose light all came through the Earth's shadow
        # shows nothing: the first day with a line is the one worth a look.
        if solar_zenith is None:
            solar_zenith = sun(ds)[0]
        lit = ~air_mass.in_shadow(solar_zenith, scattering)
    picks, day = _air_mass_records(ds, picks, day, lit)
    # Along the Sun's azimuth the distances depend on the zenith angle alone.
    zenith = sun(ds.isel(time=picks))[0] if solar_zenith is None else \
        np.asarray(solar_zenith, dtype=np.float64)[picks]
    distance = np.radians(air_mass.layer_angles(zenith, scattering_km=scattering)) \
        * air_mass.EARTH_RADIUS_KM

    ax = _figure((9, 5.5)).subplots()
    counts = dict.fromkeys(_TWILIGHTS, 0)
    for i, flag, row in zip(picks, ds["twilight"].values[picks], distance):
        if np.isfinite(row).any():
            flag = int(flag) if int(flag) in _TWILIGHTS else None
            counts[flag] += 1
            ax.plot(row, ds["altitude"].values, color=_TWILIGHTS[flag][1], linewidth=1,
                    alpha=0.8, label=_label(ds, i))
    ax.axhline(scattering, color="0.6", linewidth=0.8, linestyle="--")
    ax.set(xlabel="distance from the station toward the Sun's azimuth (km)",
           ylabel="altitude (km)", ylim=(0, 60), xlim=(0, None))
    ax.legend(handles=[Line2D([], [], color=c, label=f"{k} ({counts[flag]})")
                       for flag, (k, c) in _TWILIGHTS.items() if flag is not None or counts[None]]
              + [Line2D([], [], color="0.6", linestyle="--",
                        label=f"scattering altitude {scattering:g} km")], fontsize="small")
    shadow = len(picks) - sum(counts.values())
    when = str(day) if day is not None else f"{len(picks)} picked measurements"
    ax.figure.suptitle(f"Sounded air mass (single scattering), {_station(ds)}, {when}"
                       + (f", {shadow} in the Earth's shadow" if shadow else ""))
    return ax.figure


def plot_air_mass(ds, path, solar_zenith=None, solar_azimuth=None, picks=None, day=None,
                  scattering_km=None, dpi=100):
    """Save make_air_mass_figure(...) as a PNG file."""
    fig = make_air_mass_figure(ds, solar_zenith, solar_azimuth, picks, day, scattering_km)
    atomic.replace(path, lambda tmp: fig.savefig(tmp, format="png", dpi=dpi))
