"""The twilight of each measurement against the tool's own choice of tables:
the tool's calendar and table-pair routines, compiled from its sources, on
a table of cases near local noon and midnight, east and west of Greenwich,
and on random times, bit for bit."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import ROOT, make_values
from no2avk import twilight as tw

# The tool's chain for one measurement: day number and hour from the
# fractional day, the clamps of day and longitude, the date, the local solar
# time and the pair, printed exactly.
HARNESS = r"""
#include <cstdio>
#include "interp/albedo_selection.hpp"
#include "interp/table_pair.hpp"
#include "main/location_checks.hpp"
#include "main/series_grammar.hpp"
#include "numeric/calendar.hpp"
using namespace no2avk;
int main() {
  double y, d, lon;
  while (std::scanf("%lf %lf %lf", &y, &d, &lon) == 3) {
    RunParameters p;
    p.longitude = lon;
    const Station s = ClampLocation(p);
    const double t = DayNumberOf(d);
    const double lst = LOCTIME_FCT(JJDAT(ClampDayNumber(t), y), -s.longitude, UtHourOf(d, t));
    std::printf("%a %d\n", lst,
                SelectTablePair(ReduceToDayHours(lst)) == TablePair::Sunrise ? 0 : 1);
  }
}
"""
SOURCES = ["numeric/calendar.cpp", "numeric/truncation.cpp", "interp/table_pair.cpp",
           "interp/albedo_selection.cpp", "main/location_checks.cpp"]


@pytest.fixture(scope="module")
def tool_chain(tmp_path_factory):
    """A function (years, days, longitudes) -> (local solar times, pairs) by
    the tool's own code, built as the tool is (no contraction into FMA)."""
    compiler = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
    if compiler is None:
        pytest.fail("no C++ compiler (c++ or $CXX) to build the tool's calendar routines")
    folder = tmp_path_factory.mktemp("chain")
    (folder / "chain.cpp").write_text(HARNESS)
    exe = folder / "chain"
    src = os.path.join(ROOT, "src")
    built = subprocess.run([compiler, "-std=c++20", "-O2", "-ffp-contract=off", "-I", src,
                            str(folder / "chain.cpp"), *(os.path.join(src, s) for s in SOURCES),
                            "-o", str(exe)], capture_output=True, text=True)
    assert built.returncode == 0, built.stderr

    def run(years, days, longitudes):
        text = "".join(f"{y!r} {d!r} {lon!r}\n" for y, d, lon in zip(years, days, longitudes))
        done = subprocess.run([str(exe)], input=text, capture_output=True, text=True, check=True)
        rows = [line.split() for line in done.stdout.splitlines()]
        return (np.array([float.fromhex(r[0]) for r in rows]),
                np.array([int(r[1]) for r in rows], dtype=np.int8))
    return run


def ours(years, days, longitudes):
    """local_solar_time and twilight, one station (longitude) at a time."""
    years, days, longitudes = map(np.asarray, (years, days, longitudes))
    hours, pairs = np.empty(len(days)), np.empty(len(days), dtype=np.int8)
    for lon in np.unique(longitudes):
        at = longitudes == lon
        hours[at] = tw.local_solar_time(years[at], days[at], float(lon))
        pairs[at] = tw.twilight(years[at], days[at], float(lon))
    return hours, pairs


def day_at(ut_hours, day=172):
    return day + ut_hours / 24.0


# (what, year, fractional day, longitude east, expected twilight). Local
# noon at 7.985 E on 21 June is near 11:29 UT, at 105.3 W near 19:03 UT;
# near midnight the local time wraps past 24 h east and below 0 h west,
# which the tool brings back into 0-24 h before its choice.
CASES = [
    ("east, 2 min before noon", 2013, day_at(11 + 27 / 60), 7.985, tw.SUNRISE),
    ("east, 2 min after noon", 2013, day_at(11 + 31 / 60), 7.985, tw.SUNSET),
    ("west, 2 min before noon", 2013, day_at(19 + 1 / 60), -105.3, tw.SUNRISE),
    ("west, 2 min after noon", 2013, day_at(19 + 5 / 60), -105.3, tw.SUNSET),
    ("far east, just after midnight (above 24 h)", 2013, day_at(14.1), 150.0, tw.SUNRISE),
    ("far east, just before midnight", 2013, day_at(13.9), 150.0, tw.SUNSET),
    ("far west, just before midnight (below 0 h)", 2013, day_at(9.9), -150.0, tw.SUNSET),
    ("far west, just after midnight", 2013, day_at(10.1), -150.0, tw.SUNRISE),
    # At 180 these would be just past midnight (east) and just before it (west).
    ("date line east, clamped to 179.5", 2013, day_at(12.04), 180.0, tw.SUNSET),
    ("date line west, clamped to -179.5", 2013, day_at(12.0), -180.0, tw.SUNRISE),
    ("January day clamped to day 15", 2013, 3.5, 0.0, tw.SUNRISE),
    ("late October, noon at 11:44 UT", 2013, 300 + 11.8 / 24, 0.0, tw.SUNSET),
    ("leap year, 31 December clamped to day 349", 2012, 366.495, 0.0, tw.SUNRISE),
]


@pytest.mark.parametrize("what, year, day, longitude, expected", CASES,
                         ids=[c[0] for c in CASES])
def test_twilight_is_the_tools_choice_near_noon_and_midnight(tool_chain, what, year, day,
                                                             longitude, expected):
    hours, pairs = tool_chain([float(year)], [day], [longitude])
    assert pairs[0] == expected, f"the tool itself chose {pairs[0]} (local time {hours[0]})"
    mine_hours, mine = ours([float(year)], [day], [longitude])
    assert mine_hours[0] == hours[0]
    assert mine[0] == expected


def test_local_solar_time_equals_the_tools_bit_for_bit(tool_chain):
    rng = np.random.default_rng(11)
    n = 20000
    years = np.concatenate([rng.integers(1899, 2102, n).astype(float),
                            rng.uniform(1890, 2110, 200)])
    days = np.concatenate([rng.uniform(-3, 400, n), rng.uniform(0, 367, 200)])
    longitudes = np.concatenate([rng.choice([-180.0, -179.5, -179.2, -105.3, 0.0, 7.98512,
                                             57.5, 179.75, 180.0], n),
                                 rng.uniform(-180, 180, 200)])
    # Times a hair from local noon, where the last bit decides the pair.
    near_noon, _ = ours(years, days, longitudes)
    days_noon = days + (12.0 - (near_noon % 24.0)) / 24.0 + rng.uniform(-1e-12, 1e-12, days.size)
    years, days, longitudes = (np.concatenate([a, a]) for a in (years, days, longitudes))
    days[n + 200:] = days_noon
    hours, pairs = tool_chain(years, days, longitudes)
    mine_hours, mine = ours(years, days, longitudes)
    np.testing.assert_array_equal(mine_hours.view(np.int64), hours.view(np.int64))
    np.testing.assert_array_equal(mine, pairs)
    assert 0 < np.count_nonzero(pairs[n + 200:]) < n + 200     # both sides of noon


def test_the_dataset_carries_twilight_as_cf_flags(tmp_path):
    days = [172 + (11 + 27 / 60) / 24, 172 + (11 + 31 / 60) / 24, 1e7]
    kernels, profiles = make_values(3, 1)
    rw.write_pair(tmp_path, [2013, 2013, 2013], days, kernels, profiles, latitude=46.55,
                  longitude=7.985)
    with pytest.warns(no2avk.ResultFileWarning):
        ds = no2avk.read_directory(str(tmp_path))
    twilight = ds["twilight"]
    assert twilight.dims == ("time",) and twilight.dtype == np.int8
    # The day of 1e7 is too wide for its field: its time is not known.
    assert twilight.values.tolist() == [0, 1, -1]
    assert twilight.attrs["flag_values"].tolist() == [0, 1]
    assert twilight.attrs["flag_meanings"] == "sunrise sunset"
