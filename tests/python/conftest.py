"""Shared helpers of the Python module's tests: where the data and the
program are, netpbm files read independently of kwz, and the program run in
a scratch folder."""
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent
DATA = pathlib.Path(os.environ.get("KWZ_TEST_DATA", HERE.parent / "data"))
SHARED = pathlib.Path(os.environ.get("KWZ_SHARED_DIR", HERE.parents[2] / "shared"))
CORPUS = SHARED / "corpus" / "photo"


def read_netpbm(path):
    """The samples of a binary PGM, PPM or PAM file of maximal value 255:
    (h, w) for one channel, (h, w, c) for more."""
    blob = pathlib.Path(path).read_bytes()
    if blob[:2] == b"P7":
        head, _, body = blob.partition(b"ENDHDR\n")
        fields = dict(line.split(None, 1) for line in head.decode().splitlines()[1:] if line)
        w, h, c = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    else:
        tokens, at = [], 2
        while len(tokens) < 3:
            while blob[at:at + 1].isspace():
                at += 1
            if blob[at:at + 1] == b"#":
                at = blob.index(b"\n", at)
                continue
            end = at
            while not blob[end:end + 1].isspace():
                end += 1
            tokens.append(int(blob[at:end]))
            at = end
        w, h, c = tokens[0], tokens[1], 1 if blob[:2] == b"P5" else 3
        body = blob[at + 1:]
    a = np.frombuffer(body, np.uint8, w * h * c)
    return a.reshape((h, w) if c == 1 else (h, w, c))


def corpus_photos(kind=".pgm"):
    """The corpus photos of one kind, or a skip when the corpus is absent."""
    if not CORPUS.is_dir():
        pytest.skip("shared corpus not present")
    return sorted(CORPUS.glob("*" + kind))


@pytest.fixture
def program(tmp_path):
    """Runs a copy of the kwz program in a scratch folder: program(args) ->
    completed process; the folder is program.dir."""
    binary = os.environ.get("KWZ_BINARY")
    if not binary:
        pytest.skip("KWZ_BINARY not set")
    shutil.copy(binary, tmp_path / "kwz")

    def run(*args):
        r = subprocess.run([str(tmp_path / "kwz"), *map(str, args)], cwd=tmp_path,
                           capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stdout + r.stderr
        return r

    run.dir = tmp_path
    return run
