"""The kwz codec for numcodecs and Zarr: Kwz(quality=1, max_error=0, slow=False, threads=0).

A chunk of uint8 samples is coded as a stream of image records:

    (h, w)                  one grey image
    (h, w, c), c <= 4       one image: 1 grey, 3 RGB, 4 RGBA
    (n, h, w), w > 4        n grey images (a 3-D chunk whose last side is 4 or
                            less is taken as (h, w, c))
    (n, h, w, c), c <= 4    n images

c = 2 (grey and alpha, or any two bands) is coded as a grey image of h x 2w
samples, the two bands side by side in each row as they lie in memory: the
samples come back exactly (or within max_error) but compress less well than
one band or three. Other dtypes, empty chunks and sides above 65535 raise.

A Fortran-order chunk is coded as its transpose, so that the samples keep
the order they have in memory, which is the order Zarr stores.

Decoding gives the chunk's samples in C order: into `out` when given, else as
an array of shape (h, w[, c]) for one image and (n, h, w[, c]) for several.
Importing this module registers the codec; when kwz is installed the
"numcodecs.codecs" entry point lets numcodecs find it by its id alone.
"""
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray
from numcodecs.registry import register_codec

import kwz


def _check_int(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {value}")
    return int(value)


class Kwz(Codec):
    """Lossless (max_error=0) or near-lossless image codec for uint8 chunks."""

    codec_id = "kwz"

    def __init__(self, quality=1, max_error=0, slow=False, threads=0):
        self.quality = _check_int("quality", quality, 0, 9)
        self.max_error = _check_int("max_error", max_error, 0, 15)
        if not isinstance(slow, (bool, np.bool_)):
            raise TypeError(f"slow must be True or False, not {type(slow).__name__}")
        self.slow = bool(slow)
        self.threads = _check_int("threads", threads, 0, 256)

    def _images(self, chunk):
        """The chunk as the list of images its records hold."""
        a = np.asanyarray(chunk)
        if a.dtype != np.uint8:
            raise TypeError(f"the kwz codec codes uint8 samples, not {a.dtype}")
        if a.size == 0:
            raise ValueError("the kwz codec cannot code an empty chunk")
        # Zarr stores a chunk's bytes in the array's memory order: a Fortran-order
        # chunk is coded as its transpose, whose C order is that memory order.
        if a.flags.f_contiguous and not a.flags.c_contiguous:
            a = a.T
        if a.ndim == 2:
            images = [a]
        elif a.ndim == 3:
            images = [a] if a.shape[2] <= 4 else list(a)
        elif a.ndim == 4 and a.shape[3] <= 4:
            images = list(a)
        else:
            raise ValueError(
                "the kwz codec codes chunks of shape (h, w), (h, w, c), (n, h, w) or "
                f"(n, h, w, c) with c <= 4, not {a.shape}")
        # Two bands go side by side in a grey image twice as wide.
        return [i.reshape(i.shape[0], 2 * i.shape[1]) if i.ndim == 3 and i.shape[2] == 2
                else i for i in images]

    def encode(self, buf):
        return b"".join(
            kwz.encode(image, quality=self.quality, max_error=self.max_error, slow=self.slow,
                       threads=self.threads)
            for image in self._images(buf))

    def decode(self, buf, out=None):
        decoded = kwz.decode(ensure_contiguous_ndarray(buf))
        images = decoded if isinstance(decoded, list) else [decoded]
        if out is not None:
            dest = ensure_contiguous_ndarray(out).view(np.uint8)
            total = sum(image.nbytes for image in images)
            if dest.nbytes != total:
                raise ValueError(
                    f"out holds {dest.nbytes} bytes, the stream decodes to {total}")
            at = 0
            for image in images:
                dest[at:at + image.nbytes] = image.reshape(-1)
                at += image.nbytes
            return out
        if len(images) == 1:
            return images[0]
        if images and all(image.shape == images[0].shape for image in images):
            return np.stack(images)
        return np.concatenate([image.reshape(-1) for image in images] or
                              [np.empty(0, np.uint8)])

    def __repr__(self):
        return (f"Kwz(quality={self.quality}, max_error={self.max_error}, slow={self.slow}, "
                f"threads={self.threads})")


register_codec(Kwz)
