#!/usr/bin/env python3
"""Size and speed of kwz next to other lossless image coders, on a folder of PGM/PPM images.

With --indexed it measures palette, 1-bit and 4-bit images instead (BMP, PBM, GIF): kwz codes the
files as they are, the peers get a palette PNG made from them with netpbm.

Every codec codes every image once (or best of --repeat N), single-threaded, in a scratch folder;
every restored image is compared with its source pixel by pixel. Prints a table and writes
bench/results.md. Run with --help for the options.
"""

import argparse
import array
import datetime
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
DEFAULT_CORPUS = os.path.join(REPO_ROOT, "..", "shared", "corpus", "photo")
DEFAULT_INDEXED = os.path.join(REPO_ROOT, "..", "shared", "corpus", "formats")
DEFAULT_SCREEN = os.path.join(REPO_ROOT, "..", "shared", "corpus", "screen")
# Indexed images of the formats corpus (single-frame files only: a GIF's peers see its first frame).
INDEXED_NAMES = ["horse1.bmp", "horse.pbm", "horse.gif", "logo4.bmp", "logo4_rle.bmp", "logo8_rle.bmp",
                 "coffee8.bmp", "coffee.gif", "logo_interlaced.gif"]
TOOLS_DIR = os.path.join(REPO_ROOT, "build", "bench-tools")

# Debian package that brings each outside tool or header.
PACKAGES = {
    "cjxl": "libjxl-tools",
    "djxl": "libjxl-tools",
    "cwebp": "webp",
    "dwebp": "webp",
    "optipng": "optipng",
    "pngtopnm": "netpbm",
    "pnmtopng": "netpbm",
    "g++": "g++",
    "cmake": "cmake",
    "charls-header": "libcharls-dev",
}


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- images

class Pnm:
    """A binary PGM/PPM image: size, channels, maximum value and raw sample bytes."""

    def __init__(self, width, height, channels, maxval, data):
        self.width, self.height, self.channels, self.maxval, self.data = width, height, channels, maxval, data

    @property
    def pixels(self):
        return self.width * self.height

    @property
    def raw_bytes(self):
        return self.width * self.height * self.channels


def read_pnm(path):
    """Reads a binary PGM (P5) or PPM (P6); returns None for anything else."""
    try:
        with open(path, "rb") as f:
            blob = f.read()
    except OSError:
        return None
    return read_pnm_bytes(blob)


def read_pnm_bytes(blob):
    """A binary PGM or PPM held in memory, or None."""
    if len(blob) < 2 or blob[0:1] != b"P" or blob[1:2] not in (b"5", b"6"):
        return None
    channels = 1 if blob[1:2] == b"5" else 3
    pos, fields = 2, []
    while len(fields) < 3:
        while pos < len(blob) and (blob[pos:pos + 1].isspace() or blob[pos:pos + 1] == b"#"):
            if blob[pos:pos + 1] == b"#":
                while pos < len(blob) and blob[pos:pos + 1] != b"\n":
                    pos += 1
            else:
                pos += 1
        start = pos
        while pos < len(blob) and blob[pos:pos + 1].isdigit():
            pos += 1
        if start == pos:
            return None
        fields.append(int(blob[start:pos]))
    pos += 1  # the one white-space byte that ends the header
    width, height, maxval = fields
    if width == 0 or height == 0 or not 0 < maxval < 65536:
        return None
    size = width * height * channels * (2 if maxval > 255 else 1)
    if len(blob) - pos < size:
        return None
    return Pnm(width, height, channels, maxval, blob[pos:pos + size])


def samples(img):
    """The samples as a sequence of ints (bytes for 8-bit, array of 16-bit values otherwise)."""
    if img.maxval <= 255:
        return img.data
    a = array.array("H", img.data)
    if sys.byteorder == "little":
        a.byteswap()
    return a


def compare(src, out, tolerance):
    """Checks a restored image against its source. Returns None when it matches, else a reason.

    A grey source restored as RGB (some decoders only write PPM) must have R = G = B = source.
    """
    if out is None:
        return "restored file is not a readable PGM/PPM"
    if (out.width, out.height) != (src.width, src.height):
        return "size %dx%d, expected %dx%d" % (out.width, out.height, src.width, src.height)
    if out.maxval != src.maxval:
        return "maximum value %d, expected %d" % (out.maxval, src.maxval)
    if out.channels == src.channels:
        planes = [(out.data, src.data)]
    elif src.channels == 1 and out.channels == 3 and src.maxval <= 255:
        planes = [(out.data[c::3], src.data) for c in range(3)]
    else:
        return "%d channels, expected %d" % (out.channels, src.channels)
    if all(a == b for a, b in planes):
        return None
    worst = 0
    for a, b in planes:
        if src.maxval > 255:
            a, b = samples(Pnm(0, 0, 0, src.maxval, a)), samples(Pnm(0, 0, 0, src.maxval, b))
        worst = max(worst, max(abs(x - y) for x, y in zip(a, b)))
    if worst <= tolerance:
        return None
    return "pixels differ (largest error %d, allowed %d)" % (worst, tolerance)


# ---------------------------------------------------------------- the big image

BIG_SIDE = 8000  # the --big image: BIG_SIDE x BIG_SIDE RGB
BIG_TILE = 500


def build_big_image(corpus, path, side=BIG_SIDE, tile=BIG_TILE):
    """Writes a side x side PPM tiled from the corpus's colour photos (grey ones are left out: R = G = B
    would make the planes trivial). Each tile is one photo shifted cyclically by its own offset, so no
    two tiles are equal and no coder finds one tile repeated. Returns the Pnm header facts or None."""
    photos = []
    for name in sorted(os.listdir(corpus)):
        img = read_pnm(os.path.join(corpus, name))
        if img is not None and img.channels == 3 and img.maxval <= 255:
            photos.append(img)
    if not photos:
        return None
    rows_of = [[p.data[y * p.width * 3:(y + 1) * p.width * 3] for y in range(p.height)] for p in photos]
    per_side = (side + tile - 1) // tile
    offsets = []  # (photo, dx, dy) per tile, row by row
    seen = set()
    for t in range(per_side * per_side):
        k = (t + t // per_side) % len(photos)  # staggered from row to row
        p = photos[k]
        n = t // len(photos)
        dx, dy = (n * 97 + 13) % p.width, (n * 61 + 7) % p.height
        while (k, dx, dy) in seen:  # never two tiles alike
            dx = (dx + 1) % p.width
        seen.add((k, dx, dy))
        offsets.append((k, dx, dy))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (side, side))
        for y in range(side):
            ty, iy = divmod(y, tile)
            parts = []
            for tx in range(per_side):
                k, dx, dy = offsets[ty * per_side + tx]
                p = photos[k]
                row = rows_of[k][(iy + dy) % p.height]
                width = min(tile, side - tx * tile)
                start = dx * 3
                need = width * 3
                seg = row[start:start + need]
                while len(seg) < need:  # wraps around the photo's width
                    seg += row[:need - len(seg)]
                parts.append(seg)
            f.write(b"".join(parts))
    return Pnm(side, side, 3, 255, None)


# ---------------------------------------------------------------- the tiled images

TILED_SIZE = (2048, 1536)  # the --tiled images: width x height
TILED_TILE = 256


def build_tiled_images(corpus, scratch, size=TILED_SIZE, tile=TILED_TILE):
    """Writes into scratch images of repeated photo tiles made of the central tile x tile crops of the corpus's
    photos (those of at least tile x tile pixels), the same pixels again and again as in a mosaic or a
    texture atlas: tiled_rows.ppm and tiled_grey.pgm repeat one photo's tile along each row of tiles (the
    next row the next photo), tiled_mosaic.ppm lays the colour tiles in turn along a row and one further
    on the next, so that a tile recurs only every len(photos) tiles across. Returns [(name, path)] of those
    made (a kind without a large enough photo is left out)."""
    made = []
    for channels, name, mosaic in ((3, "tiled_rows.ppm", False), (3, "tiled_mosaic.ppm", True),
                                   (1, "tiled_grey.pgm", False)):
        tiles = []
        for photo in sorted(os.listdir(corpus)):
            img = read_pnm(os.path.join(corpus, photo))
            if img is None or img.channels != channels or img.maxval > 255 or min(img.width, img.height) < tile:
                continue
            left, top = (img.width - tile) // 2, (img.height - tile) // 2
            line = img.width * channels
            tiles.append([img.data[(top + y) * line + left * channels:(top + y) * line + (left + tile) * channels]
                          for y in range(tile)])
        if not tiles:
            continue
        width, height = size
        path = os.path.join(scratch, name)
        with open(path, "wb") as f:
            f.write(b"P%d\n%d %d\n255\n" % (6 if channels == 3 else 5, width, height))
            for y in range(height):
                ty, iy = divmod(y, tile)
                row = b"".join(tiles[((tx if mosaic else 0) + ty) % len(tiles)][iy]
                               for tx in range((width + tile - 1) // tile))
                f.write(row[:width * channels])
        made.append((name, path))
    return made


# ---------------------------------------------------------------- running commands

class Run:
    def __init__(self, ok, seconds, cpu_seconds, rss_kib, detail=""):
        self.ok, self.seconds, self.cpu_seconds, self.rss_kib, self.detail = ok, seconds, cpu_seconds, rss_kib, detail


RUNNER = os.path.join(TOOLS_DIR, "timed_run")  # built from bench/timed_run.cpp


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass


def run_timed(argv, cwd, stdout_path, timeout):
    """Runs one command; wall time on a monotonic clock, peak RSS and CPU time of that command.

    The command runs under timed_run, which measures from just before the launch to the exit. Without
    timed_run the script times the launch itself and the peak RSS is unknown.
    """
    err_path = os.path.join(cwd, ".stderr")
    report = os.path.join(cwd, ".timing")
    measured = have_tool(RUNNER)
    full = [RUNNER, report] + argv if measured else argv
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = open(err_path, "wb")
    try:
        start = time.monotonic_ns()
        try:
            proc = subprocess.Popen(full, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    start_new_session=True)
        except OSError as e:
            return Run(False, 0.0, 0.0, None, "cannot start %s: %s" % (argv[0], e))
        timer = threading.Timer(timeout, kill_group, (proc.pid,))
        timer.start()
        proc.wait()
        elapsed = (time.monotonic_ns() - start) / 1e9
        timer.cancel()
    finally:
        if stdout_path:
            out.close()
        err.close()
    rss, cpu = None, 0.0
    if measured:
        try:
            with open(report) as f:
                ns, rss_kib, user, system = f.read().split()
            elapsed, rss, cpu = int(ns) / 1e9, int(rss_kib), float(user) + float(system)
        except (OSError, ValueError):
            rss = None
    if proc.returncode != 0:
        with open(err_path, "rb") as f:
            tail = f.read().decode("utf-8", "replace").strip().splitlines()[-3:]
        what = "killed (timeout?)" if proc.returncode < 0 else "exit status %d" % proc.returncode
        return Run(False, elapsed, cpu, rss, "%s %s: %s" % (os.path.basename(argv[0]), what, " | ".join(tail)))
    return Run(True, elapsed, cpu, rss)


# ---------------------------------------------------------------- codecs

class Codec:
    """One row of the table: how to compress a PNM into `work` and how to restore it.

    encode(src_path, work) -> (argv, cwd, stdout_path or None, compressed_path)
    decode(compressed_path, work, src) -> (argv, cwd, stdout_path or None, restored_path or None)
    A restored_path of None means: the single new file in cwd.
    """

    def __init__(self, name, command, tools, encode, decode, tolerance=0, ours=False, source="pnm"):
        self.name, self.command, self.tools = name, command, tools
        self.encode, self.decode, self.tolerance, self.ours = encode, decode, tolerance, ours
        # Which form of an image the codec gets: "pnm", or for indexed images "file" (the original
        # BMP/PBM/GIF) or "png" (a palette PNG). Indexed restores are compared through netpbm.
        self.source = source
        self.missing = None  # reason the codec cannot run, if any


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def kwz_codec(kwz, options, indexed=False, png_input=False):
    """A kwz row; with png_input kwz is given the source converted to PNG (by pnmtopng, untimed),
    so that the row shows the cost of reading PNG next to reading PNM."""
    opts = options.split()
    label = "kwz" + (" " + options if options else "") + (" (PNG in)" if png_input else "")
    tolerance = 0
    for o in opts:
        m = re.fullmatch(r"[-/][eE](\d+)", o)
        if m:
            tolerance = int(m.group(1))

    def encode(src, work):
        # kwz writes <name>.kwz beside its input (and appends to an existing archive), so it gets a
        # fresh folder holding only a copy of the source.
        d = os.path.join(work, "enc")
        os.mkdir(d)
        local = os.path.join(d, os.path.basename(src))
        if png_input:
            local = os.path.join(d, stem(src) + ".png")
            with open(src, "rb") as f_in, open(local, "wb") as f_out:
                subprocess.run(["pnmtopng"], stdin=f_in, stdout=f_out, check=True)
        else:
            shutil.copyfile(src, local)
        return [kwz] + opts + [os.path.basename(local)], d, None, os.path.join(d, stem(src) + ".kwz")

    def decode(comp, work, src):
        d = os.path.join(work, "dec")
        os.mkdir(d)
        shutil.copyfile(comp, os.path.join(d, os.path.basename(comp)))
        return [kwz, "-bmp" if indexed else "-pnm", os.path.basename(comp)], d, None, None

    restore = "kwz -bmp" if indexed else "kwz -pnm"
    shown = " ".join(["kwz"] + opts + (["img.png"] if png_input else []))
    tools = [kwz] + (["pnmtopng"] if png_input else [])
    return Codec(label, "`%s` / `%s`" % (shown, restore), tools, encode, decode, tolerance,
                 ours=True, source="file" if indexed else "pnm")


def charls_codec(driver, near=0, hp1=False):
    extra = (["--near", str(near)] if near else []) + (["--hp1"] if hp1 else [])
    label = "JPEG-LS (CharLS)" + (" HP1" if hp1 else "") + (" NEAR=%d" % near if near else "")

    def encode(src, work):
        return [driver, "enc"] + extra + [src, "x.jls"], work, None, os.path.join(work, "x.jls")

    def decode(comp, work, src):
        return [driver, "dec", comp, "y.pnm"], work, None, os.path.join(work, "y.pnm")

    cmd = "`%s` (line interleave) / `charls_driver dec`" % " ".join(["charls_driver", "enc"] + extra)
    return Codec(label, cmd, [driver, "charls-header"], encode, decode, near)


def jxl_codec(effort, indexed=False):
    # cjxl takes 0 threads as "no thread pool"; djxl reads 0 as "machine default", so it gets one
    # worker thread, which keeps it single-threaded.
    def encode(src, work):
        return (["cjxl", "-d", "0", "-e", str(effort), "--num_threads=0", src, "x.jxl"], work, None,
                os.path.join(work, "x.jxl"))

    def decode(comp, work, src):
        out = "y.png" if indexed else "y.pgm" if src.channels == 1 else "y.ppm"
        return ["djxl", comp, out, "--num_threads=1"], work, None, os.path.join(work, out)

    return Codec("JPEG XL -e %d" % effort, "`cjxl -d 0 -e %d --num_threads=0` / `djxl --num_threads=1`" % effort,
                 ["cjxl", "djxl"], encode, decode, source="png" if indexed else "pnm")


def webp_codec(z9):
    extra = ["-z", "9"] if z9 else []

    def encode(src, work):
        return ["cwebp", "-quiet", "-lossless"] + extra + [src, "-o", "x.webp"], work, None, os.path.join(work, "x.webp")

    def decode(comp, work, src):
        return ["dwebp", "-quiet", comp, "-ppm", "-o", "y.ppm"], work, None, os.path.join(work, "y.ppm")

    return Codec("WebP lossless" + (" -z 9" if z9 else ""),
                 "`cwebp -lossless%s` / `dwebp -ppm`" % (" -z 9" if z9 else ""), ["cwebp", "dwebp"], encode, decode)


def png_codec(indexed=False):
    # optipng reads the PNM itself, so the timed step is the whole raw-to-PNG path; an indexed image
    # comes as a palette PNG, which optipng recompresses.
    def encode(src, work):
        return ["optipng", "-quiet", "-o2", "-out", "x.png", src], work, None, os.path.join(work, "x.png")

    def decode(comp, work, src):
        return ["pngtopnm", comp], work, os.path.join(work, "y.pnm"), os.path.join(work, "y.pnm")

    return Codec("PNG (optipng -o2)", "`optipng -o2` (%s in) / `pngtopnm`" % ("palette PNG" if indexed else "PNM"),
                 ["optipng", "pngtopnm"], encode, decode, source="png" if indexed else "pnm")


# ---------------------------------------------------------------- indexed images

def netpbm_ppm(path):
    """The pixels of a BMP, GIF (first frame), PNG or PNM file as P6 bytes through netpbm, or None."""
    with open(path, "rb") as f:
        head = f.read(4)
    first = (["bmptopnm"] if head[:2] == b"BM" else ["giftopnm"] if head[:3] == b"GIF"
             else ["pngtopnm"] if head[1:4] == b"PNG" else ["pnmtopnm"])
    try:
        a = subprocess.run(first + [path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        if a.returncode != 0:
            return None
        b = subprocess.run(["ppmtoppm"], input=a.stdout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=120)
    except (OSError, subprocess.SubprocessError):
        return None
    return b.stdout if b.returncode == 0 else None


def indexed_images(folder, scratch):
    """(name, reference Pnm, {"file": original copy, "png": palette PNG}) for the indexed images found."""
    found = []
    for name in INDEXED_NAMES:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            continue
        ppm = netpbm_ppm(path)
        if ppm is None:
            log("skipping %s: netpbm cannot read it" % name)
            continue
        local = os.path.join(scratch, name)
        shutil.copyfile(path, local)
        ref = os.path.join(scratch, name + ".ppm")
        with open(ref, "wb") as f:
            f.write(ppm)
        png = os.path.join(scratch, stem(name) + "_" + os.path.splitext(name)[1][1:] + ".png")
        with open(png, "wb") as f:  # pnmtopng writes a palette PNG for 256 colours or fewer
            if subprocess.run(["pnmtopng", ref], stdout=f, stderr=subprocess.DEVNULL).returncode != 0:
                log("skipping %s: pnmtopng failed" % name)
                continue
        found.append((name, read_pnm(ref), {"file": local, "png": png}))
    return found


# ---------------------------------------------------------------- setup

def have_tool(tool):
    if tool == "charls-header":
        return os.path.exists("/usr/include/charls/charls.h")
    if os.path.isabs(tool):
        return os.access(tool, os.X_OK)
    return shutil.which(tool) is not None


def install(packages):
    """apt-get install, as root or through sudo -n; returns True when it worked."""
    if not shutil.which("apt-get"):
        return False
    prefix = [] if os.geteuid() == 0 else (["sudo", "-n"] if shutil.which("sudo") else None)
    if prefix is None:
        return False
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    cmd = prefix + ["apt-get", "install", "-y", "--no-install-recommends"] + sorted(packages)
    for attempt in range(2):
        log("installing: " + " ".join(sorted(packages)))
        if subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return True
        if attempt == 0:  # the package lists may be missing or stale
            subprocess.run(prefix + ["apt-get", "update"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return False


def ensure_tools(tools, allow_install):
    missing = {t for t in tools if t in PACKAGES and not have_tool(t)}
    if missing and allow_install:
        install({PACKAGES[t] for t in missing})


def build_kwz(kwz, allow_build, targets=("kwz",)):
    """Builds (or brings up to date) build/kwz (and other targets) in Release. Returns a reason on failure,
    else None."""
    default = os.path.join(REPO_ROOT, "build", "kwz")
    if os.path.abspath(kwz) != default or not allow_build:
        return None if have_tool(kwz) else "no kwz binary at %s" % kwz
    build = os.path.join(REPO_ROOT, "build")
    jobs = str(min(8, os.cpu_count() or 1))
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    cache = os.path.join(build, "CMakeCache.txt")
    if not os.path.exists(cache):
        log("configuring build/ (Release)")
        r = subprocess.run(["cmake", "-S", REPO_ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], **quiet)
        if r.returncode != 0:
            return "cmake configure failed: " + r.stderr.decode(errors="replace")[-300:]
    else:
        with open(cache, errors="replace") as f:
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
        if not m or m.group(1) != "Release":
            log("WARNING: build/ is configured as %r, not Release: kwz speeds are not representative"
                % (m.group(1) if m else ""))
    log("building " + ", ".join(targets))
    r = subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", *targets], **quiet)
    if r.returncode != 0:
        return "kwz build failed: " + r.stderr.decode(errors="replace")[-300:]
    return None


def build_tool(name, libs=()):
    """Compiles bench/<name>.cpp into build/bench-tools/<name> when missing or older than its source."""
    src = os.path.join(BENCH_DIR, name + ".cpp")
    exe = os.path.join(TOOLS_DIR, name)
    if not shutil.which("g++"):
        return exe, "g++ missing"
    if os.path.exists(exe) and os.path.getmtime(exe) >= os.path.getmtime(src):
        return exe, None
    os.makedirs(TOOLS_DIR, exist_ok=True)
    r = subprocess.run(["g++", "-O2", "-std=c++17", src, "-o", exe] + list(libs), stderr=subprocess.PIPE)
    if r.returncode != 0:
        return exe, "%s build failed: %s" % (name, r.stderr.decode(errors="replace")[-300:])
    return exe, None


# ---------------------------------------------------------------- measuring

class Result:
    """Best run of one codec on one image."""

    def __init__(self):
        self.size = None
        self.enc = None
        self.dec = None
        self.rss_kib = 0
        self.enc_rss_kib = None  # peak RSS of the compress run (largest of the repeats)
        self.dec_rss_kib = None  # and of the restore run
        self.cpu = 0.0  # CPU seconds of the compress and restore runs, to catch codecs that use threads
        self.enc_cpu = None  # CPU seconds (user + system) of the compress run
        self.dec_cpu = None  # and of the restore run
        self.error = None
        self.mismatch = False


def measure(codec, src_path, src, scratch, repeat, timeout):
    res = Result()
    for i in range(repeat):
        work = tempfile.mkdtemp(prefix="run", dir=scratch)
        argv, cwd, out, comp = codec.encode(src_path, work)
        e = run_timed(argv, cwd, out, timeout)
        if not e.ok or not os.path.exists(comp):
            res.error = e.detail or "no compressed file written"
            return res
        size = os.path.getsize(comp)
        argv, cwd, out, restored = codec.decode(comp, work, src)
        before = set(os.listdir(cwd))
        d = run_timed(argv, cwd, out, timeout)
        if not d.ok:
            res.error = d.detail
            return res
        if restored is None:
            new = [n for n in set(os.listdir(cwd)) - before if not n.startswith(".")]
            if len(new) != 1:
                res.error = "expected one restored file, found %s" % (sorted(new) or "none")
                return res
            restored = os.path.join(cwd, new[0])
        if codec.source == "pnm":
            back = read_pnm(restored)
        else:
            ppm = netpbm_ppm(restored)
            back = read_pnm_bytes(ppm) if ppm is not None else None
        why = compare(src, back, codec.tolerance)
        if why:
            res.error, res.mismatch = "MISMATCH: " + why, True
            return res
        res.size = size if res.size is None else min(res.size, size)
        res.enc = e.seconds if res.enc is None else min(res.enc, e.seconds)
        res.dec = d.seconds if res.dec is None else min(res.dec, d.seconds)
        if e.rss_kib is None or d.rss_kib is None:
            res.rss_kib = None
        elif res.rss_kib is not None:
            res.rss_kib = max(res.rss_kib, e.rss_kib, d.rss_kib)
        if e.rss_kib is not None:
            res.enc_rss_kib = max(res.enc_rss_kib or 0, e.rss_kib)
        if d.rss_kib is not None:
            res.dec_rss_kib = max(res.dec_rss_kib or 0, d.rss_kib)
        res.cpu = e.cpu_seconds + d.cpu_seconds if i == 0 else min(res.cpu, e.cpu_seconds + d.cpu_seconds)
        res.enc_cpu = e.cpu_seconds if res.enc_cpu is None else min(res.enc_cpu, e.cpu_seconds)
        res.dec_cpu = d.cpu_seconds if res.dec_cpu is None else min(res.dec_cpu, d.cpu_seconds)
        shutil.rmtree(work, ignore_errors=True)
    return res


# ---------------------------------------------------------------- batches

def batch_runs(kwz, corpus, names, jobs, repeat, timeout, scratch):
    """Compresses the named images with one kwz command, then restores the archives with another.

    Returns (compress Run, restore Run, {archive name: bytes}) of the best of `repeat` rounds, or an error text.
    """
    best_enc = best_dec = None
    archives = {}
    for _ in range(repeat):
        d = tempfile.mkdtemp(prefix="batch", dir=scratch)
        for n in names:
            shutil.copyfile(os.path.join(corpus, n), os.path.join(d, n))
        e = run_timed([kwz] + jobs + names, d, None, timeout)
        if not e.ok:
            return "compress: " + e.detail
        kwzs = sorted(stem(n) + ".kwz" for n in names)
        archives = {}
        for k in kwzs:
            with open(os.path.join(d, k), "rb") as f:
                archives[k] = f.read()
        for n in names:
            os.remove(os.path.join(d, n))
        r = run_timed([kwz, "-pnm"] + jobs + kwzs, d, None, timeout)
        if not r.ok:
            return "restore: " + r.detail
        for n in names:
            back = read_pnm(os.path.join(d, stem(n) + ".pnm"))
            why = compare(read_pnm(os.path.join(corpus, n)), back, 0)
            if why:
                return "MISMATCH on %s: %s" % (n, why)
        shutil.rmtree(d, ignore_errors=True)
        best_enc = e if best_enc is None or e.seconds < best_enc.seconds else best_enc
        best_dec = r if best_dec is None or r.seconds < best_dec.seconds else best_dec
    return best_enc, best_dec, archives


def batch_report(kwz, corpus, images, repeat, timeout):
    """Prints wall and CPU time and peak RSS of whole batches and of the largest image alone."""
    scratch = tempfile.mkdtemp(prefix="kwz-batch-")
    names = [n for n, _ in images]
    raw = {n: img.raw_bytes for n, img in images}
    largest = max(names, key=lambda n: raw[n])
    threads = os.cpu_count() or 1
    plans = [
        ("corpus, one command", names, [["-J1"], []]),
        ("largest image (%s)" % largest, [largest], [["-J1"], ["-J8"]]),
    ]
    header = ["batch", "switch", "compress s wall", "compress s CPU", "restore s wall", "restore s CPU",
              "compress MB/s wall", "restore MB/s wall", "peak RSS MiB", "RSS / pixel byte", "wall speed-up"]
    rows = []
    failed = False
    try:
        for label, files, variants in plans:
            total = sum(raw[n] for n in files)
            first = None
            for jobs in variants:
                got = batch_runs(kwz, corpus, files, jobs, repeat, timeout, scratch)
                shown = " ".join(jobs) or "(all %d threads)" % threads
                if isinstance(got, str):
                    log("!!! kwz %s on %s: %s" % (shown, label, got))
                    rows.append([label, shown] + ["n/a"] * 9)
                    failed = True
                    continue
                e, d, archives = got
                if first is None:
                    first = (e, d, archives)
                elif archives != first[2]:
                    log("!!! kwz %s on %s wrote other archives than %s" % (shown, label, " ".join(variants[0])))
                    failed = True
                rss = None if e.rss_kib is None or d.rss_kib is None else max(e.rss_kib, d.rss_kib) / 1024.0
                up = "%.2fx / %.2fx" % (first[0].seconds / e.seconds, first[1].seconds / d.seconds)
                rows.append([label, shown, fmt(e.seconds, 3), fmt(e.cpu_seconds, 3), fmt(d.seconds, 3),
                             fmt(d.cpu_seconds, 3), speed(total, e.seconds), speed(total, d.seconds),
                             fmt(rss, 1), fmt(None if rss is None else rss * 1048576.0 / total, 2), up])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(markdown_table(header, rows))
    print("\nBest of %d; wall speed-up = compress / restore wall time of the first row of each batch over this "
          "row's; the archives of every row must equal the first row's. Load average at the end: %s"
          % (repeat, " ".join("%.1f" % v for v in os.getloadavg())))
    return 1 if failed else 0


def big_report(codecs, corpus, timeout):
    """Builds the BIG_SIDE x BIG_SIDE tiled image and prints, per codec, the peak RSS of compressing and of
    restoring it, in MiB and per pixel byte, against kwz's memory bounds."""
    scratch = tempfile.mkdtemp(prefix="kwz-big-")
    failed = False
    rows = []
    try:
        path = os.path.join(scratch, "big%d.ppm" % BIG_SIDE)
        log("building %s (%dx%d RGB, tiles of %d from %s)" % (os.path.basename(path), BIG_SIDE, BIG_SIDE,
                                                               BIG_TILE, corpus))
        if build_big_image(corpus, path) is None:
            log("no colour photos in %s" % corpus)
            return 2
        img = read_pnm(path)
        raw = img.raw_bytes
        mib = 1048576.0
        for c in codecs:
            if c.missing:
                rows.append([c.name] + ["n/a"] * 9)
                continue
            log("%s ..." % c.name)
            r = measure(c, path, img, scratch, 1, timeout)
            if r.error:
                log("%s%s: %s" % ("!!! " if c.ours or r.mismatch else "", c.name, r.error))
                failed = failed or c.ours or r.mismatch
                rows.append([c.name] + ["n/a"] * 9)
                continue
            enc = None if r.enc_rss_kib is None else r.enc_rss_kib * 1024.0
            dec = None if r.dec_rss_kib is None else r.dec_rss_kib * 1024.0
            enc_bound = dec_bound = None
            if c.ours:
                # 2 x pixel bytes + 32 MB, and 32 MB per extra thread; restoring 1.25 x + 32 MB.
                threads = kwz_threads(c.command)
                enc_bound = 2 * raw + 32e6 * threads
                dec_bound = 1.25 * raw + 32e6
            rows.append([c.name, fmt(8.0 * r.size / img.pixels, 3),
                         fmt(None if enc is None else enc / mib, 0), fmt(None if enc is None else enc / raw, 2),
                         fmt(None if enc_bound is None else enc_bound / mib, 0),
                         fmt(None if dec is None else dec / mib, 0), fmt(None if dec is None else dec / raw, 2),
                         fmt(None if dec_bound is None else dec_bound / mib, 0),
                         fmt(r.enc, 1), fmt(r.dec, 1)])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    header = ["codec", "bpp", "compress RSS MiB", "per pixel byte", "bound MiB", "restore RSS MiB",
              "per pixel byte", "bound MiB", "compress s wall", "restore s wall"]
    print(markdown_table(header, rows))
    print("\n%dx%d RGB image tiled from the corpus's colour photos, %d pixel bytes (%.0f MiB). Bound: kwz's memory "
          "bounds, 2 x pixel bytes + 32 MB and 32 MB per extra thread to compress, 1.25 x + 32 MB to restore. "
          "Load average at the end: %s" % (BIG_SIDE, BIG_SIDE, raw, raw / 1048576.0,
                                           " ".join("%.1f" % v for v in os.getloadavg())))
    return 1 if failed else 0


def kwz_threads(command):
    """The threads a kwz row's command line asks for: -Jn, or every hardware thread."""
    m = re.search(r"[-/]J(\d+)", command)
    n = int(m.group(1)) if m else 0
    return n if n > 0 else (os.cpu_count() or 1)


# ---------------------------------------------------------------- report

def fmt(v, digits):
    return "n/a" if v is None else "%.*f" % (digits, v)


def rss_per_pixel_byte(result, img):
    """Peak RSS (bytes) of a codec's runs on an image over the image's pixel bytes, or None."""
    if result.rss_kib is None or not img.raw_bytes:
        return None
    return result.rss_kib * 1024.0 / img.raw_bytes


def summary_rows(codecs, images, results):
    total_pixels = sum(img.pixels for _, img in images)
    total_raw = sum(img.raw_bytes for _, img in images)
    # Peak RSS per pixel byte is taken on the largest image, where the fixed costs of a process weigh least.
    largest = max(images, key=lambda i: i[1].raw_bytes)
    rows = []
    for c in codecs:
        rs = [results[(c.name, name)] for name, _ in images] if not c.missing else []
        failures = [r for r in rs if r.error]
        if c.missing:
            rows.append([c.name] + ["n/a"] * 8 + ["n/a: " + c.missing])
            continue
        if failures:
            kind = "MISMATCH" if any(r.mismatch for r in failures) else "failed"
            rows.append([c.name] + ["n/a"] * 8 + ["%s on %d/%d images" % (kind, len(failures), len(rs))])
            continue
        size = sum(r.size for r in rs)
        enc = sum(r.enc for r in rs)
        dec = sum(r.dec for r in rs)
        rss = None if any(r.rss_kib is None for r in rs) else max(r.rss_kib for r in rs) / 1024.0
        note = "exact" if c.tolerance == 0 else "max error <= %d" % c.tolerance
        if sum(r.cpu for r in rs) > 1.3 * (enc + dec):
            note += "; CPU time > wall time (threads?)"
        timed = RUNNER_MEASURES[0]
        enc_cpu = sum(r.enc_cpu for r in rs) if timed else None
        dec_cpu = sum(r.dec_cpu for r in rs) if timed else None
        rows.append([c.name, fmt(8.0 * size / total_pixels, 3), fmt(total_raw / size, 3),
                     speed(total_raw, enc_cpu), fmt(total_raw / enc / 1e6, 1),
                     speed(total_raw, dec_cpu), fmt(total_raw / dec / 1e6, 1), fmt(rss, 1),
                     fmt(rss_per_pixel_byte(results[(c.name, largest[0])], largest[1]), 2), note])
    return rows


def speed(raw_bytes, seconds):
    """MB/s, or n/a when the time is unknown (no timed_run) or too small to measure."""
    return "n/a" if not seconds else fmt(raw_bytes / seconds / 1e6, 1)


# Whether timed_run reports CPU times (set once it is built).
RUNNER_MEASURES = [False]


def markdown_table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    numeric = [i > 0 and all(re.fullmatch(r"[\d.]+|n/a", str(r[i])) for r in rows) for i in range(len(header))]

    def line(cells):
        out = []
        for i, cell in enumerate(cells):
            out.append(str(cell).rjust(widths[i]) if numeric[i] else str(cell).ljust(widths[i]))
        return "| " + " | ".join(out) + " |"

    sep = "|" + "|".join(("-" * (w + 1) + ":") if numeric[i] else "-" * (w + 2) for i, w in enumerate(widths)) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in rows])


SUMMARY_HEADER = ["codec", "bpp", "ratio", "compress MB/s CPU", "compress MB/s wall", "restore MB/s CPU",
                  "restore MB/s wall", "peak RSS MiB", "RSS / pixel byte", "check"]


def detail_table(codecs, images, results):
    live = [c for c in codecs if not c.missing]
    header = ["image", "size", "raw bpp"] + [c.name for c in live]
    rows = []
    for name, img in images:
        row = [name, "%dx%dx%d" % (img.width, img.height, img.channels), "%d" % (8 * img.channels)]
        for c in live:
            r = results[(c.name, name)]
            row.append("MISMATCH" if r.mismatch else "fail" if r.error else "%.3f" % (8.0 * r.size / img.pixels))
        rows.append(row)
    return markdown_table(header, rows)


def bytes_note(codecs, images, results):
    """Per image, the bytes of the default, of -S and of WebP lossless (those that ran), their totals with
    each over WebP's, and whether -S is ever larger than the default; None when kwz -S or kwz is missing."""
    live = [c.name for c in codecs if not c.missing and c.name in ("kwz", "kwz -S", "WebP lossless")]
    if "kwz" not in live or "kwz -S" not in live:
        return None
    if any(results[(c, n)].error for c in live for n, _ in images):
        return None
    size = {(c, n): results[(c, n)].size for c in live for n, _ in images}
    parts = ["%s %s" % (n, " / ".join("{:,}".format(size[(c, n)]) for c in live)) for n, _ in images]
    totals = {c: sum(size[(c, n)] for n, _ in images) for c in live}
    total = "total " + " / ".join("{:,}".format(totals[c]) for c in live)
    if "WebP lossless" in live:
        total += " (%s of WebP's)" % ", ".join("%s %.3fx" % (c, totals[c] / float(totals["WebP lossless"]))
                                                for c in live if c != "WebP lossless")
    behind = [n for n, _ in images if size[("kwz -S", n)] > size[("kwz", n)]]
    return ("Bytes per image (%s): %s; %s. kwz -S %s." % (
        " / ".join(live), "; ".join(parts), total,
        "is larger than the default on " + ", ".join(behind) if behind else "is never larger than the default"))


def launch_cost(scratch):
    """Best and median wall time of starting an empty process (`true`), measured like the codecs."""
    times = []
    for _ in range(21):
        r = run_timed(["true"], scratch, None, 60)
        if r.ok:
            times.append(r.seconds)
    times.sort()
    return (times[0], times[len(times) // 2]) if times else None


def launch_note(launch, count, total_raw):
    if not launch:
        return "Launch cost of an empty process: unknown."
    best, median = launch
    return ("Launching an empty process (`true`) takes %.1f ms here at best (median %.1f ms): some %.0f ms of"
            " every row's total compress time and of its total restore time over the %d images, which alone would"
            " cap a codec at about %.0f MB/s on this corpus." % (best * 1e3, median * 1e3, best * count * 1e3, count,
                                                                 total_raw / (best * count) / 1e6))


def first_line(argv):
    try:
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
        lines = r.stdout.decode(errors="replace").strip().splitlines()
        return lines[0].strip() if lines else "?"
    except (OSError, subprocess.SubprocessError):
        return "n/a"


def machine_facts():
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            m = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M)
            cpu = m.group(1).strip() if m else cpu
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            m = re.search(r"^MemTotal:\s*(\d+)", f.read(), re.M)
            mem = "%.1f GiB" % (int(m.group(1)) / 1048576) if m else mem
    except OSError:
        pass
    osname = platform.platform()
    try:
        with open("/etc/os-release") as f:
            m = re.search(r'^PRETTY_NAME="?(.*?)"?$', f.read(), re.M)
            osname = m.group(1) if m else osname
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu": cpu, "mem": mem, "os": osname}


def tool_versions():
    charls = first_line(["dpkg-query", "-W", "-f", "${Version}", "libcharls-dev"])
    jxl = re.search(r"v[\d.]+", first_line(["cjxl", "--version"]))
    png = re.search(r"[\d.]+$", first_line(["optipng", "-version"]))
    return [
        ("CharLS", charls),
        ("cjxl/djxl", jxl.group(0) if jxl else "n/a"),
        ("cwebp/dwebp", first_line(["cwebp", "-version"])),
        ("optipng", png.group(0) if png else "n/a"),
    ]


def kwz_revision():
    rev = first_line(["git", "-C", REPO_ROOT, "rev-parse", "--short", "HEAD"])
    # Only changes to the program's sources matter here, not to the benchmark itself.
    dirty = subprocess.run(["git", "-C", REPO_ROOT, "status", "--porcelain", "--untracked-files=no", "--",
                            "src", "CMakeLists.txt"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
    return rev + (" (with uncommitted changes to src/)" if dirty else "")


# ---------------------------------------------------------------- zarr

def zarr_report(args):
    """Runs bench/zarr_bench.py under Debian's Python, whose numpy, numcodecs, zarr and dask it needs,
    with the kwz module built into build/site."""
    problem = build_kwz(os.path.join(REPO_ROOT, "build", "kwz"), not args.no_build, ("kwz", "kwz_python"))
    site = os.path.join(REPO_ROOT, "build", "site")
    if problem or not os.path.isdir(os.path.join(site, "kwz")):
        log("the kwz Python module is not built: %s" % (problem or "no build/site/kwz"))
        return 1
    env = dict(os.environ, PYTHONPATH=site)
    cmd = ["/usr/bin/python3", os.path.join(BENCH_DIR, "zarr_bench.py"), os.path.abspath(args.corpus or DEFAULT_CORPUS)]
    if args.out:
        cmd += ["--out", args.out]
    if args.no_write:
        cmd.append("--no-write")
    return subprocess.call(cmd, env=env)


# ---------------------------------------------------------------- main

def big_main(args):
    corpus = os.path.abspath(args.corpus or DEFAULT_CORPUS)
    ensure_tools(["g++", "cmake", "charls-header"], not args.no_install)
    kwz = os.path.abspath(args.kwz)
    kwz_problem = build_kwz(kwz, not args.no_build)
    _, runner_problem = build_tool("timed_run")
    if runner_problem:
        log("timed_run: %s; peak RSS cannot be measured" % runner_problem)
        return 1
    RUNNER_MEASURES[0] = True
    if have_tool("charls-header"):
        driver, driver_problem = build_tool("charls_driver", ["-lcharls"])
    else:
        driver, driver_problem = os.path.join(TOOLS_DIR, "charls_driver"), "libcharls-dev missing"
    codecs = [kwz_codec(kwz, o) for o in ["", "-J1", "-J8", "-S"] + args.kwz_config]
    codecs.append(charls_codec(driver))
    if args.only:
        codecs = [c for c in codecs if re.search(args.only, c.name)]
    for c in codecs:
        if c.ours and kwz_problem:
            c.missing = kwz_problem
        elif not c.ours and driver_problem:
            c.missing = driver_problem
    return big_report(codecs, corpus, args.timeout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus", nargs="?", default=None,
                    help="folder of .ppm/.pgm images (default: %s), or with --indexed the folder of the "
                         "indexed images (default: %s)" % (DEFAULT_CORPUS, DEFAULT_INDEXED))
    ap.add_argument("--indexed", action="store_true",
                    help="palette, 1-bit and 4-bit images (%s): kwz codes the files, the peers a palette PNG"
                         % ", ".join(INDEXED_NAMES))
    ap.add_argument("--screen", action="store_true",
                    help="the screen corpus (%s): charts, diagrams, text; its PNG files are turned into "
                         "PPM first, so that every codec codes the same pixels and no metadata" % DEFAULT_SCREEN)
    ap.add_argument("--tiled", action="store_true",
                    help="repeated patterns: %dx%d images made of the corpus's photos' %dx%d tiles repeated "
                         "(tiled_rows.ppm and tiled_grey.pgm: one tile along each row of tiles; tiled_mosaic.ppm: "
                         "the colour tiles in turn) -> bench/results_tiled.md" % (TILED_SIZE + (TILED_TILE, TILED_TILE)))
    ap.add_argument("--kwz", default=os.path.join(REPO_ROOT, "build", "kwz"), help="kwz binary (default: build/kwz)")
    ap.add_argument("--kwz-config", action="append", default=[], metavar="OPTS",
                    help="extra kwz row with these switches, e.g. '-Q9' or '-S -E1'; repeatable. "
                         "KWZ_BENCH_CONFIGS='-Q1;-Q9' adds rows too")
    ap.add_argument("--jls-near", action="append", type=int, default=[], metavar="N",
                    help="extra near-lossless JPEG-LS row with NEAR=N; repeatable")
    ap.add_argument("--only", metavar="REGEX", help="run only the codecs whose row name matches")
    ap.add_argument("--repeat", type=int, default=1, metavar="N", help="best time of N runs (default 1)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds allowed per command (default 600)")
    ap.add_argument("--out", default=None,
                    help="report file (default: bench/results.md, with --indexed bench/results_indexed.md)")
    ap.add_argument("--no-write", action="store_true", help="print the table only")
    ap.add_argument("--no-install", action="store_true", help="never call apt-get")
    ap.add_argument("--no-build", action="store_true", help="use the kwz binary as it is")
    ap.add_argument("--batch", action="store_true",
                    help="kwz alone: the whole corpus as one command with -J1 and with every thread, and the "
                         "largest image alone with -J1 and -J8 (printed, nothing written)")
    ap.add_argument("--big", action="store_true",
                    help="memory: builds a %dx%d RGB image by tiling the corpus's colour photos (each tile shifted "
                         "by its own offset) and prints the peak RSS of compressing and restoring it, per pixel "
                         "byte and against kwz's bounds, for kwz (default, -J1, -J8, -S) and JPEG-LS "
                         "(printed, nothing written; --only selects rows)" % (BIG_SIDE, BIG_SIDE))
    ap.add_argument("--plot", action="store_true",
                    help="run nothing: draw bench/results.svg (bits per pixel against compression speed, "
                         "Pareto front marked) from the table of bench/results.md (or --out), with "
                         "matplotlib under /usr/bin/python3")
    ap.add_argument("--zarr", action="store_true",
                    help="the photo corpus as Zarr arrays: kwz against numcodecs' Blosc, Zstd and Zlib "
                         "(bench/zarr_bench.py under /usr/bin/python3) -> bench/results_zarr.md")
    args = ap.parse_args()
    if args.repeat < 1:
        ap.error("--repeat must be at least 1")
    if args.plot:
        source = args.out or os.path.join(BENCH_DIR, "results.md")
        target = os.path.splitext(source)[0] + ".svg"
        # matplotlib is Debian's, installed for the system interpreter.
        return subprocess.run(["/usr/bin/python3", os.path.join(BENCH_DIR, "plot_results.py"),
                               source, target]).returncode
    if args.zarr:
        return zarr_report(args)

    if args.big:
        return big_main(args)
    corpus = os.path.abspath(args.corpus or (DEFAULT_INDEXED if args.indexed else
                                             DEFAULT_SCREEN if args.screen else DEFAULT_CORPUS))
    scratch = tempfile.mkdtemp(prefix="kwz-bench-")
    images = []
    inputs = {}  # name -> {"pnm" | "file" | "png": path in the scratch folder}
    if args.indexed:
        ensure_tools(["pngtopnm", "pnmtopng"], not args.no_install)
        for name, img, paths in indexed_images(corpus, scratch):
            images.append((name, img))
            inputs[name] = paths
    if args.tiled:
        for name, local in build_tiled_images(corpus, scratch):
            inputs[name] = {"pnm": local}
            images.append((name, read_pnm(local)))
    for name in sorted(os.listdir(corpus)) if os.path.isdir(corpus) and not (args.indexed or args.tiled) else []:
        ext = os.path.splitext(name)[1].lower()
        if ext == ".png":  # through netpbm into the scratch folder, coded from there as PPM
            ppm = netpbm_ppm(os.path.join(corpus, name))
            if ppm is None:
                log("skipping %s: netpbm cannot read it" % name)
                continue
            local = os.path.join(scratch, stem(name) + ".ppm")
            with open(local, "wb") as f:
                f.write(ppm)
            inputs[name] = {"pnm": local}
            images.append((name, read_pnm(local)))
            continue
        if ext not in (".ppm", ".pgm", ".pnm"):
            continue
        img = read_pnm(os.path.join(corpus, name))
        if img is None:
            log("skipping %s: not a binary PGM/PPM" % name)
            continue
        images.append((name, img))
    if not images:
        log("no %s images in %s" % ("indexed" if args.indexed else "binary PGM/PPM", corpus))
        shutil.rmtree(scratch, ignore_errors=True)
        return 2

    # The slow coder beside the fast one: with its filter search, and (photos) on the whole image;
    # on screen content the default with and without the automatic coder choice.
    # kwz uses every hardware thread by default; -J1 is the single-threaded program.
    kwz_configs = ["", "-J1"] + ([] if args.indexed else ["-Q9", "-E2"]) + ["-S"] + \
        ([] if args.indexed else ["-S -F-"]) + (["-A-"] if args.screen else []) + args.kwz_config
    env_configs = os.environ.get("KWZ_BENCH_CONFIGS", "")
    kwz_configs += [c.strip() for c in env_configs.split(";") if c.strip()]

    ensure_tools(["cjxl", "djxl", "cwebp", "dwebp", "optipng", "pngtopnm", "pnmtopng", "g++", "cmake",
                  "charls-header"],
                 not args.no_install)
    kwz = os.path.abspath(args.kwz)
    kwz_problem = build_kwz(kwz, not args.no_build)
    _, runner_problem = build_tool("timed_run")
    if runner_problem:
        log("WARNING: %s; wall times include the launch from Python and peak RSS is n/a" % runner_problem)
    RUNNER_MEASURES[0] = not runner_problem
    if args.batch:
        if kwz_problem:
            log("kwz: " + kwz_problem)
            return 1
        return batch_report(kwz, corpus, images, args.repeat, args.timeout)
    if have_tool("charls-header"):
        driver, driver_problem = build_tool("charls_driver", ["-lcharls"])
    else:
        driver, driver_problem = os.path.join(TOOLS_DIR, "charls_driver"), "libcharls-dev missing"

    codecs = [kwz_codec(kwz, o, args.indexed) for o in dict.fromkeys(kwz_configs)]
    if args.indexed:
        codecs += [jxl_codec(1, True), jxl_codec(7, True), png_codec(True)]
    else:
        codecs.append(kwz_codec(kwz, "", png_input=True))
        codecs += [charls_codec(driver), charls_codec(driver, hp1=True)]
        codecs += [charls_codec(driver, near=n) for n in dict.fromkeys(args.jls_near) if n > 0]
        codecs += [jxl_codec(1), jxl_codec(7), jxl_codec(9), webp_codec(False), webp_codec(True), png_codec()]
    if args.only:
        codecs = [c for c in codecs if re.search(args.only, c.name)]
    for c in codecs:
        if c.ours and kwz_problem:
            c.missing = kwz_problem
        elif c.name.startswith("JPEG-LS") and driver_problem:
            c.missing = driver_problem
        else:
            absent = [t for t in c.tools if not have_tool(t)]
            if absent:
                c.missing = "missing " + ", ".join(os.path.basename(t) for t in absent)
        if c.missing:
            log("%s: n/a (%s)" % (c.name, c.missing))

    load_at_start = " ".join("%.1f" % v for v in os.getloadavg())
    results = {}
    try:
        for name, _ in images:  # read the sources from the scratch disk like every output
            if name not in inputs:
                inputs[name] = {"pnm": os.path.join(scratch, name)}
                shutil.copyfile(os.path.join(corpus, name), inputs[name]["pnm"])
        launch = launch_cost(scratch)
        started = time.monotonic()
        for name, img in images:
            parts = []
            for c in codecs:
                if c.missing:
                    continue
                r = measure(c, inputs[name][c.source], img, scratch, args.repeat, args.timeout)
                results[(c.name, name)] = r
                if r.error:
                    loud = "!!! " if r.mismatch or c.ours else ""
                    log("%s%s on %s: %s" % (loud, c.name, name, r.error))
                    parts.append("%s fail" % c.name)
                else:
                    parts.append("%s %.2f" % (c.name, 8.0 * r.size / img.pixels))
            log("%-22s bpp: %s" % (name, ", ".join(parts)))
        elapsed = time.monotonic() - started
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    rows = summary_rows(codecs, images, results)
    table = markdown_table(SUMMARY_HEADER, rows)
    total_pixels = sum(img.pixels for _, img in images)
    total_raw = sum(img.raw_bytes for _, img in images)
    print(table)
    note = launch_note(launch, len(images), total_raw)
    print("\n%d images, %d pixels, %d raw bytes (%.3f bpp raw); run took %.0f s"
          % (len(images), total_pixels, total_raw, 8.0 * total_raw / total_pixels, elapsed))
    print(note)
    sizes = bytes_note(codecs, images, results)
    if sizes:
        print("\n" + sizes)

    if not args.no_write:
        facts = machine_facts()
        corpus_shown = os.path.relpath(corpus, REPO_ROOT) if corpus.startswith(os.path.dirname(REPO_ROOT)) else corpus
        lines = [
            "# Benchmark results" + (": palette, 1-bit and 4-bit images" if args.indexed else
                                     ": screen content" if args.screen else
                                     ": repeated photo tiles" if args.tiled else ""),
            "",
            "Written by `bench/run_bench.py`; see bench/README.md for what is measured.",
            "",
            "- Date: %s" % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "- Machine: %s, %s cores (nproc), %s memory, %s" % (facts["cpu"], facts["nproc"], facts["mem"], facts["os"]),
            "- kwz: commit %s" % kwz_revision(),
            "- Peers: " + ", ".join("%s %s" % v for v in tool_versions()),
            "- Corpus: %s`%s`, %d images, %d pixels, %d raw bytes (%.3f bpp raw)"
            % ("%dx%d tiles repeated from " % (TILED_TILE, TILED_TILE) if args.tiled else "", corpus_shown,
               len(images), total_pixels, total_raw, 8.0 * total_raw / total_pixels),
            "- Runs: best of %d per image; load average at the start: %s"
            % (args.repeat, load_at_start),
            "",
            table,
            "",
            "bpp = 8 x compressed bytes / pixels over the whole corpus; ratio = raw bytes / compressed bytes;",
            "MB/s = 10^6 raw pixel bytes (width x height x channels) per second of CPU time (user + system of",
            "the whole process) or of wall time, summed over the corpus; peak RSS = largest maximum resident set",
            "size of any single compress or restore; RSS / pixel byte = the larger peak RSS of the compress and",
            "restore of the corpus's largest image over its pixel bytes. kwz uses every hardware thread unless",
            "-J1 is given; the peers run single-threaded.",
            "",
            note,
            "",
        ] + ([sizes, ""] if sizes else []) + [
            "## Commands",
            "",
        ]
        lines += ["- %s: %s" % (c.name, c.command) for c in codecs]
        lines += ["", "## Bits per pixel per image", "", detail_table(codecs, images, results), ""]
        out = args.out or os.path.join(BENCH_DIR, "results_indexed.md" if args.indexed else
                                       "results_screen.md" if args.screen else
                                       "results_tiled.md" if args.tiled else "results.md")
        with open(out, "w") as f:
            f.write("\n".join(lines))
        log("wrote " + out)

    bad = any(r.mismatch for r in results.values()) or any(
        c.ours and (c.missing or any(results[(c.name, n)].error for n, _ in images)) for c in codecs)
    if bad:
        log("!!! kwz failed or some restored image differs from its source: see above")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
