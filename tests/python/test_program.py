"""The module and the program read each other's streams: a stream made in
Python is restored by the program to the same pixels, an archive made by the
program decodes in Python to the same array, and both write the same bytes."""
import numpy as np
import pytest

import kwz
from conftest import CORPUS, DATA, read_netpbm

SOURCES = [DATA / "camera64.pgm", DATA / "chelsea48.ppm", DATA / "chelsea23_rgba.pam"]


def sources():
    """The test images, and a grey and a colour photo of the corpus when present."""
    photos = [CORPUS / "coins.pgm", CORPUS / "chelsea.ppm"] if CORPUS.is_dir() else []
    return SOURCES + photos


@pytest.mark.parametrize("switches,options", [((), {}), (("-S", "-E1"), {"slow": True, "max_error": 1})])
def test_program_archive_decodes_to_the_source(program, switches, options):
    for source in sources():
        a = read_netpbm(source)
        (program.dir / source.name).write_bytes(source.read_bytes())
        program(*switches, source.name)
        archive = (program.dir / source.stem).with_suffix(".kwz").read_bytes()
        assert kwz.encode(a, **options) == archive, source.name
        back = kwz.decode(archive)
        assert back.shape == a.shape, source.name
        assert np.abs(back.astype(int) - a.astype(int)).max() <= options.get("max_error", 0)


def test_python_stream_restores_through_the_program(program):
    pil = pytest.importorskip("PIL.Image")
    for source in sources():
        a = read_netpbm(source)
        stream = kwz.encode(a, quality=2)
        (program.dir / (source.stem + ".kwz")).write_bytes(stream)
        # PNM holds grey and RGB; an RGBA image comes back as PNG.
        kind = "-png" if a.ndim == 3 and a.shape[2] == 4 else "-pnm"
        program(kind, source.stem + ".kwz")
        restored = program.dir / (source.stem + "." + kind[1:])
        back = read_netpbm(restored) if kind == "-pnm" else np.asarray(pil.open(restored))
        assert np.array_equal(back, a), source.name
