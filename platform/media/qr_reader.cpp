/*
 * Runs zbar over one grey picture and copies out what it finds. Scanner and image are created for
 * each call and freed on every return, so calls share no state. The image only borrows the
 * caller's pixels, which must therefore stay in place until the scan and the walk over its symbols
 * are done.
 */
#include "platform/media/qr_reader.h"

#include <zbar.h>

#include <memory>

namespace quor::platform::media {
namespace {

struct ScannerFree {
  void operator()(zbar::zbar_image_scanner_t* s) const { zbar::zbar_image_scanner_destroy(s); }
};
struct ImageFree {
  void operator()(zbar::zbar_image_t* i) const { zbar::zbar_image_destroy(i); }
};

}  // namespace

std::vector<std::optional<std::string>> read_qr_codes(std::uint32_t width, std::uint32_t height, ByteView grey) {
  std::vector<std::optional<std::string>> out;
  // Widened before multiplying: 65536 × 65536 in 32 bits wraps to 0 and would match an empty
  // buffer.
  if (width == 0 || height == 0 || grey.size() != std::size_t{width} * height) return out;
  std::unique_ptr<zbar::zbar_image_scanner_t, ScannerFree> scanner(zbar::zbar_image_scanner_create());
  // QR codes only: a bar code in the picture is not a code for us.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar::zbar_image_t, ImageFree> image(zbar::zbar_image_create());
  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), width, height);
  // zbar only reads the buffer; it stays ours.
  zbar::zbar_image_set_data(image.get(), grey.data(), grey.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), image.get()) < 0) return out;
  for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image.get()); s; s = zbar::zbar_symbol_next(s)) {
    if (zbar::zbar_symbol_get_type(s) != zbar::ZBAR_QRCODE) continue;
    const char* data = zbar::zbar_symbol_get_data(s);
    if (!data) {
      out.emplace_back();
      continue;
    }
    // The length is passed because a code's bytes may include zeros, and the copy outlives the
    // image that owns them.
    out.emplace_back(std::string(data, zbar::zbar_symbol_get_data_length(s)));
  }
  return out;
}

}  // namespace quor::platform::media
