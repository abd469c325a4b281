"""kwz: lossless and near-lossless image coding into .kwz streams.

    import kwz
    data = kwz.encode(rgb)                  # uint8 (h, w), (h, w, 3) or (h, w, 4) -> bytes
    image = kwz.decode(data)                # -> numpy.ndarray (a list for several images)
    kwz.inspect(data)                       # -> one dict per image record

The streams are those the kwz program reads and writes (.kwz files). The
numcodecs codec for Zarr is kwz.numcodecs.Kwz (codec id "kwz").
"""
from kwz._kwz import decode, encode, inspect

__all__ = ["encode", "decode", "inspect"]
