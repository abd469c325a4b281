/* libkwz for C (and Go, Rust, ctypes): images to .kwz streams in memory and
 * back. The same library as kwz.hpp; see there for what the fields mean.
 *
 *   kwz_image_view view;
 *   kwz_image_view_init(&view, rgb, width, height, 3);
 *   uint8_t *stream; size_t size;
 *   kwz_error err;
 *   if (kwz_encode(&view, NULL, &stream, &size, &err) != KWZ_OK) puts(err.message);
 *   ...
 *   kwz_free(stream);
 *
 * Every function returns a kwz_status and, when `error` is not NULL, fills it
 * with the status and a sentence saying what went wrong. Nothing is kept
 * between calls; calls may run at once on different threads. Memory the
 * library hands out is released with kwz_free or kwz_free_images.
 */
#ifndef KWZ_KWZ_H
#define KWZ_KWZ_H

#include <stddef.h>
#include <stdint.h>

#include "kwz/kwz_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kwz_status {
  KWZ_OK = 0,
  KWZ_INVALID_ARGUMENT = 1,
  KWZ_BAD_DATA = 2,
  KWZ_TOO_LARGE = 3,
  KWZ_OUT_OF_MEMORY = 4,
  KWZ_INTERNAL_ERROR = 5
} kwz_status;

typedef struct kwz_error {
  kwz_status code;
  char message[256];
} kwz_error;

/* 8-bit pixels: channels 1 grey, 3 red green blue, 4 red green blue alpha;
 * strides in bytes, any sign. */
typedef struct kwz_image_view {
  const uint8_t *pixels;
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  ptrdiff_t row_stride;
  ptrdiff_t pixel_stride;
  ptrdiff_t channel_stride;
} kwz_image_view;

/* Packed rows: row_stride = width * channels, pixel_stride = channels,
 * channel_stride = 1. */
KWZ_API void kwz_image_view_init(kwz_image_view *view, const uint8_t *pixels, uint32_t width,
                                 uint32_t height, uint32_t channels);

typedef struct kwz_encode_options {
  int quality;   /* 0 .. 9, default 1 */
  int max_error; /* 0 .. 15, default 0 (lossless) */
  int slow;      /* 0 or 1, default 0 */
  int filters;   /* 0 or 1, default 1 */
  int threads;   /* default 0: one per hardware thread */
} kwz_encode_options;

KWZ_API void kwz_encode_options_init(kwz_encode_options *options);

typedef struct kwz_decode_options {
  uint64_t max_pixels; /* default 2^30 */
} kwz_decode_options;

KWZ_API void kwz_decode_options_init(kwz_decode_options *options);

/* A decoded image; see kwz::Image for the channels of each record depth. */
typedef struct kwz_image {
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  int bits_per_pixel;
  uint8_t *pixels; /* width * height * channels bytes */
} kwz_image;

typedef enum kwz_coder { KWZ_CODER_STORED = 0, KWZ_CODER_FAST = 1, KWZ_CODER_SLOW = 2 } kwz_coder;
typedef enum kwz_path {
  KWZ_PATH_STORED = 0,
  KWZ_PATH_WHOLE = 1,
  KWZ_PATH_JOINT = 2,
  KWZ_PATH_PER_CHANNEL = 3
} kwz_path;
typedef enum kwz_checksum {
  KWZ_CHECKSUM_HOLDS = 0,
  KWZ_CHECKSUM_ABSENT = 1,
  KWZ_CHECKSUM_DISAGREES = 2,
  KWZ_CHECKSUM_CUT_SHORT = 3
} kwz_checksum;

typedef struct kwz_record_info {
  uint64_t offset;
  uint64_t size;
  uint32_t width;
  uint32_t height;
  int bits_per_pixel;
  int grey;
  int palette;
  kwz_coder coder;
  kwz_path path;
  uint64_t pixel_bytes;
  uint32_t coded_bytes;
  int max_error;
  int transposed;
  int attached_block;
  uint32_t block_tag;
  kwz_checksum checksum;
  int damaged;
} kwz_record_info;

/* The stream of one image in *out (*size bytes), to be freed with kwz_free.
 * options may be NULL for the defaults. */
KWZ_API kwz_status kwz_encode(const kwz_image_view *image, const kwz_encode_options *options,
                              uint8_t **out, size_t *size, kwz_error *error);

/* Every image of a stream: *count images in *images, to be freed with
 * kwz_free_images. options may be NULL. */
KWZ_API kwz_status kwz_decode(const uint8_t *data, size_t size, const kwz_decode_options *options,
                              kwz_image **images, size_t *count, kwz_error *error);

/* Every image record of a stream without decoding: *count entries in
 * *records, to be freed with kwz_free. */
KWZ_API kwz_status kwz_inspect(const uint8_t *data, size_t size, kwz_record_info **records,
                               size_t *count, kwz_error *error);

KWZ_API void kwz_free(void *memory);
KWZ_API void kwz_free_images(kwz_image *images, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* KWZ_KWZ_H */
