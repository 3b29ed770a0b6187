/*
 * Decodes PNG bytes with gdk-pixbuf and repacks the pixels as tightly packed RGBA, four bytes
 * each.
 */
#include "platform/shell/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace quor::platform::shell {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return fail("this system cannot read PNG pictures");
  GError* error = nullptr;
  bool good = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
  if (!good) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail("the picture is damaged: " + text);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Source rows may be padded, so they are stepped by stride, not by width times channels.
      // With width 5, three channels and a stride of 16, pixel x=2, y=1 is read at 16 + 6 = 22 and
      // written at (5 + 2) * 4 = 28.
      const guchar* p = src + y * stride + x * channels;
      std::uint8_t* q = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      // A picture without an alpha channel becomes fully opaque.
      q[3] = channels == 4 ? p[3] : 255;
    }
  }
  // The loader owns the pixbuf, so it is released only after the last pixel is copied.
  g_object_unref(loader);
  return image;
}

}  // namespace quor::platform::shell
