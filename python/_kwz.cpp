// The Python module kwz._kwz: encode, decode and inspect over libkwz, with
// numpy arrays for pixels and bytes for streams. The interpreter's lock is
// released while an image is coded, so threads may code at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kwz/kwz.hpp"

namespace py = pybind11;

namespace {

// The view of a uint8 array of shape (h, w), (h, w, 1), (h, w, 3) or (h, w, 4).
kwz::ImageView ViewOf(const py::array& a) {
  // The dtype is checked before the shape, so a float array of a valid shape still raises
  // TypeError, not ValueError.
  if (!a.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::type_error("kwz codes 8-bit samples: the array must be of dtype uint8, not " +
                         std::string(py::str(a.dtype())));
  }
  // A 2-D array is grey. A 3-D array needs a last axis of 1, 3 or 4; (h, w, 1) also becomes one
  // channel but keeps its own channel stride.
  const bool grey = a.ndim() == 2;
  if (!grey && !(a.ndim() == 3 && (a.shape(2) == 1 || a.shape(2) == 3 || a.shape(2) == 4))) {
    throw py::value_error("kwz codes images of shape (h, w), (h, w, 3) or (h, w, 4), not " +
                          std::string(py::str(a.attr("shape"))));
  }
  // Catches a zero height or width, which the shape checks above let through.
  if (a.size() == 0) throw py::value_error("kwz cannot code an empty image");
  // Checked before the casts to uint32_t below, so a larger axis is refused rather than truncated.
  if (a.shape(0) > 65535 || a.shape(1) > 65535) {
    throw py::value_error("kwz codes images of at most 65535 x 65535 pixels");
  }
  kwz::ImageView view;
  view.pixels = static_cast<const uint8_t*>(a.data());
  view.height = static_cast<uint32_t>(a.shape(0));
  view.width = static_cast<uint32_t>(a.shape(1));
  view.channels = grey ? 1 : static_cast<uint32_t>(a.shape(2));
  // numpy's byte strides are passed as they are, so sliced, reversed or transposed arrays are read
  // in place with no copy; for example, a[::-1] gives a negative row stride.
  view.rowStride = a.strides(0);
  view.pixelStride = a.strides(1);
  view.channelStride = grey ? 1 : a.strides(2);
  return view;
}

// The parameter order matches the keyword arguments bound in the module below.
py::bytes Encode(const py::object& obj, int quality, int maxError, bool slow, int threads,
                 bool filters) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error("kwz.encode takes a numpy array of uint8, not " +
                         std::string(py::str(py::type::of(obj).attr("__name__"))));
  }
  const auto array = py::reinterpret_borrow<py::array>(obj);
  const kwz::ImageView view = ViewOf(array);
  kwz::EncodeOptions options;
  options.quality = quality;
  options.maxError = maxError;
  options.slow = slow;
  options.filters = filters;
  options.threads = threads;
  std::vector<uint8_t> stream;
  {
    // The array stays referenced by the caller's frame meanwhile.
    py::gil_scoped_release release;
    // If Encode throws, the release object's destructor takes the lock back before the kwz::Error
    // reaches the translator registered in the module.
    stream = kwz::Encode(view, options);
  }
  // Copies the stream into a new Python bytes object; the vector is freed on return.
  return py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// A contiguous read-only look at a bytes-like object, held while it is read.
class Bytes {
 public:
  // PyBUF_SIMPLE asks for one contiguous run of bytes, so a strided view fails here. The Python
  // error set by that failed request is cleared so that the type_error thrown below is the only
  // one reported.
  explicit Bytes(const py::object& obj) {
    if (PyObject_GetBuffer(obj.ptr(), &buffer_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error(
          "kwz reads a bytes-like object (bytes, bytearray, memoryview, "
          "a contiguous numpy array), not " +
          std::string(py::str(py::type::of(obj).attr("__name__"))));
    }
  }
  // The buffer is held until the decode or inspect that reads it has returned, including the
  // stretch without the interpreter's lock.
  ~Bytes() { PyBuffer_Release(&buffer_); }
  // A copy would release the same buffer twice.
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  std::span<const uint8_t> span() const {
    return {static_cast<const uint8_t*>(buffer_.buf), static_cast<size_t>(buffer_.len)};
  }

 private:
  Py_buffer buffer_{};
};

// The image as an array that owns its pixels (no copy).
py::array ArrayOf(kwz::Image&& image) {
  // The pixels move into a heap vector. The capsule deletes that vector when numpy frees the
  // array, so the array can point at its storage directly.
  auto* pixels = new std::vector<uint8_t>(std::move(image.pixels));
  py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
  std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(image.height),
                                    static_cast<py::ssize_t>(image.width)};
  // One channel gives shape (h, w); three or four channels give (h, w, c).
  if (image.channels != 1) shape.push_back(static_cast<py::ssize_t>(image.channels));
  return py::array_t<uint8_t>(shape, pixels->data(), owner);
}

py::object Decode(const py::object& data, uint64_t maxPixels) {
  const Bytes bytes(data);
  kwz::DecodeOptions options;
  options.maxPixels = maxPixels;
  std::vector<kwz::Image> images;
  {
    py::gil_scoped_release release;
    images = kwz::Decode(bytes.span(), options);
  }
  // Exactly one image comes back as a bare array. Any other count, including none, comes back as a
  // list of arrays in stream order.
  if (images.size() == 1) return ArrayOf(std::move(images[0]));
  py::list list;
  for (kwz::Image& image : images) list.append(ArrayOf(std::move(image)));
  return list;
}

// The default branch covers Stored, and any value outside the enum also reads as "stored".
const char* CoderName(kwz::RecordInfo::Coder coder) {
  switch (coder) {
    case kwz::RecordInfo::Coder::Fast: return "fast";
    case kwz::RecordInfo::Coder::Slow: return "slow";
    default: return "stored";
  }
}

const char* PathName(kwz::RecordInfo::Path path) {
  switch (path) {
    case kwz::RecordInfo::Path::Whole: return "whole";
    case kwz::RecordInfo::Path::Joint: return "joint";
    case kwz::RecordInfo::Path::PerChannel: return "per-channel";
    default: return "stored";
  }
}

// The default branch covers Absent, the value RecordInfo starts with.
const char* ChecksumName(kwz::RecordInfo::Checksum checksum) {
  switch (checksum) {
    case kwz::RecordInfo::Checksum::Holds: return "holds";
    case kwz::RecordInfo::Checksum::Disagrees: return "disagrees";
    case kwz::RecordInfo::Checksum::CutShort: return "cut short";
    default: return "absent";
  }
}

py::list Inspect(const py::object& data) {
  const Bytes bytes(data);
  std::vector<kwz::RecordInfo> records;
  {
    py::gil_scoped_release release;
    records = kwz::Inspect(bytes.span());
  }
  py::list list;
  // Builds one dict per record, in the order Inspect returns them, with keys named as in the
  // inspect docstring.
  for (const kwz::RecordInfo& r : records) {
    py::dict d;
    d["offset"] = r.offset;
    d["size"] = r.size;
    d["width"] = r.width;
    d["height"] = r.height;
    d["bits_per_pixel"] = r.bitsPerPixel;
    d["grey"] = r.grey;
    d["palette"] = r.palette;
    d["coder"] = CoderName(r.coder);
    d["path"] = PathName(r.path);
    d["pixel_bytes"] = r.pixelBytes;
    d["coded_bytes"] = r.codedBytes;
    d["max_error"] = r.maxError;
    d["transposed"] = r.transposed;
    d["attached_block"] = r.attachedBlock;
    d["block_tag"] = r.blockTag;
    d["checksum"] = ChecksumName(r.checksum);
    d["damaged"] = r.damaged;
    list.append(std::move(d));
  }
  return list;
}

}  // namespace

PYBIND11_MODULE(_kwz, m) {
  m.doc() = "Lossless and near-lossless image coding to .kwz streams (libkwz).";
  // kwz::Error is the only exception handled here. Its status picks the Python type: OutOfMemory
  // gives MemoryError, Internal gives RuntimeError, and InvalidArgument, BadData and TooLarge give
  // ValueError. Any other exception propagates out of the lambda and is left to pybind11's own
  // translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kwz::Error& e) {
      switch (e.code()) {
        case kwz::Status::OutOfMemory: PyErr_SetString(PyExc_MemoryError, e.what()); break;
        case kwz::Status::Internal: PyErr_SetString(PyExc_RuntimeError, e.what()); break;
        default: PyErr_SetString(PyExc_ValueError, e.what()); break;
      }
    }
  });
  // These defaults match those of kwz::EncodeOptions.
  m.def("encode", &Encode, py::arg("array"), py::arg("quality") = 1, py::arg("max_error") = 0,
        py::arg("slow") = false, py::arg("threads") = 0, py::arg("filters") = true,
        R"(The .kwz stream (bytes) of one image.

array: uint8 of shape (h, w) grey, (h, w, 3) RGB or (h, w, 4) RGBA, any
strides. quality: the filter search's quality 0-9; max_error: 0 lossless,
1-15 bounds every sample's error; slow: the slow coder (smaller, slower);
threads: 0 = one per hardware thread; filters: the filter stage. The bytes
are those the kwz program writes for the same pixels and settings.)");
  // max_pixels is keyword-only, and its default of 2^30 matches DecodeOptions::maxPixels.
  m.def("decode", &Decode, py::arg("data"), py::kw_only(),
        py::arg("max_pixels") = uint64_t{1} << 30,
        R"(The image of a .kwz stream as a uint8 array ((h, w) grey, (h, w, 3) RGB,
(h, w, 4) RGBA; a palette image gives its colours), or a list of arrays when
the stream holds another number of images. Raises ValueError for damaged or
truncated data and for images of more than max_pixels pixels.)");
  m.def("inspect", &Inspect, py::arg("data"),
        R"(One dict per image record of a .kwz stream, read from its header and
checksum without decoding: offset, size, width, height, bits_per_pixel, grey,
palette, coder ('stored', 'fast', 'slow'), path ('stored', 'whole', 'joint',
'per-channel'), pixel_bytes, coded_bytes, max_error, transposed,
attached_block, block_tag, checksum ('holds', 'absent', 'disagrees',
'cut short'), damaged.)");
}
