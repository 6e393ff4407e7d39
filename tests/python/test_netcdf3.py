"""The streaming netCDF-3 writer against the netCDF library itself: the
same bytes for the same product, whatever sizes and attribute kinds."""

import netCDF4
import numpy as np
import pytest

from no2avk.netcdf3 import write_netcdf3
from no2avk.variable import Blocks, Variable
import no2avk.netcdf3 as netcdf3


def library_copy(path, dims, attrs, variables):
    """The same product written by the netCDF library: header first, no fill."""
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.set_fill_off()
        for name, value in attrs.items():
            nc.setncattr(name, value)
        for name, size in dims.items():
            nc.createDimension(name, size)
        made = []
        for var in variables:
            out = nc.createVariable(var.name, var.values.dtype, var.dims)
            for name, value in {**var.attrs, **({} if var.units is None
                                                 else {"units": var.units})}.items():
                out.setncattr(name, value)
            out.set_auto_maskandscale(False)
            made.append((out, var.values))
        for out, values in made:
            out[...] = values[:] if isinstance(values, Blocks) else values


def products():
    rng = np.random.default_rng(2)
    yield "scalars only", {}, {"title": "x"}, [
        Variable("a", (), "km", {}, np.float64(1.5)),
        Variable("b", (), None, {}, np.int32(-7)),
    ]
    yield "odd text lengths and empty text", {"n": 3}, {"t": "", "u": "abc", "v": "abcde",
                                                       "d": 2.5, "i": np.int32(4)}, [
        Variable("x", ("n",), "1", {"description": ""}, rng.random(3)),
        Variable("idx", ("n",), None, {"description": "z" * 7}, np.arange(3, dtype=np.int32)),
    ]
    n = 3 * (netcdf3._BLOCK_BYTES // 8 // 60) + 17    # several blocks and a rest
    values = rng.standard_normal((n, 60))
    values[5, 3] = np.nan
    values[7, 1] = -0.0
    yield "arrays of several blocks, NaN and -0", {"time": n, "vertical": 60, "pair": 2}, {}, [
        Variable("kernel", ("time", "vertical"), None, {"description": "k"}, values),
        Variable("bounds", ("vertical", "pair"), "km", {}, rng.random((60, 2))),
        Variable("index", ("time",), None, {}, np.arange(n, dtype=np.int32)),
        # Formed a block of rows at a time, as the writer asks for them.
        Variable("scaled", ("time", "vertical"), None, {},
                 Blocks(values.shape, lambda a, b: values[a:b] * 2.0)),
    ]
    # An enumeration (bytes, -1 outside its range) and texts as characters,
    # of lengths that leave a rest of 1 to 3 bytes of padding.
    yield "bytes with byte attributes, and characters", {"time": 5, "string_7": 7,
                                                         "string_1": 1}, {}, [
        Variable("cloud_type", ("time",), None,
                 {"valid_min": np.int8(0), "valid_max": np.int8(3),
                  "flag_values": np.arange(4, dtype=np.int8), "flag_meanings": "a b c d"},
                 np.array([0, -1, 3, 2, 1], dtype=np.int8)),
        Variable("sensor_name", ("string_7",), None, {}, np.frombuffer(b"OHP.001", dtype="S1")),
        Variable("blank", ("string_1",), None, {}, np.zeros(1, dtype="S1")),
        Variable("twilight", ("time",), None, {}, np.array([0, 1, 1, -1, 0], dtype=np.int8)),
    ]


@pytest.mark.parametrize("what,dims,attrs,variables", list(products()),
                         ids=[p[0] for p in products()])
def test_same_bytes_as_the_netcdf_library(tmp_path, what, dims, attrs, variables):
    ours, theirs = tmp_path / "ours.nc", tmp_path / "theirs.nc"
    write_netcdf3(ours, dims, attrs, variables)
    library_copy(theirs, dims, attrs, variables)
    assert ours.read_bytes() == theirs.read_bytes()
    # Over a longer file (the writer empties only a file that is not empty):
    # nothing of it stays behind.
    ours.write_bytes(b"earlier" * 10000)
    write_netcdf3(ours, dims, attrs, variables)
    assert ours.read_bytes() == theirs.read_bytes()


@pytest.mark.parametrize("variable,error", [
    (Variable("s", ("n",), None, {}, np.zeros(3, dtype=np.float32)), TypeError),
    (Variable("s", ("n",), None, {}, np.zeros(4)), ValueError),
])
def test_what_it_cannot_write_is_refused_before_writing(tmp_path, variable, error):
    out = tmp_path / "x.nc"
    with pytest.raises(error, match="s:"):
        write_netcdf3(out, {"n": 3}, {}, [variable])
    assert not out.exists()


def test_a_variable_whose_values_lack_its_dimensions_cannot_be_made():
    with pytest.raises(ValueError, match=r"s: values of shape \(3,\) for the dimensions "
                                         r"\('n', 'vertical'\)"):
        Variable("s", ("n", "vertical"), None, {}, np.zeros(3))
