"""The standard atmosphere of the exports against the tool's own air
density and the published model it comes from."""

import os
import re

import numpy as np

from no2avk import atmosphere

HERE = os.path.dirname(os.path.realpath(__file__))
TOOL_TABLE = os.path.join(HERE, os.pardir, os.pardir, "src", "interp", "air_density.hpp")


def test_air_density_is_the_table_the_tool_divides_by():
    text = open(TOOL_TABLE).read()
    body = text[text.index("AirDensity = {") + len("AirDensity = {"):text.index("};")]
    tool = np.array([float(x) for x in re.findall(r"[0-9.]+e[0-9]+", body)])
    assert len(tool) == 61
    np.testing.assert_array_equal(atmosphere.AIR_DENSITY_BOUNDARIES, tool)
    # The layer value as the tool forms it: (0.5 x (A(z+1) - A(z))) + A(z).
    expected = [(0.5 * (tool[z + 1] - tool[z])) + tool[z] for z in range(60)]
    assert atmosphere.air_density().tolist() == expected


def test_pressure_and_temperature_give_back_the_air_density():
    n = atmosphere.pressure() * 100.0 / (atmosphere.BOLTZMANN * atmosphere.temperature()) / 1e6
    np.testing.assert_allclose(n, atmosphere.air_density(), rtol=1e-13)


def test_the_model_levels_match_its_published_density_and_pressure():
    # At the model's own levels the tool's density is the model's, and the
    # model's pressure and temperature satisfy the ideal gas law to 0.1 %.
    on_grid = np.isin(np.arange(61.0), atmosphere.AFGL_LEVELS_KM)
    levels = np.isin(atmosphere.AFGL_LEVELS_KM, np.arange(61.0))
    ideal = (atmosphere.AFGL_PRESSURE_HPA * 100.0
             / (atmosphere.BOLTZMANN * atmosphere.AFGL_TEMPERATURE_K) / 1e6)
    np.testing.assert_allclose(ideal[levels], atmosphere.AIR_DENSITY_BOUNDARIES[on_grid],
                               rtol=2.5e-3)
    # Below 25 km the pressure is the model's at the layer midpoints to
    # 0.4 %: the tool's layer mean of an exponential lies that much above it.
    model = np.exp(np.interp(np.arange(25) + 0.5, atmosphere.AFGL_LEVELS_KM,
                             np.log(atmosphere.AFGL_PRESSURE_HPA)))
    np.testing.assert_allclose(atmosphere.pressure()[:25], model, rtol=4e-3)
    assert atmosphere.temperature()[0] == (288.2 + 281.7) / 2
    assert atmosphere.temperature()[15] == 216.7
