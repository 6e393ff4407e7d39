"""The command-line options of the sounded air mass: the scattering
altitude, and the width of the sounded area where one is written."""

import argparse
import math

from .air_mass import EARTH_RADIUS_KM, SCATTERING_KM, WIDTH_KM


def _km(lowest, strict):
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        if not math.isfinite(value) or value < lowest or (strict and value == lowest) \
                or value >= math.pi * EARTH_RADIUS_KM:
            raise argparse.ArgumentTypeError(
                f"{text!r} is not a number of km {'above' if strict else 'at or above'} "
                f"{lowest:g} and below half the Earth's circumference")
        return value
    return parse


def add_options(parser, area=True):
    """Add --scattering-altitude and, with ``area``, --air-mass-width."""
    parser.add_argument("--scattering-altitude", type=_km(0.0, False), default=SCATTERING_KM,
                        metavar="KM",
                        help="altitude of the single scattering into the zenith that places "
                             f"the sounded air (default: {SCATTERING_KM:g} km, an assumption)")
    if area:
        parser.add_argument("--air-mass-width", type=_km(0.0, True), default=WIDTH_KM,
                            metavar="KM",
                            help=f"width of the sounded area (default: {WIDTH_KM:g} km)")
