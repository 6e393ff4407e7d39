"""The sounded air mass in the HARP product (`harp --air-mass`): the
measurement's ``latitude``/``longitude`` {time} become the centre of the air
it sounded, with the sounded area as ``latitude_bounds``/``longitude_bounds``
{time, 4}; ``sensor_latitude``/``sensor_longitude`` stay the station."""

from . import air_mass_dataset

# The dimension HARP names an independent one of length 4 in netCDF-3.
AREA_DIMENSION = "independent_4"


def with_air_mass(variables, ds, series, options):
    """The product's variables (name, dimensions, values, units,
    description) with the air mass, given ``options`` (scattering_km,
    width_km); unchanged when ``options`` is None.  The Sun's angles are
    the series' (the pairing with the columns), else computed here."""
    if options is None:
        return variables
    scattering_km, width_km = options
    if series is None:
        zenith, azimuth = air_mass_dataset.sun(ds)
    else:
        zenith, azimuth = series.solar_zenith, series.solar_azimuth
    lat, lon, lat_b, lon_b = air_mass_dataset.centres(ds, zenith, azimuth, scattering_km,
                                                      width_km)
    model = (f"single scattering into the zenith at {scattering_km:g} km above the "
             "station")
    centre = {
        "latitude": (("time",), lat, "degree_north",
                     f"latitude of the sounded air mass ({model})"),
        "longitude": (("time",), lon, "degree_east",
                      f"longitude of the sounded air mass ({model})"),
    }
    out = [(v[0],) + centre[v[0]] if v[0] in centre else v for v in variables]
    out += [
        ("latitude_bounds", ("time", AREA_DIMENSION), lat_b, "degree_north",
         f"corners of the sounded area, {width_km:g} km wide, from 10 to 90 % of the "
         "weight of kernel times a-priori partial column"),
        ("longitude_bounds", ("time", AREA_DIMENSION), lon_b, "degree_east",
         f"corners of the sounded area, {width_km:g} km wide"),
    ]
    return out

