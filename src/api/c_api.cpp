// The C functions of kwz.h over the C++ ones: no exception crosses them;
// memory handed out comes from malloc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/api_error.h"
#include "kwz/kwz.h"

namespace kwz {

namespace {

// Fills the caller's error only when it is non-null, and always returns the code, so callers can
// end with return Report(...). snprintf cuts a long message to the buffer and still ends it with a
// nul.
kwz_status Report(kwz_error* error, Status code, const char* message) {
  if (error) {
    error->code = static_cast<kwz_status>(code);
    std::snprintf(error->message, sizeof error->message, "%s", message);
  }
  return static_cast<kwz_status>(code);
}

// Runs work, turning what it throws into a status and the error's sentence.
template <typename Work>
kwz_status Run(kwz_error* error, Work&& work) {
  try {
    Guarded(Status::Internal, "libkwz", work);
    // Success writes the error too, with Ok and an empty message, so a kwz_error reused across
    // calls keeps no text from an earlier failure.
    return Report(error, Status::Ok, "");
  } catch (const Error& e) {
    // Only kwz::Error is caught here; the work first runs inside Guarded with Status::Internal.
    return Report(error, e.code(), e.what());
  }
}

// malloc'ed, so that kwz_free releases it; never null (room for one byte).
void* Allocate(size_t bytes) {
  // A request for zero bytes asks for one, so an empty result, such as a decode with no images,
  // still yields a non-null pointer that kwz_free accepts.
  void* memory = std::malloc(bytes ? bytes : 1);
  // Failure is thrown, never returned, so no caller has to test for a null buffer.
  if (!memory) throw std::bad_alloc();
  return memory;
}

void CheckOut(const void* pointer, const char* name) {
  // The message names the parameter, e.g. "out is NULL", and the status is InvalidArgument.
  if (!pointer) throw Error(Status::InvalidArgument, std::string(name) + " is NULL");
}

// Copies the strides exactly as the caller gave them; they are not checked here.
ImageView ViewOf(const kwz_image_view& v) {
  ImageView view;
  view.pixels = v.pixels;
  view.width = v.width;
  view.height = v.height;
  view.channels = v.channels;
  view.rowStride = v.row_stride;
  view.pixelStride = v.pixel_stride;
  view.channelStride = v.channel_stride;
  return view;
}

kwz_record_info InfoOf(const RecordInfo& r) {
  // Value-initialized, so any field of kwz_record_info not set below reads as zero.
  kwz_record_info info{};
  info.offset = r.offset;
  info.size = r.size;
  info.width = r.width;
  info.height = r.height;
  info.bits_per_pixel = r.bitsPerPixel;
  info.grey = r.grey;
  info.palette = r.palette;
  // These casts assume kwz_coder, kwz_path and kwz_checksum use the same values as the matching
  // RecordInfo enums.
  info.coder = static_cast<kwz_coder>(r.coder);
  info.path = static_cast<kwz_path>(r.path);
  info.pixel_bytes = r.pixelBytes;
  info.coded_bytes = r.codedBytes;
  info.max_error = r.maxError;
  info.transposed = r.transposed;
  info.attached_block = r.attachedBlock;
  info.block_tag = r.blockTag;
  info.checksum = static_cast<kwz_checksum>(r.checksum);
  info.damaged = r.damaged;
  return info;
}

}  // namespace

}  // namespace kwz

extern "C" {

void kwz_image_view_init(kwz_image_view* view, const uint8_t* pixels, uint32_t width,
                         uint32_t height, uint32_t channels) {
  if (!view) return;
  // The strides come from kwz::ImageView's constructor for tightly packed pixels, so a C view gets
  // the same layout as the C++ default.
  const kwz::ImageView packed(pixels, width, height, channels);
  view->pixels = pixels;
  view->width = width;
  view->height = height;
  view->channels = channels;
  view->row_stride = packed.rowStride;
  view->pixel_stride = packed.pixelStride;
  view->channel_stride = packed.channelStride;
}

void kwz_encode_options_init(kwz_encode_options* options) {
  if (!options) return;
  // Defaults are read from a default-built kwz::EncodeOptions, so the C and C++ defaults cannot
  // drift apart.
  const kwz::EncodeOptions defaults;
  options->quality = defaults.quality;
  options->max_error = defaults.maxError;
  options->slow = defaults.slow;
  options->filters = defaults.filters;
  options->threads = defaults.threads;
}

void kwz_decode_options_init(kwz_decode_options* options) {
  if (options) options->max_pixels = kwz::DecodeOptions{}.maxPixels;
}

kwz_status kwz_encode(const kwz_image_view* image, const kwz_encode_options* options, uint8_t** out,
                      size_t* size, kwz_error* error) {
  return kwz::Run(error, [&] {
    kwz::CheckOut(image, "image");
    kwz::CheckOut(out, "out");
    kwz::CheckOut(size, "size");
    *out = nullptr;
    *size = 0;
    // A null options pointer means every default; slow and filters count as true when nonzero.
    kwz::EncodeOptions o;
    if (options) {
      o.quality = options->quality;
      o.maxError = options->max_error;
      o.slow = options->slow != 0;
      o.filters = options->filters != 0;
      o.threads = options->threads;
    }
    // The vector's bytes are copied into malloc'ed memory, which the caller releases with
    // kwz_free.
    const std::vector<uint8_t> stream = kwz::Encode(kwz::ViewOf(*image), o);
    auto* bytes = static_cast<uint8_t*>(kwz::Allocate(stream.size()));
    std::memcpy(bytes, stream.data(), stream.size());
    *out = bytes;
    *size = stream.size();
  });
}

kwz_status kwz_decode(const uint8_t* data, size_t size, const kwz_decode_options* options,
                      kwz_image** images, size_t* count, kwz_error* error) {
  return kwz::Run(error, [&] {
    kwz::CheckOut(images, "images");
    kwz::CheckOut(count, "count");
    *images = nullptr;
    *count = 0;
    // A null data pointer is allowed only with size 0, which is read as an empty stream.
    if (!data && size) kwz::CheckOut(data, "data");
    kwz::DecodeOptions o;
    if (options) o.maxPixels = options->max_pixels;
    const std::vector<kwz::Image> decoded = kwz::Decode({data, size}, o);
    // With no images this asks for 0 bytes, so *images is a 1-byte block and *count is 0.
    auto* list = static_cast<kwz_image*>(kwz::Allocate(decoded.size() * sizeof(kwz_image)));
    size_t made = 0;
    // If a pixel buffer cannot be allocated, the first `made` images already hold buffers. Those
    // and the list are freed before rethrowing, and the entry whose allocation failed is not among
    // them.
    try {
      for (; made < decoded.size(); ++made) {
        const kwz::Image& d = decoded[made];
        kwz_image& image = list[made];
        image.pixels = static_cast<uint8_t*>(kwz::Allocate(d.pixels.size()));
        std::memcpy(image.pixels, d.pixels.data(), d.pixels.size());
        image.width = d.width;
        image.height = d.height;
        image.channels = d.channels;
        image.bits_per_pixel = d.bitsPerPixel;
      }
    } catch (...) {
      kwz_free_images(list, made);
      throw;
    }
    *images = list;
    *count = decoded.size();
  });
}

kwz_status kwz_inspect(const uint8_t* data, size_t size, kwz_record_info** records, size_t* count,
                       kwz_error* error) {
  return kwz::Run(error, [&] {
    kwz::CheckOut(records, "records");
    kwz::CheckOut(count, "count");
    *records = nullptr;
    *count = 0;
    // As in kwz_decode, null data is refused only when bytes are claimed.
    if (!data && size) kwz::CheckOut(data, "data");
    const std::vector<kwz::RecordInfo> found = kwz::Inspect({data, size});
    auto* list =
        static_cast<kwz_record_info*>(kwz::Allocate(found.size() * sizeof(kwz_record_info)));
    // This is kwz::InfoOf over RecordInfo, which turns each C++ record description into its C
    // struct.
    for (size_t i = 0; i < found.size(); ++i) list[i] = kwz::InfoOf(found[i]);
    *records = list;
    *count = found.size();
  });
}

// Releases buffers from kwz_encode and record lists from kwz_inspect; free ignores a null pointer.
void kwz_free(void* memory) { std::free(memory); }

// Frees each image's pixels and then the list; count must not exceed the entries the list holds.
void kwz_free_images(kwz_image* images, size_t count) {
  if (!images) return;
  for (size_t i = 0; i < count; ++i) std::free(images[i].pixels);
  std::free(images);
}

}  // extern "C"
