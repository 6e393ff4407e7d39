"""The standard atmosphere behind the tool's mixing ratios.

The tool divides number densities by the air density of the AFGL U.S.
Standard Atmosphere (Anderson et al., 1986, "AFGL atmospheric constituent
profiles (0-120 km)", AFGL-TR-86-0110, model 6: the U.S. Standard
Atmosphere 1976), tabulated at 1 km steps by interpolating linearly
between the AFGL levels (2.5 km apart from 25 to 50 km, 5 km above), and
takes a layer's value as the mean of its two boundaries.  Temperature
comes from the same model in the same way; pressure is then the ideal gas
law on that temperature and the tool's own air density, so that pressure
and temperature give back, through HARP or by hand, exactly the density
the tool divided by.  Against the model's pressure interpolated log-linearly
to the layer midpoints it lies 0.2 to 0.4 % higher below 25 km (the mean of
two boundaries of an exponential is above its midpoint value) and up to
4.6 % higher above, where the tool's density is linear in height between
model levels 2.5 or 5 km apart.
"""

import numpy as np

from .layout import NUMBER_DENSITY

BOLTZMANN = 1.380649e-23          # J/K, exact since the 2019 SI

# Air number density at 0, 1, ..., 60 km (molec/cm3): the tool's table.
AIR_DENSITY_BOUNDARIES = np.array([
    2.548e19, 2.313e19, 2.094e19, 1.891e19, 1.704e19, 1.532e19, 1.373e19, 1.228e19,
    1.094e19, 9.719e18, 8.602e18, 7.589e18, 6.489e18, 5.546e18, 4.739e18, 4.05e18,
    3.462e18, 2.96e18, 2.53e18, 2.163e18, 1.849e18, 1.575e18, 1.342e18, 1.144e18,
    9.765e17, 8.337e17, 7.2582e17, 6.1794e17, 5.278e17, 4.554e17, 3.83e17, 3.3076e17,
    2.7852e17, 2.3714e17, 2.0662e17, 1.761e17, 1.5518e17, 1.3426e17, 1.1566e17, 9.938e16,
    8.31e16, 7.3072e16, 6.3044e16, 5.4604e16, 4.7752e16, 4.09e16, 3.622e16, 3.154e16,
    2.7632e16, 2.4496e16, 2.136e16, 1.945e16, 1.754e16, 1.563e16, 1.372e16, 1.181e16,
    1.07332e16, 9.6564e15, 8.5796e15, 7.5028e15, 6.426e15])

# The model's own levels (km), temperature (K) and pressure (hPa).
AFGL_LEVELS_KM = np.array(
    [float(z) for z in range(26)] + [27.5, 30.0, 32.5, 35.0, 37.5, 40.0, 42.5, 45.0, 47.5,
                                     50.0, 55.0, 60.0])
AFGL_TEMPERATURE_K = np.array([
    288.2, 281.7, 275.2, 268.7, 262.2, 255.7, 249.2, 242.7, 236.2, 229.7, 223.3, 216.8,
    216.7, 216.7, 216.7, 216.7, 216.7, 216.7, 216.7, 216.7, 216.7, 217.6, 218.6, 219.6,
    220.6, 221.6, 224.0, 226.5, 230.0, 236.5, 242.9, 250.4, 257.3, 264.2, 270.6, 270.7,
    260.8, 247.0])
AFGL_PRESSURE_HPA = np.array([
    1013.0, 898.8, 795.0, 701.2, 616.6, 540.5, 472.2, 411.1, 356.5, 308.0, 265.0, 227.0,
    194.0, 165.8, 141.7, 121.1, 103.5, 88.5, 75.65, 64.67, 55.29, 47.29, 40.47, 34.67,
    29.72, 25.49, 17.43, 11.97, 8.01, 5.746, 4.15, 2.871, 2.06, 1.491, 1.09, 0.7978,
    0.4253, 0.2196])

NAME = "AFGL U.S. Standard Atmosphere (Anderson et al., 1986)"

_BOUNDARIES_KM = np.arange(61, dtype=np.float64)


def _layer_mean(boundary_values):
    # The tool's own form: halfway between the boundaries, linearly.
    return 0.5 * (boundary_values[1:] - boundary_values[:-1]) + boundary_values[:-1]


def air_density():
    """Air number density of the 60 layers, molec/cm3, as the tool divides by it."""
    return _layer_mean(AIR_DENSITY_BOUNDARIES)


def temperature():
    """Temperature of the 60 layers, K."""
    return _layer_mean(np.interp(_BOUNDARIES_KM, AFGL_LEVELS_KM, AFGL_TEMPERATURE_K))


def pressure():
    """Pressure of the 60 layers, hPa: ideal gas on the layer's temperature
    and the tool's air density (molec/cm3 -> m-3, Pa -> hPa)."""
    return air_density() * 1.0e6 * BOLTZMANN * temperature() / 100.0


def to_number_density(units):
    """The factor, per layer or 1.0, from a profile in ``units`` (the
    dataset's) to molec cm-3: a mixing ratio times the air density it was
    divided by.

    >>> to_number_density("molec cm-3")
    1.0
    """
    return 1.0 if units == NUMBER_DENSITY else air_density()
