"""Time and peak memory of the air mass for a long series (500000 x 60).

    taskset -c 0 /usr/bin/python3 bench/air_mass_bench.py [N] [--twilight]

Prints, run on one core: the layers' latitudes and
longitudes formed a block at a time as the GEOMS export writes them (into
one reused buffer each, no full-size array), the centres and areas the HARP
product takes, and air_mass() with its full-size results (their first
touch included); and the peak memory each allocates
(numpy's allocations, traced) against the value arrays (kernels and
a-priori profiles, 2 x N x 60 doubles).  The Sun's angles are those of
measurements round the clock, half of them in the Earth's shadow, as in the
tool's benchmark case, or with --twilight those of twilight measurements
(zenith angles of 85 to 93 degrees), all out of it."""

import os
import sys
import time
import tracemalloc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402

from no2avk import air_mass as am  # noqa: E402


def timed(what):
    tracemalloc.start()
    t = time.perf_counter()
    result = what()
    seconds = time.perf_counter() - t
    peak = tracemalloc.get_traced_memory()[1] / 2 ** 20
    tracemalloc.stop()
    return result, seconds, peak


def main():
    args = [a for a in sys.argv[1:] if a != "--twilight"]
    n = int(args[0]) if args else 500000
    rng = np.random.default_rng(1)
    # Round the clock, or at twilight alone: all out of the Earth's shadow.
    low, high = (85, 93) if "--twilight" in sys.argv else (20, 160)
    zenith, azimuth = rng.uniform(low, high, n), rng.uniform(0, 360, n)
    kernel, apriori = rng.uniform(0.2, 1.5, (n, 60)), rng.uniform(1e8, 5e9, (n, 60))
    values_mb = 2 * n * 60 * 8 / 2 ** 20
    sounding = am.Sounding(50.8, 4.36, zenith, azimuth)
    rows = 2184                       # the GEOMS writer's block of 60 layers (1 MB)
    lat, lon = np.empty((rows, 60)), np.empty((rows, 60))

    def layers():
        for a in range(0, n, rows):
            b = min(a + rows, n)
            sounding.stored("latitude", a, b, lat[:b - a], -900000.0)
            sounding.stored("longitude", a, b, lon[:b - a], -900000.0)
    _, layers_s, layers_mb = timed(layers)
    _, centres_s, centres_mb = timed(
        lambda: am.air_mass(50.8, 4.36, zenith, azimuth, (kernel, apriori), layers=False))
    result, whole_s, whole_mb = timed(
        lambda: am.air_mass(50.8, 4.36, zenith, azimuth, (kernel, apriori)))
    del result
    print(f"{n} measurements x 60 layers ({sounding.dark.mean():.0%} in the Earth's shadow)")
    print(f"layers' latitudes and longitudes:     {layers_s:.3f} s, {layers_mb:5.0f} MB")
    print(f"centres and areas:                    {centres_s:.3f} s, {centres_mb:5.0f} MB")
    print(f"air_mass() with its full-size results: {whole_s:.3f} s, {whole_mb:5.0f} MB")
    print(f"value arrays {values_mb:.0f} MB")


if __name__ == "__main__":
    main()
