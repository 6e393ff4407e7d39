"""Shuffled, deflated HDF5 chunks made on several threads.

HDF5 runs a dataset's filters one chunk at a time on the writing thread, so
zlib alone takes seconds for the arrays of a long run.  Here the chunks are
encoded as those filters encode them, by zlib on a pool of threads (it lets
go of the GIL), and written as raw chunks: the file's layout, filters and
fill value stay the ones the netCDF library defined.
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


# What the threads together may hold in copies of whole chunks.  A copy
# makes the byte planes three times faster to gather, but at one 15 MB
# chunk per thread it would cost many cores more memory than the run's
# arrays can spare; with few threads the copies fit and speed counts most.
STAGING_BYTES = 32 << 20


# Rows of a chunk gathered at a time when not staged: a thread then holds
# a fraction of a byte plane, not the plane of a 15 MB chunk.
_PIECE_ROWS = 1 << 14


def _byte_planes(values, origin, chunks, staged):
    """(byte, rows) pieces of one chunk: byte 0 of every element in C order,
    then byte 1, ..., each piece whole rows; from a copy of the chunk when
    staged, else straight from the array."""
    size = values.dtype.itemsize
    ends = [min(o + c, n) for o, c, n in zip(origin, chunks, values.shape)]
    region = tuple(slice(o, e) for o, e in zip(origin, ends))
    if staged:
        block = np.ascontiguousarray(values[region])
        elements = block.view(np.uint8).reshape(-1, size)
        for byte in range(size):
            yield byte, np.ascontiguousarray(elements[:, byte]).reshape(block.shape)
        return
    raw = values.view(np.uint8).reshape(values.shape[:-1] + (values.shape[-1] * size,))
    for byte in range(size):
        for first in range(origin[0], ends[0], _PIECE_ROWS):
            last = min(first + _PIECE_ROWS, ends[0])
            if values.ndim == 1:
                index = (slice(first * size + byte, last * size, size),)
            else:
                columns = slice(origin[-1] * size + byte, ends[-1] * size, size)
                index = (slice(first, last),) + region[1:-1] + (columns,)
            yield byte, np.ascontiguousarray(raw[index])


def shuffled_deflate(values, origin, chunks, level, fill, staged=False):
    """The bytes HDF5's shuffle and deflate filters make of one chunk.

    values is a C-ordered array in the dataset's byte order; a chunk that
    overhangs its edge is padded with the fill value, as HDF5 pads it.  The
    byte planes go to zlib a piece at a time, so a thread never holds the
    whole shuffled chunk.
    """
    fill_bytes = np.array(fill, dtype=values.dtype).reshape(1).view(np.uint8)
    chunks = tuple(chunks)
    deflate = zlib.compressobj(level)
    parts = []
    rows_done = [0] * values.dtype.itemsize
    for byte, piece in _byte_planes(values, origin, chunks, staged):
        if piece.shape[1:] != chunks[1:]:
            padded = np.full(piece.shape[:1] + chunks[1:], fill_bytes[byte], dtype=np.uint8)
            padded[tuple(slice(0, n) for n in piece.shape)] = piece
            piece = padded
        parts.append(deflate.compress(piece))
        rows_done[byte] += piece.shape[0]
        if rows_done[byte] == min(chunks[0], values.shape[0] - origin[0]) < chunks[0]:
            missing = (chunks[0] - rows_done[byte],) + chunks[1:]
            parts.append(deflate.compress(np.full(missing, fill_bytes[byte], dtype=np.uint8)))
    parts.append(deflate.flush())
    return b"".join(parts)


def write_deflated(datasets, level, threads=None, staging_bytes=STAGING_BYTES):
    """Write arrays into chunked, shuffled and deflated h5py datasets.

    datasets holds (h5py dataset, values) pairs, with no chunk written yet.
    Their chunks are compressed on one pool, at most two per thread in
    flight, and written in order; copied whole before shuffling when a copy
    for every thread fits in staging_bytes.
    """
    threads = threads or usable_cores()
    jobs = []
    largest = 0
    for dset, values in datasets:
        values = np.ascontiguousarray(values, dtype=dset.dtype)
        if values.shape != dset.shape:
            raise ValueError(f"{dset.name}: {values.shape} values for a {dset.shape} variable")
        if values.size == 0:
            continue
        largest = max(largest, int(np.prod(dset.chunks)) * dset.dtype.itemsize)
        # Every chunk's first index, in the order HDF5 lists them.
        jobs.extend((dset, values, origin, dset.chunks, dset.fillvalue) for origin in
                    itertools.product(*(range(0, n, c) for n, c in zip(dset.shape, dset.chunks))))
    staged = threads * largest <= staging_bytes
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        pending = collections.deque()
        for done, (dset, values, origin, chunks, fill) in enumerate(jobs, 1):
            pending.append((dset, origin, pool.submit(shuffled_deflate, values, origin,
                                                      chunks, level, fill, staged)))
            while pending and (len(pending) >= 2 * threads or done == len(jobs)):
                dset, origin, future = pending.popleft()
                dset.id.write_direct_chunk(origin, future.result(), filter_mask=0)
