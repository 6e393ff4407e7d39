"""Fails, naming the Debian packages to install, when this interpreter lacks a
module that the companion or its tests import."""
import importlib.util
import sys

PACKAGES = {
    "numpy": "python3-numpy",
    "xarray": "python3-xarray",
    "matplotlib": "python3-matplotlib",
    "netCDF4": "python3-netcdf4",
    "h5py": "python3-h5py",
    "pytest": "python3-pytest",
    "dask": "python3-dask",
    "pyhdf": "python3-hdf4",
    "astropy": "python3-astropy",
    "erfa": "python3-erfa",
    "ephem": "python3-ephem",
    "h5netcdf": "python3-h5netcdf",
}

missing = [pkg for module, pkg in PACKAGES.items() if importlib.util.find_spec(module) is None]
if missing:
    print(f"{sys.executable} lacks the modules of {' '.join(missing)}: install them with "
          f"'make deps' or 'apt-get install -y {' '.join(missing)}', or configure with "
          f"-DNO2AVK_PYTHON_TESTS=OFF to build without the companion's tests")
    sys.exit(1)
