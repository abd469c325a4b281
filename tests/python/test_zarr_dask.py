"""The Zarr + Dask flow of examples/zarr_dask.py on a LocalCluster of 4
worker processes: a photo stack written with kwz and read back, exactly and
within max_error."""
import importlib.util
import os
import pathlib

import pytest

from conftest import CORPUS, DATA, HERE

EXAMPLES = pathlib.Path(os.environ.get("KWZ_EXAMPLES", HERE.parents[1] / "examples"))


def load_example():
    found = importlib.util.spec_from_file_location("zarr_dask", EXAMPLES / "zarr_dask.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_photo_stack_through_a_four_worker_cluster(tmp_path):
    pytest.importorskip("distributed")
    from kwz.numcodecs import Kwz

    example = load_example()
    photos = sorted(CORPUS.glob("*.pgm")) if CORPUS.is_dir() else [DATA / "camera64.pgm"] * 3
    stack = example.photo_stack(photos)
    n, h, w = stack.shape
    with example.cluster(4) as client:
        assert len(client.scheduler_info()["workers"]) == 4
        for codec in (Kwz(threads=1), Kwz(max_error=2, threads=1)):
            store = tmp_path / f"e{codec.max_error}.zarr"
            stored, worst = example.write_and_check(stack, store, codec, (2, h // 2, w // 2))
            assert worst <= codec.max_error
            assert stored < stack.nbytes
