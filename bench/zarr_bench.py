#!/usr/bin/python3
"""The photo corpus as Zarr arrays: kwz next to the codecs numcodecs ships.

Every photo becomes one Zarr v2 array of a directory store (chunks of
--chunk x --chunk pixels, all channels), written from and read back into
memory through dask.array with the threaded scheduler, with 1 worker and with
4. Reports bytes on disk (chunk files and metadata) and MB/s (raw pixel bytes
per second of wall time), checks every array read back (exact, or within
max_error), and writes bench/results_zarr.md.

Runs under Debian's /usr/bin/python3 with the kwz module on PYTHONPATH
(bench/run_bench.py --zarr arranges both). Speeds depend on the machine's load;
sizes do not.
"""
import argparse
import datetime
import os
import pathlib
import shutil
import sys
import tempfile
import time

import dask
import dask.array as da
import numcodecs
import numpy as np
from numcodecs import Blosc, Zlib, Zstd

from kwz.numcodecs import Kwz

BENCH_DIR = pathlib.Path(__file__).resolve().parent
DEFAULT_CORPUS = BENCH_DIR.parents[1] / "shared" / "corpus" / "photo"


def read_pnm(path):
    """A binary PGM or PPM of maximal value 255 as (h, w) or (h, w, 3)."""
    blob = path.read_bytes()
    fields = blob.split(maxsplit=4)
    if fields[0] not in (b"P5", b"P6") or int(fields[3]) != 255:
        return None
    w, h = int(fields[1]), int(fields[2])
    c = 1 if fields[0] == b"P5" else 3
    a = np.frombuffer(fields[4][:w * h * c], np.uint8)
    return a.reshape((h, w) if c == 1 else (h, w, c))


def codecs():
    """(row name, codec, largest error allowed): kwz rows first."""
    return [
        ("kwz", Kwz(threads=1), 0),
        ("kwz -E1", Kwz(max_error=1, threads=1), 1),
        ("kwz -S", Kwz(slow=True, threads=1), 0),
        ("Blosc zstd 9, byte shuffle", Blosc("zstd", 9, Blosc.SHUFFLE), 0),
        ("Blosc zstd 9, bit shuffle", Blosc("zstd", 9, Blosc.BITSHUFFLE), 0),
        ("Zstd 19", Zstd(level=19), 0),
        ("Zlib 9", Zlib(level=9), 0),
    ]


def disk_bytes(folder):
    return sum(f.stat().st_size for f in pathlib.Path(folder).rglob("*") if f.is_file())


def write(photos, store, codec, chunk, workers):
    """Seconds to write every photo as an array of the store."""
    tasks = [da.from_array(a, chunks=(chunk, chunk) + a.shape[2:]).to_zarr(
        str(store), component=name, compressor=codec, overwrite=True, compute=False)
        for name, a in photos]
    started = time.perf_counter()
    dask.compute(*tasks, scheduler="threads", num_workers=workers)
    return time.perf_counter() - started


def read(photos, store, workers):
    """Seconds to read every array back, and the arrays."""
    arrays = [da.from_zarr(str(store), component=name) for name, _ in photos]
    started = time.perf_counter()
    back = dask.compute(*arrays, scheduler="threads", num_workers=workers)
    return time.perf_counter() - started, back


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus", nargs="?", default=str(DEFAULT_CORPUS), help="folder of PGM/PPM photos")
    ap.add_argument("--chunk", type=int, default=512, help="chunk side in pixels (default 512)")
    ap.add_argument("--out", default=str(BENCH_DIR / "results_zarr.md"), help="report file")
    ap.add_argument("--no-write", action="store_true", help="print the table only")
    args = ap.parse_args(argv)

    photos = []
    for path in sorted(pathlib.Path(args.corpus).iterdir()):
        a = read_pnm(path) if path.suffix in (".pgm", ".ppm") else None
        if a is not None:
            photos.append((path.stem, a))
    if not photos:
        print(f"no PGM/PPM photos in {args.corpus}", file=sys.stderr)
        return 2
    raw = sum(a.nbytes for _, a in photos)
    # Blosc codes on the calling thread: the workers are dask's threads.
    numcodecs.blosc.use_threads = False
    load = " ".join(f"{v:.1f}" for v in os.getloadavg())

    rows, sizes, failed = [], {}, False
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kwz-zarr-"))
    try:
        for name, codec, bound in codecs():
            speeds = []
            for workers in (1, 4):
                store = scratch / "photos.zarr"
                shutil.rmtree(store, ignore_errors=True)
                wrote = write(photos, store, codec, args.chunk, workers)
                took, back = read(photos, store, workers)
                worst = max(int(np.abs(b.astype(np.int16) - a).max()) for b, (_, a) in zip(back, photos))
                if worst > bound:
                    print(f"!!! {name}: an array read back differs by {worst}", file=sys.stderr)
                    failed = True
                speeds += [raw / wrote / 1e6, raw / took / 1e6]
                sizes[name] = disk_bytes(store)
            rows.append((name, sizes[name], speeds))
            print(f"{name:28} {sizes[name]:>9} bytes  " +
                  " ".join(f"{s:7.2f}" for s in speeds), file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    lossless = {n: s for n, s in sizes.items() if not n.startswith("kwz")}
    best_name = min(lossless, key=lossless.get)
    table = ["| codec | bytes on disk | ratio | vs " + best_name +
             " | write MB/s, 1 worker | read, 1 | write, 4 workers | read, 4 |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for name, size, s in rows:
        table.append(f"| {name} | {size} | {raw / size:.3f} | {100 * (size / lossless[best_name] - 1):+.1f}% | "
                     f"{s[0]:.2f} | {s[1]:.2f} | {s[2]:.2f} | {s[3]:.2f} |")
    kwz_gain = 100 * (1 - sizes["kwz"] / lossless[best_name])
    slow_gain = 100 * (1 - sizes["kwz -S"] / lossless[best_name])
    summary = (f"Lossless, kwz is {kwz_gain:.1f}% smaller than the best of the others ({best_name}), "
               f"kwz -S {slow_gain:.1f}%.")
    print("\n".join(table))
    print(summary)
    if not args.no_write:
        lines = [
            "# The photo corpus in Zarr arrays",
            "",
            "Written by `bench/run_bench.py --zarr` (`bench/zarr_bench.py`); see bench/README.md.",
            "",
            f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}",
            f"- Corpus: {len(photos)} photos, {raw} raw bytes; one array per photo, chunks of "
            f"{args.chunk} x {args.chunk} pixels (all channels)",
            f"- numcodecs {numcodecs.__version__}, dask {dask.__version__}, threaded scheduler; "
            f"load average at the start: {load}",
            "",
            *table,
            "",
            summary,
            "",
            "Bytes on disk: every file of the store (chunks and metadata). MB/s: raw pixel bytes per",
            "second of wall time, all photos written (or read) in one dask computation. kwz codes with",
            "one thread per chunk (threads=1), Blosc without its own threads. The speeds depend on the",
            "machine's load at the time; the sizes do not.",
            "",
        ]
        pathlib.Path(args.out).write_text("\n".join(lines))
        print(f"wrote {args.out}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
