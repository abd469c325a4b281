/* The C header from C, against the shared library: a gradient image round
 * trip through kwz_encode and kwz_decode. Prints "1 passed, 0 failed". */
#include <stdio.h>
#include <string.h>

#include "kwz/kwz.h"

int main(void) {
  /* Channel values come from casts to uint8_t, so x*y, up to 39*29 = 1131, wraps modulo 256 (1131
     becomes 107). */
  enum { W = 40, H = 30 };
  static uint8_t rgb[H][W][3];
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      rgb[y][x][0] = (uint8_t)(x * 6);
      rgb[y][x][1] = (uint8_t)(y * 8);
      rgb[y][x][2] = (uint8_t)(x * y);
    }
  }
  kwz_image_view view;
  kwz_image_view_init(&view, &rgb[0][0][0], W, H, 3);
  kwz_encode_options options;
  kwz_encode_options_init(&options);
  options.threads = 2;
  uint8_t *stream = NULL;
  size_t size = 0;
  kwz_error error;
  int ok = kwz_encode(&view, &options, &stream, &size, &error) == KWZ_OK;
  kwz_image *images = NULL;
  size_t count = 0;
  /* Each step runs only while the earlier ones succeeded, and the decoded image must match rgb
     byte for byte. */
  ok = ok && kwz_decode(stream, size, NULL, &images, &count, &error) == KWZ_OK;
  ok = ok && count == 1 && images[0].width == W && images[0].height == H &&
       images[0].channels == 3 && memcmp(images[0].pixels, rgb, sizeof rgb) == 0;
  if (!ok) printf("round trip failed: %s\n", error.message);
  kwz_free_images(images, count);
  kwz_free(stream);
  /* ok is 0 or 1, so the counts printed are 1 passed 0 failed or the reverse. */
  printf("%d passed, %d failed\n", ok, !ok);
  return ok ? 0 : 1;
}
