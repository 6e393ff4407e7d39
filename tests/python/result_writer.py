"""Writes result files in the exact layout of no2avk, for tests that cannot
wait for a run of the real tool.

The formatting here is done independently of the reader in tools/no2avk.py:
the reader parses fixed columns, this module builds them with str.format.
"""

import os

LAYERS = 60
KERNEL_TITLE = "% NO2 column averaging kernels"
PROFILE_TITLE = "% NO2 profiles corresponding to averaging kernels"
LABELS = ("% Latitude (\u00b0)", "% Longitude (\u00b0)", "% Wavelength (nm)")
KERNEL_COLUMNS = ("% Year  Fractional day    NO2 column AVK "
                  "(altitude range: 0.5-59.5km/step 1km)")
PROFILE_COLUMNS = ("% Year  Fractional day    NO2 vertical profiles "
                   "(altitude range: 0.5-59.5km/step 1km; unit: {})")
UNIT_WORDS = {1: "molec/cm3", 0: "vmr"}


def exponent_field(x):
    """Width 10, 4 digits: 0.1234E+01, -.1234E-01, 0.1234+100, or asterisks."""
    if x != x or abs(x) == float("inf"):
        return "*" * 10
    if x == 0:
        return "0.0000E+00"
    # 4 significant digits, rounded, as d.ddd then moved behind the point.
    s = f"{abs(x):.3e}"
    digits = s[0] + s[2:5]
    exponent = int(s[6:]) + 1
    lead = "-" if x < 0 else "0"
    if abs(exponent) < 100:
        text = f"{lead}.{digits}E{exponent:+03d}"
    else:
        text = f"{lead}.{digits}{exponent:+04d}"
    return text if len(text) == 10 else "*" * 10


def fixed_field(x, width, decimals):
    text = f"{x:{width}.{decimals}f}"
    return text if len(text) == width else "*" * width


def header_value(x, wide_ok=False):
    text = f"{x:6.2f}"
    if len(text) == 6 or (wide_ok and len(text) == 7 and text.startswith("-")):
        return text
    return "*" * 6


def header_lines(kind, latitude, longitude, wavelength, unit=1):
    title = KERNEL_TITLE if kind == "kernel" else PROFILE_TITLE
    columns = KERNEL_COLUMNS if kind == "kernel" else PROFILE_COLUMNS.format(
        UNIT_WORDS.get(unit, "vmr"))
    values = (header_value(latitude), header_value(longitude, wide_ok=True),
              header_value(wavelength))
    return [title] + [f"{label:<34}: {v}" for label, v in zip(LABELS, values)] + [columns]


def record(year, day, values):
    assert len(values) == LAYERS
    text = (f"{int(year):6d} " + fixed_field(day, 12, 5) + " " * 8
            + "".join(" " + exponent_field(v) for v in values))
    assert len(text) == 687, len(text)
    return text


def encode(lines):
    return b"".join(line.encode("latin-1") + b"\r\n" for line in lines)


def parameter_text(latitude, longitude, wavelength=437.0, unit=1):
    """The tool's 18-line parameter file for a run at this place."""
    return (f"NO2 AVK run\nsynthetic\nwavelength (nm)\n{wavelength!r}\nlatitude\n"
            f"{latitude!r}\nlongitude\n{longitude!r}\nalbedo mode\n1\nalbedo\n0.05\n"
            f"series\nno2_series.dat\nprogress\n0\nprofile unit\n{unit}\n")


def write_pair(directory, years, days, kernels, profiles, latitude=45.5,
               longitude=6.25, wavelength=437.0, unit=1, parameters=True):
    """Write no2_avk_output.dat and no2_prof_output.dat, and the parameter
    file of the run unless ``parameters`` is false or the headers cannot
    show the place (asterisks); return the result files' paths."""
    printable = "*" not in header_value(latitude) + header_value(longitude, wide_ok=True)
    if parameters and printable:
        with open(os.path.join(directory, "input_file_no2_avk.dat"), "w") as f:
            f.write(parameter_text(latitude, longitude, wavelength, unit))
    paths = []
    for kind, name, rows in (("kernel", "no2_avk_output.dat", kernels),
                             ("profile", "no2_prof_output.dat", profiles)):
        lines = header_lines(kind, latitude, longitude, wavelength, unit)
        lines += [record(y, d, v) for y, d, v in zip(years, days, rows)]
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(encode(lines))
        paths.append(path)
    return tuple(paths)


def parse_field(text):
    """A printed exponent field back to a float, by its plain meaning."""
    text = text.strip()
    if set(text) == {"*"}:
        return float("nan")
    if "E" not in text:
        text = text[:6] + "E" + text[6:]
    return float(text)
