"""Where the measurements of a dataset of read_results sounded the air, as
variables of the dataset (see air_mass for the model)."""

import numpy as np

from . import air_mass as _am
from .atmosphere import to_number_density
from .layout import ALTITUDE_BOUNDS_KM, LAYER_CM


def sun(ds, altitude_m=0.0):
    """The Sun's astronomical zenith angle and azimuth (degrees) at the
    station at each measurement of the dataset (NaN without a time)."""
    from .solar import solar_angles
    from .times import mjd2000

    return solar_angles(mjd2000(ds["time"].values), float(ds["latitude"]),
                        float(ds["longitude"]), altitude_m)


def weights(ds):
    """The factors of each layer's weight in the sounded air: the kernel
    times the a-priori partial column (number density times thickness)."""
    thickness = np.diff(ALTITUDE_BOUNDS_KM, axis=1)[:, 0] * LAYER_CM
    return (ds["kernel"].values, ds["profile"].values,
            to_number_density(ds["profile"].attrs["units"]) * thickness)


def air_mass(ds, solar_zenith, solar_azimuth, scattering_km=_am.SCATTERING_KM,
             width_km=_am.WIDTH_KM, layers=True):
    """The AirMass of the measurements of the dataset, from the Sun's angles."""
    return _am.air_mass(float(ds["latitude"]), float(ds["longitude"]), solar_zenith,
                        solar_azimuth, weights(ds), ALTITUDE_BOUNDS_KM, scattering_km,
                        width_km, layers)


def centres(ds, solar_zenith, solar_azimuth, scattering_km=_am.SCATTERING_KM,
            width_km=_am.WIDTH_KM):
    """(latitude, longitude (n,), latitude_bounds, longitude_bounds (n, 4))
    of the measurements of the dataset: air_mass without the layers."""
    return air_mass(ds, solar_zenith, solar_azimuth, scattering_km, width_km, False)[2:]


def with_air_mass(ds, scattering_km=_am.SCATTERING_KM, width_km=_am.WIDTH_KM, layers=True,
                  altitude_m=0.0):
    """A copy of the dataset with where each measurement sounded the air:
    the centre ``air_mass_latitude``/``air_mass_longitude`` (time), the
    corners of the area ``air_mass_latitude_bnds``/``air_mass_longitude_bnds``
    (time, nv), with ``layers`` each layer's ``layer_latitude``/
    ``layer_longitude`` (time, altitude), and the Sun's angles they come
    from, ``solar_zenith_angle``/``solar_azimuth_angle`` (time).  NaN in the
    Earth's shadow or without a time.  The scattering altitude (km above sea
    level, 10 by default) is an assumption of the model.

        >>> import xarray as xr            # what it takes of a dataset of read_results
        >>> layers = (("time", "altitude"), np.ones((2, 60)))
        >>> ds = xr.Dataset({"kernel": layers, "profile": layers + ({"units": "molec cm-3"},)},
        ...                 {"time": np.array(["2013-01-15T07:12", "2013-01-15T16:19"],
        ...                                   dtype="datetime64[ns]"),
        ...                  "latitude": 43.94, "longitude": 5.71})
        >>> lon = with_air_mass(ds).air_mass_longitude.values
        >>> bool(lon[0] > 5.71 > lon[1])         # toward the rising and the setting Sun
        True
    """
    zenith, azimuth = sun(ds, altitude_m)
    am = air_mass(ds, zenith, azimuth, scattering_km, width_km, layers)
    model = (f"single scattering into the zenith at {scattering_km:g} km above sea level, "
             "on a sphere of 6371 km (no2avk.air_mass)")
    out = ds.copy()
    out["solar_zenith_angle"] = ("time", zenith, {
        "standard_name": "solar_zenith_angle", "units": "degree",
        "long_name": "astronomical solar zenith angle at the station (no refraction)"})
    out["solar_azimuth_angle"] = ("time", azimuth, {
        "standard_name": "solar_azimuth_angle", "units": "degree",
        "long_name": "solar azimuth angle at the station, from north through east"})
    def degrees(kind, what):
        units = "degrees_north" if kind == "latitude" else "degrees_east"
        return {"standard_name": kind, "long_name": what, "units": units, "comment": model}

    for kind in ("latitude", "longitude"):
        out[f"air_mass_{kind}"] = ("time", getattr(am, kind), dict(
            degrees(kind, f"{kind} of the sounded air mass, weighted by kernel times "
                          "a-priori partial column"), bounds=f"air_mass_{kind}_bnds"))
        out[f"air_mass_{kind}_bnds"] = (("time", "nv"), getattr(am, f"{kind}_bounds"), {
            "long_name": f"{kind} of the corners of the sounded area ({width_km:g} km wide, "
                         "10 to 90 % of the weight), counter-clockwise"})
    for kind in ("latitude", "longitude") if layers else ():
        out[f"layer_{kind}"] = (("time", "altitude"), getattr(am, f"layer_{kind}"),
                                degrees(kind, f"{kind} of the sounded air of the layer"))
    return out
