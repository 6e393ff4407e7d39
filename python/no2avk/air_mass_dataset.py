"""Where the measurements of a dataset of read_results sounded the air, as
variables of the dataset (see air_mass for the model)."""

import numpy as np

from . import air_mass as _am
from .atmosphere import to_number_density
from .layout import ALTITUDE_BOUNDS_KM, LAYER_CM


def sun(ds, altitude_m=0.0):
    """The Sun's astronomical zenith angle and azimuth (degrees) at the
    station at each measurement of the dataset (NaN without a time)."""
    from .times import mjd2k
    from .solar import solar_angles

    return solar_angles(mjd2k(ds["year"].values, ds["fractional_day"].values),
                        float(ds["latitude"]), float(ds["longitude"]), altitude_m)


def weights(ds):
    """The factors of each layer's weight in the sounded air: the kernel
    times the a-priori partial column (number density times thickness),
    multiplied a block at a time by air_mass."""
    thickness = np.diff(ALTITUDE_BOUNDS_KM, axis=1)[:, 0] * LAYER_CM
    return (ds["kernel"].values, ds["profile"].values,
            to_number_density(ds["profile"].attrs["units"]) * thickness)


def centres(ds, solar_zenith, solar_azimuth, scattering_km=_am.SCATTERING_KM,
            width_km=_am.WIDTH_KM):
    """(latitude, longitude (n,), latitude_bounds, longitude_bounds (n, 4))
    of the measurements of the dataset, from the Sun's angles of each."""
    sounding = _am.Sounding(float(ds["latitude"]), float(ds["longitude"]), solar_zenith,
                            solar_azimuth, ALTITUDE_BOUNDS_KM, scattering_km)
    return _am.centres(sounding, weights(ds), width_km)


def with_air_mass(ds, scattering_km=_am.SCATTERING_KM, width_km=_am.WIDTH_KM, layers=True,
                  altitude_m=0.0):
    """A copy of the dataset with where each measurement sounded the air:
    ``air_mass_latitude``/``air_mass_longitude`` (time), the centre,
    ``air_mass_latitude_bnds``/``air_mass_longitude_bnds`` (time, nv), the
    corners of the sounded area, and with ``layers`` ``layer_latitude``/
    ``layer_longitude`` (time, altitude), each layer's location; also
    ``solar_zenith_angle`` and ``solar_azimuth_angle`` (time), from which
    they come.  NaN where the Sun leaves the scattering point in the
    Earth's shadow or the time is unknown.  The scattering altitude (km
    above the station, 10 by default) is an assumption of the model.

        >>> ds = with_air_mass(read_directory("my_station"))              # doctest: +SKIP
        >>> ds.air_mass_longitude.where(ds.twilight == 0).plot()       # doctest: +SKIP
    """
    zenith, azimuth = sun(ds, altitude_m)
    lat, lon, lat_b, lon_b = centres(ds, zenith, azimuth, scattering_km, width_km)
    model = (f"single scattering into the zenith at {scattering_km:g} km above the station, "
             "on a sphere of 6371 km (no2avk.air_mass)")
    out = ds.copy()

    def degrees(kind, what):
        units = "degrees_north" if kind == "latitude" else "degrees_east"
        return {"standard_name": kind, "long_name": what, "units": units, "comment": model}

    out["solar_zenith_angle"] = ("time", zenith, {
        "standard_name": "solar_zenith_angle", "units": "degree",
        "long_name": "astronomical solar zenith angle at the station (no refraction)"})
    out["solar_azimuth_angle"] = ("time", azimuth, {
        "standard_name": "solar_azimuth_angle", "units": "degree",
        "long_name": "solar azimuth angle at the station, from north through east"})
    for kind, centre, bounds in (("latitude", lat, lat_b), ("longitude", lon, lon_b)):
        out[f"air_mass_{kind}"] = ("time", centre, dict(
            degrees(kind, f"{kind} of the sounded air mass, weighted by kernel times "
                          "a-priori partial column"), bounds=f"air_mass_{kind}_bnds"))
        out[f"air_mass_{kind}_bnds"] = (("time", "nv"), bounds, {
            "long_name": f"{kind} of the corners of the sounded area ({width_km:g} km wide, "
                         "10 to 90 % of the weight), counter-clockwise"})
    if layers:
        sounding = _am.Sounding(float(ds["latitude"]), float(ds["longitude"]), zenith,
                                azimuth, ALTITUDE_BOUNDS_KM, scattering_km)
        n = sounding.n
        for kind in ("latitude", "longitude"):
            values = np.empty((n, sounding.layers))
            form = sounding.latitude if kind == "latitude" else sounding.longitude
            for a in range(0, n, 2048):
                b = min(a + 2048, n)
                if kind == "longitude":
                    sounding.latitude(a, b)         # the block's directions, kept
                form(a, b, out=values[a:b])
            out[f"layer_{kind}"] = (("time", "altitude"), values,
                                    degrees(kind, f"{kind} of the sounded air of the layer"))
    return out
