"""kwz.encode, kwz.decode and kwz.inspect: round trips, the arrays they take
and refuse, damaged bytes, and many threads at once."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import kwz
from conftest import DATA, read_netpbm


@pytest.fixture(scope="module")
def images():
    return {"grey": read_netpbm(DATA / "camera64.pgm"),
            "rgb": read_netpbm(DATA / "chelsea48.ppm"),
            "rgba": read_netpbm(DATA / "chelsea23_rgba.pam")}


@pytest.mark.parametrize("kind", ["grey", "rgb", "rgba"])
@pytest.mark.parametrize("options", [{}, {"slow": True}, {"max_error": 3}, {"quality": 9},
                                     {"filters": False, "max_error": 1}])
def test_round_trip(images, kind, options):
    a = images[kind]
    back = kwz.decode(kwz.encode(a, **options))
    assert back.shape == a.shape and back.dtype == np.uint8
    bound = options.get("max_error", 0)
    assert np.abs(back.astype(int) - a.astype(int)).max() <= bound


def test_any_strides_give_the_same_stream(images):
    a = images["rgb"]
    expected = kwz.encode(a)
    assert kwz.encode(np.ascontiguousarray(a[::-1])[::-1]) == expected
    assert kwz.encode(np.asfortranarray(a)) == expected
    planar = np.ascontiguousarray(a.transpose(2, 0, 1)).transpose(1, 2, 0)
    assert kwz.encode(planar) == expected
    wide = np.zeros((a.shape[0], a.shape[1] * 2, 3), np.uint8)
    wide[:, ::2] = a
    assert kwz.encode(wide[:, ::2]) == expected
    grey = images["grey"]
    assert kwz.encode(grey[:, :, None]) == kwz.encode(grey)
    assert kwz.encode(np.broadcast_to(np.uint8(9), (5, 7))) == kwz.encode(np.full((5, 7), 9, np.uint8))


@pytest.mark.parametrize("array,error,words", [
    (np.zeros((4, 4), np.uint16), TypeError, "uint8"),
    (np.zeros((4, 4), np.float32), TypeError, "uint8"),
    ([[1, 2], [3, 4]], TypeError, "numpy array"),
    (np.zeros((4, 4, 2), np.uint8), ValueError, "shape"),
    (np.zeros((4, 4, 5), np.uint8), ValueError, "shape"),
    (np.zeros((4,), np.uint8), ValueError, "shape"),
    (np.zeros((2, 4, 4, 3), np.uint8), ValueError, "shape"),
    (np.zeros((0, 4), np.uint8), ValueError, "empty"),
    (np.zeros((1, 70000), np.uint8), ValueError, "65535"),
])
def test_refused_arrays(array, error, words):
    with pytest.raises(error, match=words):
        kwz.encode(array)


@pytest.mark.parametrize("options,words", [({"quality": 10}, "quality"),
                                           ({"max_error": 16}, "maximal error"),
                                           ({"threads": -1}, "threads")])
def test_refused_options(images, options, words):
    with pytest.raises(ValueError, match=words):
        kwz.encode(images["grey"], **options)


def test_damaged_bytes_raise_value_error(images):
    stream = kwz.encode(images["rgb"], slow=True)
    record_end = len(stream) - 48  # the checksum and end records follow the image record
    for cut in range(1, len(stream), 5):
        if cut != record_end:
            with pytest.raises(ValueError):
                kwz.decode(stream[:cut])
    for at in range(0, record_end, 3):
        flipped = bytearray(stream)
        flipped[at] ^= 1 << (at % 8)
        with pytest.raises(ValueError):
            kwz.decode(flipped)
    with pytest.raises(ValueError, match="pixels"):
        kwz.decode(stream, max_pixels=100)
    with pytest.raises(TypeError):
        kwz.decode("not bytes")


def test_several_records_decode_to_a_list(images):
    stream = kwz.encode(images["grey"]) + kwz.encode(images["rgba"], max_error=2)
    grey, rgba = kwz.decode(memoryview(stream))
    assert np.array_equal(grey, images["grey"])
    assert rgba.shape == images["rgba"].shape
    assert kwz.decode(b"") == []
    records = kwz.inspect(stream)
    assert [r["bits_per_pixel"] for r in records] == [8, 32]
    assert records[0]["grey"] and records[0]["checksum"] == "holds"
    # Each stream ends with a checksum record and an end record (24 bytes each).
    assert records[1]["max_error"] == 2 and records[1]["offset"] == records[0]["size"] + 48
    assert records[1]["coder"] == "fast" and records[1]["path"] in ("joint", "per-channel")
    assert kwz.inspect(kwz.encode(images["grey"], slow=True))[0]["coder"] == "slow"


def test_threads_encode_at_once(images):
    a = images["rgb"]
    expected = kwz.encode(a, threads=1)
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda i: kwz.encode(a, slow=i % 2 == 0, threads=2), range(16)))
        decoded = list(pool.map(kwz.decode, results))
    assert results[1] == expected
    assert all(np.array_equal(d, a) for d in decoded)
