"""Shuffled, deflated HDF5 chunks made on several threads.

HDF5 runs a dataset's filters one chunk at a time on the writing thread, so
zlib alone takes seconds for the arrays of a long run.  Here the chunks are
encoded as HDF5's shuffle and deflate filters encode them, by zlib on a pool
of threads (zlib lets go of the GIL while it compresses), and handed to the
file as raw chunks.  The file's layout, filters and fill value stay the ones
the netCDF library defined; only who runs the filters changes.
"""

import collections
import concurrent.futures
import itertools
import os
import zlib

import numpy as np


def usable_cores():
    """Cores this process may run on (a taskset or a container counts)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def chunk_origins(shape, chunks):
    """The first index of every chunk of an array, in the order HDF5 lists them."""
    return itertools.product(*(range(0, n, c) for n, c in zip(shape, chunks)))


def shuffled_deflate(values, origin, chunks, level, fill):
    """The bytes HDF5's shuffle and deflate filters make of one chunk.

    values is a C-ordered array in the dataset's byte order.  The shuffle
    filter stores byte 0 of every element, then byte 1, and so on, over the
    whole chunk in C order; a chunk that overhangs the array's edge is
    padded with the fill value, as HDF5 pads it.  Each byte plane is
    gathered straight from the array and fed to zlib, so a thread holds one
    plane, not a copy of the chunk.
    """
    size = values.dtype.itemsize
    raw = values.view(np.uint8).reshape(values.shape[:-1] + (values.shape[-1] * size,))
    fill_bytes = np.array(fill, dtype=values.dtype).reshape(1).view(np.uint8)
    ends = [min(o + c, n) for o, c, n in zip(origin, chunks, values.shape)]
    inner = tuple(slice(o, e) for o, e in zip(origin[:-1], ends[:-1]))
    edge = tuple(e - o for o, e in zip(origin, ends)) != tuple(chunks)
    deflate = zlib.compressobj(level)
    parts = []
    for byte in range(size):
        columns = slice(origin[-1] * size + byte, ends[-1] * size, size)
        plane = np.ascontiguousarray(raw[inner + (columns,)])
        if edge:
            padded = np.full(chunks, fill_bytes[byte], dtype=np.uint8)
            padded[tuple(slice(0, n) for n in plane.shape)] = plane
            plane = padded
        parts.append(deflate.compress(plane))
    parts.append(deflate.flush())
    return b"".join(parts)


def write_deflated(datasets, level, threads=None):
    """Write arrays into chunked, shuffled and deflated h5py datasets.

    datasets holds (h5py dataset, values) pairs; the datasets have no chunk
    written yet.  The chunks of all of them are compressed on one pool,
    at most two per thread in flight, and written in order as they finish.
    """
    threads = threads or usable_cores()
    jobs = []
    for dset, values in datasets:
        values = np.ascontiguousarray(values, dtype=dset.dtype)
        if values.shape != dset.shape:
            raise ValueError(f"{dset.name}: {values.shape} values for a {dset.shape} variable")
        if values.size == 0:
            continue
        fill = dset.fillvalue
        jobs.extend((dset, values, origin, dset.chunks, fill)
                    for origin in chunk_origins(dset.shape, dset.chunks))
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        pending = collections.deque()
        for dset, values, origin, chunks, fill in jobs:
            pending.append((dset, origin, pool.submit(shuffled_deflate, values, origin,
                                                      chunks, level, fill)))
            if len(pending) >= 2 * threads:
                _write_first(pending)
        while pending:
            _write_first(pending)


def _write_first(pending):
    dset, origin, future = pending.popleft()
    dset.id.write_direct_chunk(origin, future.result(), filter_mask=0)
