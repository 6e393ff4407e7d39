"""The chunks deflated on threads are the chunks HDF5's own filters make."""
import subprocess

import h5py
import netCDF4
import numpy as np
import pytest

import no2avk
from no2avk import cf, chunks


def _define(path, shape, chunksizes):
    """A netCDF-4 variable as the CF writer defines its compressed ones."""
    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    names = [f"d{i}" for i in range(len(shape))]
    for name, size in zip(names, shape):
        nc.createDimension(name, size)
    var = nc.createVariable("v", np.float64, names, zlib=True, complevel=4, shuffle=True,
                            fill_value=np.nan, chunksizes=chunksizes)
    var.set_auto_maskandscale(False)
    return nc, var


def _chunks_of(path):
    with h5py.File(path, "r") as f:
        d = f["v"]
        found = {}
        for i in range(d.id.get_num_chunks()):
            offset = d.id.get_chunk_info(i).chunk_offset
            found[offset] = d.id.read_direct_chunk(offset)
        return found, d[...]


def _values(shape, seed=3):
    """Printed-precision values with NaN (asterisk fields) and both signs."""
    rng = np.random.default_rng(seed)
    values = np.round(rng.normal(0, 1e9, shape), -5)
    values.flat[::7] = np.nan
    values.flat[3::11] *= -1e-20
    return values


@pytest.mark.parametrize("staging_bytes, piece_rows", [
    (0, 5),            # byte planes gathered from the array, five rows at a time
    (0, None),         # the same in the pieces of a real run
    (1 << 30, None),   # byte planes from a copy of each chunk
])
@pytest.mark.parametrize("shape, chunksizes, threads", [
    ((40, 6), (16, 4), 3),      # edge chunks in both dimensions, padded with the fill value
    ((32, 8), (16, 4), 1),      # chunks that tile the array exactly, one thread
    ((1000,), (300,), 4),       # a series: one dimension, last chunk short
    ((5, 60), (5, 60), 2),      # a single chunk
    ((9, 5), (4, 2), 16),       # more threads than chunks
    ((6, 5, 7), (4, 2, 3), 3),  # three dimensions, edges in each
])
def test_deflated_chunks_equal_the_libraries_own(tmp_path, shape, chunksizes, threads,
                                                 staging_bytes, piece_rows, monkeypatch):
    if piece_rows:
        monkeypatch.setattr(chunks, "_PIECE_ROWS", piece_rows)
    values = _values(shape)
    library, ours = tmp_path / "library.nc", tmp_path / "ours.nc"
    nc, var = _define(library, shape, chunksizes)
    var[...] = values
    nc.close()
    nc, _ = _define(ours, shape, chunksizes)
    nc.close()
    with h5py.File(ours, "r+") as f:
        chunks.write_deflated([(f["v"], values)], 4, threads=threads,
                              staging_bytes=staging_bytes)

    expected, _ = _chunks_of(library)
    found, back = _chunks_of(ours)
    assert sorted(found) == sorted(expected)
    for offset in expected:
        assert found[offset] == expected[offset], offset
    np.testing.assert_array_equal(back.view(np.uint64), values.view(np.uint64))


def test_values_of_another_shape_are_refused(tmp_path):
    nc, _ = _define(tmp_path / "v.nc", (10, 4), (5, 4))
    nc.close()
    with h5py.File(tmp_path / "v.nc", "r+") as f, pytest.raises(ValueError, match="10, 4"):
        chunks.write_deflated([(f["v"], np.zeros((4, 10)))], 4)


def _through_hdf5_filters(written):
    def write(datasets, level):
        """The arrays written the ordinary way: HDF5 runs the filters itself."""
        for dset, values in datasets:
            dset[...] = values
            written.append(dset.name)
    return write


def test_cf_file_equals_the_one_hdf5_filters_write(result_dir, tmp_path, monkeypatch):
    ds = no2avk.read_directory(str(result_dir))
    ds.attrs["history"] = "fixed"
    ours, library = tmp_path / "ours.nc", tmp_path / "library.nc"
    cf.write_netcdf(ds, ours)
    written = []
    monkeypatch.setattr(chunks, "write_deflated", _through_hdf5_filters(written))
    cf.write_netcdf(ds, library)
    assert sorted(written) == ["/fractional_day", "/kernel", "/profile", "/time", "/year"]

    def header(path):
        done = subprocess.run(["ncdump", "-hs", str(path)], capture_output=True, text=True,
                              check=True)
        return done.stdout.split("\n", 1)[1]      # the first line names the file
    assert header(ours) == header(library)
    with h5py.File(ours, "r") as a, h5py.File(library, "r") as b:
        assert sorted(a) == sorted(b)
        for name in a:
            if a[name].chunks is None:
                continue
            assert a[name].id.get_num_chunks() == b[name].id.get_num_chunks() > 0, name
            for i in range(a[name].id.get_num_chunks()):
                offset = b[name].id.get_chunk_info(i).chunk_offset
                assert a[name].id.read_direct_chunk(offset) == \
                    b[name].id.read_direct_chunk(offset), (name, offset)


def test_failing_chunk_leaves_earlier_file_and_no_temporary(result_dir, tmp_path, monkeypatch):
    out = tmp_path / "results.nc"
    out.write_bytes(b"earlier")
    ds = no2avk.read_directory(str(result_dir))
    real = chunks.shuffled_deflate

    def failing(values, origin, *rest):
        if values.ndim == 2:
            raise MemoryError("no room for the chunk")
        return real(values, origin, *rest)
    monkeypatch.setattr(chunks, "shuffled_deflate", failing)
    with pytest.raises(MemoryError):
        no2avk.write_netcdf(ds, out)
    assert out.read_bytes() == b"earlier"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["results.nc", no2avk.KERNEL_FILE, no2avk.PROFILE_FILE, "input_file_no2_avk.dat"])
