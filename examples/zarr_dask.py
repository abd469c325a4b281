#!/usr/bin/env python3
"""Zarr and Dask with the kwz codec.

A 3-D stack of the corpus's grey photos (cropped to a common size) is written
to a Zarr array compressed with kwz.numcodecs.Kwz through dask.array on a
distributed LocalCluster of worker processes, read back with
dask.array.from_zarr, and compared with the source on the workers: exactly,
or within max_error.

    PYTHONPATH=build/site /usr/bin/python3 examples/zarr_dask.py [--max-error N]
        [--workers 4] [--slow] [--store DIR] [PHOTO_FOLDER]
"""
import argparse
import contextlib
import os
import pathlib
import sys
import tempfile

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import kwz
from kwz.numcodecs import Kwz

DEFAULT_PHOTOS = pathlib.Path(__file__).resolve().parents[2] / "shared" / "corpus" / "photo"


def read_pgm(path):
    """The samples of a binary PGM file of maximal value 255, as (h, w)."""
    blob = pathlib.Path(path).read_bytes()
    fields = blob.split(maxsplit=4)
    if fields[0] != b"P5" or int(fields[3]) != 255:
        raise ValueError(f"{path}: not an 8-bit binary PGM file")
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(fields[4][:w * h], np.uint8).reshape(h, w)


def photo_stack(paths):
    """The images cropped to the largest size they all have, stacked: (n, h, w)."""
    images = [read_pgm(p) for p in paths]
    h = min(i.shape[0] for i in images)
    w = min(i.shape[1] for i in images)
    return np.stack([i[:h, :w] for i in images])


@contextlib.contextmanager
def cluster(workers):
    """A client of a LocalCluster of worker processes that import kwz as this
    process does (its folder goes on their PYTHONPATH)."""
    here = str(pathlib.Path(kwz.__file__).resolve().parents[1])
    paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    os.environ["PYTHONPATH"] = os.pathsep.join([here] + [p for p in paths if p != here])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, host="127.0.0.1") as c, Client(c) as client:
        yield client


def write_and_check(stack, store, codec, chunks):
    """Writes the stack to a Zarr array at store through the cluster, reads it
    back and returns (bytes stored, largest difference from the source)."""
    source = da.from_array(stack, chunks=chunks)
    source.to_zarr(str(store), compressor=codec, overwrite=True)
    back = da.from_zarr(str(store))
    assert back.shape == stack.shape and back.dtype == np.uint8
    worst = int(abs(back.astype(np.int16) - source.astype(np.int16)).max().compute())
    stored = sum(f.stat().st_size for f in pathlib.Path(store).rglob("*") if f.is_file())
    return stored, worst


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("photos", nargs="?", default=str(DEFAULT_PHOTOS),
                    help="folder of grey .pgm photos (default: the shared corpus)")
    ap.add_argument("--max-error", type=int, default=0, help="0 lossless, 1-15 near-lossless")
    ap.add_argument("--slow", action="store_true", help="the slow coder")
    ap.add_argument("--workers", type=int, default=4, help="worker processes (default 4)")
    ap.add_argument("--store", help="Zarr folder to write (default: a temporary one)")
    args = ap.parse_args(argv)

    stack = photo_stack(sorted(pathlib.Path(args.photos).glob("*.pgm")))
    n, h, w = stack.shape
    codec = Kwz(max_error=args.max_error, slow=args.slow, threads=1)
    with tempfile.TemporaryDirectory() as scratch, cluster(args.workers):
        store = args.store or os.path.join(scratch, "photos.zarr")
        stored, worst = write_and_check(stack, store, codec, (2, h // 2, w // 2))
    print(f"{n} photos of {h} x {w}: {stack.nbytes} bytes, stored in {stored} bytes "
          f"({stack.nbytes / stored:.2f} : 1) with {codec}; largest difference {worst}")
    if worst > args.max_error:
        print("the array read back differs from the source beyond max_error")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
