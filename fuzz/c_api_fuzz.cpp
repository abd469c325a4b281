// Arbitrary bytes through the C API: kwz_decode either gives whole images
// or refuses with a status, a message and nothing handed out; kwz_inspect
// never fails where kwz_decode succeeds and then lists as many undamaged
// records. Images are limited to 2^20 pixels to stay within the fuzzer's
// memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwz/kwz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kwz_decode_options options;
  kwz_decode_options_init(&options);
  options.max_pixels = uint64_t{1} << 20;
  kwz_image* images = nullptr;
  size_t count = 0;
  kwz_error error;
  const kwz_status status = kwz_decode(data, size, &options, &images, &count, &error);
  if (std::memchr(error.message, 0, sizeof error.message) == nullptr) std::abort();
  if (status != KWZ_OK) {
    if (images || count || error.code != status || !error.message[0]) std::abort();
    return 0;
  }
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < count; ++i) {
    const kwz_image& image = images[i];
    if (image.channels < 1 || image.channels > 4) std::abort();
    const size_t bytes = size_t{image.width} * image.height * image.channels;
    for (size_t b = 0; b < bytes; ++b) sink = static_cast<uint8_t>(sink ^ image.pixels[b]);
  }
  kwz_free_images(images, count);

  kwz_record_info* records = nullptr;
  size_t listed = 0;
  if (kwz_inspect(data, size, &records, &listed, &error) != KWZ_OK || listed != count) std::abort();
  for (size_t i = 0; i < listed; ++i) {
    if (records[i].damaged) std::abort();
  }
  kwz_free(records);
  return 0;
}
