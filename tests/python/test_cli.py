import subprocess
import sys

import pytest
import xarray as xr

import no2avk
import result_writer as rw
from conftest import SCRIPT


def run(*args, cwd=None):
    return subprocess.run([sys.executable, SCRIPT, *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


def test_netcdf_command_in_current_directory(result_dir, tmp_path, monkeypatch):
    monkeypatch.chdir(result_dir)
    out = tmp_path / "series.nc"
    assert no2avk.main(["netcdf", "-o", str(out)]) == 0
    with xr.open_dataset(out) as ds:
        assert ds.sizes["time"] == 8
        assert ds.attrs["station_latitude"] == 45.5


@pytest.mark.parametrize("command", ["netcdf", "harp"])
def test_command_runs_as_a_script(result_dir, tmp_path, command):
    out = tmp_path / "series.nc"
    done = run(command, result_dir, "-o", out)
    assert (done.returncode, done.stderr) == (0, "")
    assert out.stat().st_size > 0


def test_harp_export_of_headers_only_is_one_line_and_status_2(tmp_path):
    rw.write_pair(tmp_path, [], [], [], [], unit=0)
    done = run("harp", tmp_path, "-o", tmp_path / "station.nc")
    assert done.returncode == 2
    assert done.stderr.splitlines() == [
        "no2avk.py: error: no measurements: the result files hold headers only, and a HARP "
        "product needs at least one measurement"]
    assert not (tmp_path / "station.nc").exists()


def _break_kernel(directory):
    path = directory / no2avk.KERNEL_FILE
    lines = path.read_bytes().split(b"\r\n")
    lines[6] = lines[6][:-1]
    path.write_bytes(b"\r\n".join(lines))


def _remove_profile(directory):
    (directory / no2avk.PROFILE_FILE).unlink()


@pytest.mark.parametrize("command", ["netcdf", "harp", "plot"])
@pytest.mark.parametrize("damage, message", [
    (_break_kernel, f"{no2avk.KERNEL_FILE}:7: 686 characters"),
    (_remove_profile, f"{no2avk.PROFILE_FILE}: No such file or directory"),
])
def test_refused_input_gives_one_line_and_status_2(result_dir, tmp_path, command,
                                                   damage, message):
    damage(result_dir)
    out = tmp_path / "earlier.out"
    out.write_bytes(b"earlier result")
    done = run(command, result_dir, "-o", out)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("no2avk.py: error: "), done.stderr
    assert message in lines[0]
    assert out.read_bytes() == b"earlier result"
    assert done.stdout == ""


@pytest.mark.parametrize("args", [[], ["netcdf"], ["convert", ".", "-o", "x"],
                                  ["plot", ".", "-o", "x.png", "--pick", "one"]])
def test_bad_arguments_give_status_2(args):
    assert run(*args).returncode == 2


def test_asterisk_warning_is_one_stderr_line(result_dir, tmp_path):
    path = result_dir / no2avk.PROFILE_FILE
    lines = path.read_bytes().split(b"\r\n")
    lines[9] = lines[9][:28] + b"*" * 10 + lines[9][38:]
    path.write_bytes(b"\r\n".join(lines))
    done = run("netcdf", result_dir, "-o", tmp_path / "x.nc")
    assert done.returncode == 0
    assert done.stderr.splitlines() == [
        f"no2avk.py: warning: {result_dir / no2avk.PROFILE_FILE}: 1 field(s) too wide "
        "for their columns (asterisks) read as NaN; first at line 10, column 29"]
