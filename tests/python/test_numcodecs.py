"""kwz.numcodecs.Kwz: its configuration, the chunk shapes it takes, decoding
into out, and Zarr arrays stored with it."""
import json
import subprocess
import sys

import numcodecs
import numpy as np
import pytest
import zarr

import kwz
from kwz.numcodecs import Kwz
from conftest import DATA, read_netpbm


@pytest.fixture(scope="module")
def rgb():
    return read_netpbm(DATA / "chelsea48.ppm")


def test_config_round_trips_through_json():
    codec = Kwz(quality=4, max_error=2, slow=True, threads=3)
    config = json.loads(json.dumps(codec.get_config()))
    assert config == {"id": "kwz", "quality": 4, "max_error": 2, "slow": True, "threads": 3}
    again = numcodecs.get_codec(config)
    assert isinstance(again, Kwz) and again == codec
    assert Kwz() == numcodecs.get_codec({"id": "kwz"})


def test_found_by_id_through_the_entry_point():
    # A fresh interpreter that never imports kwz.numcodecs itself.
    code = "import numcodecs; print(type(numcodecs.get_codec({'id': 'kwz'})).__module__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "kwz.numcodecs"


@pytest.mark.parametrize("config,error", [({"quality": 10}, ValueError), ({"max_error": -1}, ValueError),
                                          ({"slow": "yes"}, TypeError), ({"threads": 1.5}, TypeError)])
def test_bad_config_is_refused_at_once(config, error):
    with pytest.raises(error):
        Kwz(**config)


def chunks(rgb):
    grey = np.ascontiguousarray(rgb[:, :, 1])
    rng = np.random.default_rng(5)
    return {
        "grey": grey,
        "rgb": rgb,
        "rgba": np.dstack([rgb, grey]),
        "one band": grey[:, :, None],
        "two bands": np.dstack([grey, rgb[:, :, 0]]),
        "grey stack": np.stack([grey, grey[::-1], rng.integers(0, 256, grey.shape, np.uint8)]),
        "rgb stack": np.stack([rgb, rgb[:, ::-1]]),
        "two-band stack": np.stack([np.dstack([grey, grey]), np.dstack([grey[::-1], grey])]),
    }


@pytest.mark.parametrize("max_error", [0, 2])
def test_every_chunk_shape_comes_back(rgb, max_error):
    codec = Kwz(max_error=max_error)
    for name, chunk in chunks(rgb).items():
        data = codec.encode(chunk)
        back = codec.decode(data)
        assert back.size == chunk.size, name
        diff = np.abs(back.reshape(-1).astype(int) - chunk.reshape(-1).astype(int)).max()
        assert diff <= max_error, name
        out = np.empty_like(chunk)
        assert codec.decode(data, out=out) is out
        assert np.array_equal(out.reshape(-1), back.reshape(-1)), name
        # A stack is one stream of one record per image.
        expected = chunk.shape[0] if name.endswith("stack") else 1
        assert len(kwz.inspect(data)) == expected, name


def test_stacks_decode_to_their_shape_and_out_must_fit(rgb):
    codec = Kwz()
    stack = chunks(rgb)["rgb stack"]
    assert np.array_equal(codec.decode(codec.encode(stack)), stack)
    with pytest.raises(ValueError, match="out holds"):
        codec.decode(codec.encode(stack), out=np.empty(10, np.uint8))


@pytest.mark.parametrize("chunk,error", [(np.zeros((4, 4), np.int16), TypeError),
                                         (np.zeros(16, np.uint8), ValueError),
                                         (np.zeros((2, 4, 4, 5), np.uint8), ValueError),
                                         (np.zeros((0, 4), np.uint8), ValueError)])
def test_chunks_it_cannot_code_are_refused(chunk, error):
    with pytest.raises(error):
        Kwz().encode(chunk)


@pytest.mark.parametrize("order", ["C", "F"])
def test_zarr_array_with_the_codec(tmp_path, rgb, order):
    stack = np.stack([rgb, rgb[::-1], rgb[:, ::-1]])
    z = zarr.open(str(tmp_path / "a.zarr"), mode="w", shape=stack.shape, chunks=(2, 20, 48, 3),
                  dtype=np.uint8, compressor=Kwz(slow=True), order=order)
    z[:] = stack
    again = zarr.open(str(tmp_path / "a.zarr"), mode="r")
    assert again.compressor == Kwz(slow=True)
    assert np.array_equal(again[:], stack)
    assert np.array_equal(again[1, 5:30, 7:9], stack[1, 5:30, 7:9])
    assert json.loads((tmp_path / "a.zarr" / ".zarray").read_text())["compressor"]["id"] == "kwz"
