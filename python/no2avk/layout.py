"""The layout of the two result files, for the reader and every export:
names, header lines and fixed columns."""

import re

import numpy as np

KERNEL_FILE = "no2_avk_output.dat"
PROFILE_FILE = "no2_prof_output.dat"

LAYERS = 60
# One layer is 1 km thick: in cm, for columns from number densities.
LAYER_CM = 1.0e5
ALTITUDE_KM = np.arange(LAYERS, dtype=np.float64) + 0.5
# Layer edges, one row per layer: 0-1 km ... 59-60 km.
ALTITUDE_BOUNDS_KM = np.stack([ALTITUDE_KM - 0.5, ALTITUDE_KM + 0.5], axis=1)

# The files are Latin-1: the degree sign in the labels is the single byte 0xB0.
ENCODING = "latin-1"
EOL = b"\r\n"

KERNEL_TITLE = "% NO2 column averaging kernels"
PROFILE_TITLE = "% NO2 profiles corresponding to averaging kernels"
HEADER_LABELS = (
    ("station_latitude", "% Latitude (\u00b0)                    : "),
    ("station_longitude", "% Longitude (\u00b0)                   : "),
    ("wavelength", "% Wavelength (nm)                 : "),
)
KERNEL_COLUMNS = ("% Year  Fractional day    NO2 column AVK "
                  "(altitude range: 0.5-59.5km/step 1km)")
_PROFILE_COLUMNS_HEAD = ("% Year  Fractional day    NO2 vertical profiles "
                         "(altitude range: 0.5-59.5km/step 1km; unit: ")
# The CF units of a profile in number densities.
NUMBER_DENSITY = "molec cm-3"
# Unit word of the profile title line -> (CF units, long_name, standard_name).
PROFILE_UNITS = {
    "molec/cm3": (NUMBER_DENSITY, "NO2 number density", None),
    "vmr": ("mol mol-1", "NO2 volume mixing ratio",
            "mole_fraction_of_nitrogen_dioxide_in_air"),
}
HEADER_LINES = 5

# A measurement record: I6 year, blank, F12.5 fractional day, 8 blanks,
# then 60 times a blank and a 10-character exponent field.
YEAR_COLS = slice(0, 6)
DAY_COLS = slice(7, 19)
STAMP_COLS = slice(0, 19)        # year and day: must agree between the files
FIRST_VALUE_COL = 27             # 0-based start of the first blank+value cell
CELL = 11
RECORD_LENGTH = FIRST_VALUE_COL + LAYERS * CELL   # 687
LINE_LENGTH = RECORD_LENGTH + len(EOL)

_HEADER_VALUE = re.compile(r" *-?\d+\.\d\d")
# Longitudes of -100 and below need a seventh character.
_WIDE_LONGITUDE = re.compile(r"-\d{3}\.\d\d")
