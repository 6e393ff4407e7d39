#!/usr/bin/env python3
"""Reference local solar times for the calendar test (LoctimeTable.SinglePrecisionCoefficients).

An evaluation of the equation of time apart from the C++ code: the day of the
year comes from Python's own calendar, the coefficients and the day-angle
factor 6.28318 are rounded to single precision (struct's "f") and then used
in double-precision arithmetic, in the order the series is written:

    e = 0.032077 sin g
    e = 0.001868 cos g + 0.000075 - e
    e = e - 0.014615 cos 2g
    eot = (e - 0.04089 sin 2g) * 229.18          (minutes)
    local solar time = eot / 60 + uth - lonw / 15

Run it to print the table of the test: python3 tests/numeric/loctime_reference.py
"""
import datetime
import math
import struct


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def local_solar_time(day, month, year, lonw, uth):
    doy = datetime.date(year, month, day).timetuple().tm_yday
    g = (doy - 1.0) * single(6.28318) / 365.0
    e = single(0.032077) * math.sin(g)
    e = single(0.001868) * math.cos(g) + single(0.000075) - e
    e = e - single(0.014615) * math.cos(2.0 * g)
    eot = (e - single(0.04089) * math.sin(2.0 * g)) * single(229.18)
    return eot / 60.0 + (uth - lonw / 15.0)


CASES = [
    (1, 1, 2013, 0.0, 12.0),
    (15, 1, 2013, 0.0, 12.0),
    (21, 6, 2013, -30.0, 4.0),
    (27, 10, 2013, 0.0, 12.0),
    (31, 12, 2013, 0.0, 12.0),
]

if __name__ == "__main__":
    for day, month, year, lonw, uth in CASES:
        value = local_solar_time(day, month, year, lonw, uth)
        print(f"{{{{{day}, {month}, {year}}}, {lonw}, {uth}, {value!r}}},")
