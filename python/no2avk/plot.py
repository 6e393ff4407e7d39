"""The quick-look figure of a run: kernels, profiles and a time-altitude image."""

import numpy as np

from . import atomic
from .layout import LAYERS


def _default_picks(n, count=4):
    """Record indices spread evenly over the series, first and last included."""
    if n == 0:
        return []
    return sorted(set(np.linspace(0, n - 1, min(count, n)).round().astype(int).tolist()))


def _label(ds, i):
    t = ds["time"].values[i]
    if np.isnat(t):
        return f"record {i + 1}"
    return np.datetime_as_string(t, unit="m").replace("T", " ") + " UTC"


def _cell_edges(x):
    """Column edges for an image over sorted x: each column reaches halfway to
    its neighbours but at most one typical spacing, so data gaps stay empty.
    Returns (edges, slot) with the column of x[i] at slot[i]; the other
    columns are gaps."""
    n = len(x)
    if n == 1:
        return np.array([x[0] - 0.5, x[0] + 0.5]), np.array([0])
    d = np.diff(x)
    step = np.median(d[d > 0]) if (d > 0).any() else 1.0
    half = np.minimum(d / 2, step)
    left = x - np.concatenate(([min(step, half[0])], half))
    right = x + np.concatenate((half, [min(step, half[-1])]))
    edges = np.empty(2 * n)
    edges[0::2] = left
    edges[1::2] = right
    return edges, np.arange(n) * 2


# Rows of the kernel array summed at a time: the NaN-free copy stays small.
_SUM_ROWS = 1 << 16


def _column_means(x, kernels, columns):
    """Mean kernel of each of ``columns`` equal bins over the increasing x.

    Returns the bin edges, the (columns, 60) means (NaN where a bin has no
    value) and the largest number of measurements in one bin."""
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


def make_figure(ds, picks=None, max_columns=1000):
    """A matplotlib Figure (Agg canvas, no pyplot state) with three panels:
    the kernels of the picked records (0-based indices; default: four spread
    over the series), their profiles, and a time-altitude image of all kernels.

    A series longer than ``max_columns`` is drawn as that many columns of
    equal width, each the mean of the kernels that fall in it: picking every
    k-th measurement instead would alias the twilight rhythm into stripes.
    Columns without a measurement (a gap in the series) stay empty.

        >>> make_figure(read_directory("my_station")).savefig("q.png")   # doctest: +SKIP
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    import matplotlib.dates as mdates

    n = ds.sizes["time"]
    if n == 0:
        raise ValueError("no measurements to plot: the result files hold headers only")
    picks = _default_picks(n) if picks is None else list(picks)
    for i in picks:
        if not 0 <= i < n:
            raise ValueError(f"record {i + 1} does not exist; the files hold {n} measurements")

    fig = Figure(figsize=(16, 5.5), layout="constrained")
    FigureCanvasAgg(fig)
    ax_k, ax_p, ax_img = fig.subplots(1, 3, gridspec_kw={"width_ratios": [1, 1, 2]})
    alt = ds["altitude"].values
    units = ds["profile"].attrs.get("units", "")
    for i in picks:
        label = _label(ds, i)
        ax_k.plot(ds["kernel"].values[i], alt, label=label)
        ax_p.plot(ds["profile"].values[i], alt, label=label)
    ax_k.set_xlabel("column averaging kernel")
    ax_k.set_ylabel("altitude (km)")
    ax_k.set_ylim(0, 60)
    ax_k.axvline(0, color="0.7", linewidth=0.8)
    ax_k.legend(fontsize="small")
    ax_k.set_title("averaging kernels")
    if units == "molec cm-3":
        ax_p.set_xscale("log")
    ax_p.set_xlabel(f"{ds['profile'].attrs.get('long_name', 'profile')} ({units})")
    ax_p.set_ylim(0, 60)
    ax_p.set_title("profiles")

    times = ds["time"].values
    use_time = not np.isnat(times).any() and (np.diff(times) > np.timedelta64(0)).all()
    if use_time:
        x = mdates.date2num(times)
    else:
        x = np.arange(1.0, n + 1)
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
    ax_img.set_ylabel("altitude (km)")
    if use_time:
        locator = mdates.AutoDateLocator()
        ax_img.xaxis.set_major_locator(locator)
        ax_img.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
        ax_img.set_xlabel("time (UTC)")
    else:
        ax_img.set_xlabel("record number (times missing or not increasing)")
    ax_img.set_title(title)
    lat, lon, wl = (ds.attrs.get(k, np.nan) for k in
                    ("station_latitude", "station_longitude", "wavelength"))
    fig.suptitle(f"NO2 column averaging kernels, station {_degrees(lat, 'NS')} "
                 f"{_degrees(lon, 'EW')}, {wl:.2f} nm, {n} measurements")
    return fig


def _degrees(value, hemispheres):
    if not np.isfinite(value):
        return "?"
    return f"{abs(value):.2f}\u00b0{hemispheres[0] if value >= 0 else hemispheres[1]}"


def plot_results(ds, path, picks=None, dpi=100):
    """Save make_figure(ds, picks) as a PNG file.

        >>> plot_results(read_directory("my_station"), "q.png", picks=[0, 9])   # doctest: +SKIP
    """
    fig = make_figure(ds, picks)
    atomic.replace(path, lambda tmp: fig.savefig(tmp, format="png", dpi=dpi))


# Sunrise and sunset lines of the air-mass figure, by the dataset's
# twilight (0 sunrise, 1 sunset, -1 where the time is unknown).
_TWILIGHT_COLOURS = {"sunrise": "tab:orange", "sunset": "tab:blue"}
_TWILIGHTS = {0: "sunrise", 1: "sunset"}
_UNKNOWN_COLOUR = "0.4"


def _air_mass_records(ds, picks, day, lit=None):
    """The records the air-mass figure shows: the picked ones, else those of
    ``day`` (UTC, "YYYY-MM-DD"), else those of the first day with a
    measurement out of the Earth's shadow (``lit``, one flag a record), or
    of the first measurement's day when none is."""
    n = ds.sizes["time"]
    if n == 0:
        raise ValueError("no measurements to plot: the result files hold headers only")
    if picks is not None:
        picks = list(picks)
        for i in picks:
            if not 0 <= i < n:
                raise ValueError(f"record {i + 1} does not exist; the files hold {n} measurements")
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
    day with a measurement out of the Earth's shadow) sound the air: each
    layer's location as distance from the station along the Sun's azimuth
    (km) against the layer's altitude, sunrise and sunset (the dataset's
    ``twilight``) in two colours.  ``solar_zenith`` is the Sun's zenith
    angle at every record, computed when not given (``solar_azimuth`` does
    not change the figure); measurements in the Earth's shadow have no line.

        >>> make_air_mass_figure(ds, day="2013-04-10").savefig("am.png")   # doctest: +SKIP
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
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
    twilights = ds["twilight"].values[picks]
    distance = np.radians(air_mass.layer_angles(zenith, scattering_km=scattering)) \
        * air_mass.EARTH_RADIUS_KM
    alt = ds["altitude"].values

    fig = Figure(figsize=(9, 5.5), layout="constrained")
    FigureCanvasAgg(fig)
    ax = fig.subplots()
    counts = dict.fromkeys(_TWILIGHT_COLOURS, 0)
    unknown = 0
    for i, flag, row in zip(picks, twilights, distance):
        if not np.isfinite(row).any():
            continue
        twilight = _TWILIGHTS.get(int(flag))
        if twilight is None:
            unknown += 1
        else:
            counts[twilight] += 1
        ax.plot(row, alt, color=_TWILIGHT_COLOURS.get(twilight, _UNKNOWN_COLOUR), linewidth=1,
                alpha=0.8, label=_label(ds, i))
    ax.axhline(scattering, color="0.6", linewidth=0.8, linestyle="--")
    ax.set_xlabel("distance from the station toward the Sun's azimuth (km)")
    ax.set_ylabel("altitude (km)")
    ax.set_ylim(0, 60)
    ax.set_xlim(left=0)
    ax.legend(handles=[Line2D([], [], color=c, label=f"{k} ({counts[k]})")
                       for k, c in _TWILIGHT_COLOURS.items()]
              + ([Line2D([], [], color=_UNKNOWN_COLOUR, label=f"time unknown ({unknown})")]
                 if unknown else [])
              + [Line2D([], [], color="0.6", linestyle="--",
                        label=f"scattering altitude {scattering:g} km")], fontsize="small")
    shadow = len(picks) - sum(counts.values()) - unknown
    when = str(day) if day is not None else f"{len(picks)} picked measurements"
    lat, lon = (ds.attrs.get(k, np.nan) for k in ("station_latitude", "station_longitude"))
    fig.suptitle(f"Sounded air mass (single scattering), station {_degrees(lat, 'NS')} "
                 f"{_degrees(lon, 'EW')}, {when}"
                 + (f", {shadow} in the Earth's shadow" if shadow else ""))
    return fig


def plot_air_mass(ds, path, solar_zenith=None, solar_azimuth=None, picks=None, day=None,
                  scattering_km=None, dpi=100):
    """Save make_air_mass_figure(...) as a PNG file.

        >>> plot_air_mass(ds, "am.png", picks=[0, 1])   # doctest: +SKIP
    """
    fig = make_air_mass_figure(ds, solar_zenith, solar_azimuth, picks, day, scattering_km)
    atomic.replace(path, lambda tmp: fig.savefig(tmp, format="png", dpi=dpi))
