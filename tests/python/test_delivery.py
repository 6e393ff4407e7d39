"""The README's commands from a working folder to the archive's GEOMS file,
with the real tool, on a generated station (NO2AVK_EXAMPLE_DIR holds its
inputs, NO2AVK_TOOL is the tool) and the example station's metadata."""

import os
import re
import shutil

import numpy as np
import pytest

import no2avk
from conftest import EXAMPLE, TOOL, harp
from test_readme_recipes import run_recipe

pytestmark = pytest.mark.usefixtures("real_tool_given")


def test_the_delivery_commands_give_a_file_harp_ingests(tmp_path):
    station = tmp_path / "ohp"
    shutil.copytree(EXAMPLE, station)
    results = no2avk.read_directory(str(station))
    for name in (no2avk.KERNEL_FILE, no2avk.PROFILE_FILE):
        (station / name).unlink()                    # the recipe makes them anew
    years = results["year"].values.astype(int)
    days = results["fractional_day"].values
    order = np.lexsort((days, years))
    (station / "columns.txt").write_text(
        "year day column random systematic\n"
        + "".join(f"{years[i]} {days[i]:.5f} {3e15 + 1e12 * i:.6e} 1e14 2e14\n" for i in order))
    (station / "meta.toml").write_text(no2avk.metadata.example())     # as filled in
    out = run_recipe("delivery", tmp_path, path_prefix=[os.path.dirname(TOOL)])
    name = out.splitlines()[-1]
    assert re.fullmatch(r"groundbased_uvvis\.doas\.zenith\.no2_iasb001_haute\.provence_"
                        r"\d{8}t\d{6}z_\d{8}t\d{6}z_001\.h5", name), out
    report = harp("harpcheck", tmp_path / name)
    assert re.search(r"GEOMS-TE-UVVIS-DOAS-ZENITH-GAS-007-NO2 .*time=%d, vertical=60.*\[OK\]"
                     % len(days), report), report
