"""Time and peak memory of the air mass for a long series (500000 x 60).

    /usr/bin/python3 bench/air_mass_bench.py [N]

Prints the time of air_mass() with its full-size results (their first touch
included, as an export pays it), the time of the computation alone (the
same blocks into reused memory), and the peak memory it allocates (numpy's allocations, traced) against the
value arrays (kernels and a-priori profiles, 2 x N x 60 doubles) and the two
location arrays."""

import os
import sys
import time
import tracemalloc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402

from no2avk import air_mass as am  # noqa: E402


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 500000
    rng = np.random.default_rng(1)
    zenith, azimuth = rng.uniform(84, 93, n), rng.uniform(0, 360, n)
    kernel, apriori = rng.uniform(0.2, 1.5, (n, 60)), rng.uniform(1e8, 5e9, (n, 60))
    values_mb = 2 * n * 60 * 8 / 2 ** 20
    tracemalloc.start()
    t = time.perf_counter()
    result = am.air_mass(50.8, 4.36, zenith, azimuth, (kernel, apriori))
    whole = time.perf_counter() - t
    extra = tracemalloc.get_traced_memory()[1] / 2 ** 20
    tracemalloc.stop()
    del result
    grid = am._grid(am.ALTITUDE_BOUNDS_KM, am.SCATTERING_KM)
    lat, lon, w = (np.zeros((min(am._BLOCK, n), 60)) for _ in range(3))
    factors = am._weight_factors((kernel, apriori), n, 60)
    t = time.perf_counter()
    for rows, frame, work in am._blocks(50.8, 4.36, zenith, azimuth, grid):
        m = rows.stop - rows.start
        am._locate(frame, work, lat[:m], lon[:m])
        am._centre_and_ends(work, am._block_weights(factors, rows, w[:m]))
    compute = time.perf_counter() - t
    print(f"{n} measurements x 60 layers, one core")
    print(f"air_mass with its results: {whole:.3f} s")
    print(f"computation alone:         {compute:.3f} s")
    print(f"peak memory allocated: {extra:.0f} MB; value arrays {values_mb:.0f} MB, "
          f"location arrays {values_mb:.0f} MB")


if __name__ == "__main__":
    main()
