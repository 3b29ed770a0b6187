/*
 * Finds the text of a QR code in a screen capture or a camera frame. Both paths end in
 * decode_grey, which works on one luminance byte per pixel: captures are turned grey here, while
 * frames arrive that way. A readable picture without a usable code is a success with no text, sent
 * to the page as null; errors are kept for a failed capture or malformed input. Capturing and
 * decoding run on the blocking pool, away from the command's coroutine.
 */
#include "src/commands/qr.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "formats/json/record.h"
#include "platform/media/qr_reader.h"
#include "src/commands/handlers.h"

namespace quor::commands::qr {
namespace {

using platform::media::RgbaImage;
using platform::media::Screen;

// Rows `top`..`bottom` and columns `left`..`right` of the image.
RgbaImage cut(const RgbaImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t right,
              std::uint32_t bottom) {
  // Needs left <= right and top <= bottom, all within the image; otherwise the unsigned
  // subtractions wrap and the copy runs outside the pixels.
  RgbaImage out{right - left, bottom - top, {}};
  out.pixels.reserve(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = top; y < bottom; ++y) {
    // Pixels are four bytes each, row after row. In an image 10 wide, row 3 from column 2 starts
    // at byte (3 * 10 + 2) * 4 = 128.
    const auto row = image.pixels.begin() + (std::size_t{y} * image.width + left) * 4;
    out.pixels.insert(out.pixels.end(), row, row + std::size_t{out.width} * 4);
  }
  return out;
}

bool contains(const Screen& s, std::int64_t x, std::int64_t y) {
  // The right and bottom edges are exclusive, so a point on the border of two adjoining screens
  // belongs to one of them: a screen at 0 with width 1920 holds 1919 but not 1920.
  return s.x <= x && x < std::int64_t{s.x} + s.width && s.y <= y && y < std::int64_t{s.y} + s.height;
}

// Serialises a reply of text or none.
std::string reply_of(const std::optional<std::string>& text) {
  return text ? formats::json::write(*text) : std::string("null");
}

}  // namespace

std::optional<std::string> decode_grey(std::uint32_t width, std::uint32_t height, ByteView grey) {
  for (auto& candidate : platform::media::read_qr_codes(width, height, grey)) {
    // Candidates that failed to decode, aren't UTF-8 or are blank are passed over, so one bad code
    // doesn't hide a good one after it. The text returned is not trimmed.
    if (!candidate || !core::is_valid_utf8(*candidate)) continue;
    if (core::trim_white_space(*candidate).empty()) continue;
    return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> decode_image(const RgbaImage& image) {
  // ITU-R 601 luma, as image libraries turn colour into grey.
  std::vector<std::uint8_t> grey(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    // The weights add up to 1000, so the result fits a byte: white stays 255 and pure red becomes
    // 255 * 299 / 1000 = 76. The fourth byte is ignored.
    grey[i] = static_cast<std::uint8_t>((p[0] * 299u + p[1] * 587u + p[2] * 114u) / 1000u);
  }
  return decode_grey(image.width, image.height, grey);
}

Result<std::optional<std::string>> read(platform::media::Screens& screens, std::int32_t x, std::int32_t y,
                                        std::uint32_t width, std::uint32_t height) {
  auto listed = screens.list();
  if (!listed) return fail("could not list the screens: " + listed.error().message());
  // In 64 bits: a window near the end of the 32-bit range has its centre
  // beyond it, where 32 bits would wrap it onto another screen.
  const std::int64_t cx = std::int64_t{x} + width / 2;
  const std::int64_t cy = std::int64_t{y} + height / 2;
  const auto chosen = std::find_if(listed->begin(), listed->end(), [&](const Screen& s) { return contains(s, cx, cy); });
  if (chosen == listed->end()) return fail("no screen contains that window");
  auto captured = screens.capture(*chosen);
  if (!captured) return fail("could not capture the screen: " + captured.error().message());
  const RgbaImage& whole = *captured;

  // Clamped at the screen's edge, the rectangle keeps its full size from there.
  const std::int64_t left = std::max<std::int64_t>(std::int64_t{x} - chosen->x, 0);
  const std::int64_t top = std::max<std::int64_t>(std::int64_t{y} - chosen->y, 0);
  // Edges are now relative to the screen and end at the captured picture. A window at x 1800, 200
  // wide, on a screen at 0 with a 1920 wide capture gives columns 1800 to 1920.
  const std::int64_t right = std::min<std::int64_t>(left + width, whole.width);
  const std::int64_t bottom = std::min<std::int64_t>(top + height, whole.height);
  // This keeps cut's precondition and makes the narrowing casts lossless. The window goes first so
  // that its code wins over another elsewhere on the screen, which is searched whole when the
  // window yields nothing.
  if (right > left && bottom > top) {
    auto found = decode_image(cut(whole, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                  static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(bottom)));
    if (found) return found;
  }
  return decode_image(whole);
}

Result<std::optional<std::string>> read_frame(ByteView bytes, std::uint32_t width, std::uint32_t height) {
  // One luminance byte per pixel: the page turns the camera's colours grey
  // before it sends a frame.
  const std::uint64_t product = std::uint64_t{width} * height;
  // The product is taken in 64 bits because 65536 by 65536 would wrap to 0 in 32 and match an
  // empty body. A zero side is refused separately, since an empty body would match it too.
  if (width == 0 || height == 0 || bytes.size() != product)
    return fail(fmt::format("a {}\u00d7{} frame is {} bytes, not {}", width, height, product, bytes.size()));
  return decode_grey(width, height, bytes);
}

std::optional<std::uint32_t> frame_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  const auto found = headers.find(std::string(name));
  if (found == headers.end()) return std::nullopt;
  std::string_view text = found->second;
  // One leading plus is accepted: "+640" reads as 640, while "++640" fails at the second plus and
  // "+" alone is empty.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing however long the text is.
    // "4294967295" passes, "4294967296" gives none.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void register_commands(Handlers& h) {
  h.add("read_qr_on_screen", [](Call& c) -> CommandTask {
    const auto x = QUOR_CO_TRY(c.args.get<std::int32_t>("x"));
    const auto y = QUOR_CO_TRY(c.args.get<std::int32_t>("y"));
    const auto width = QUOR_CO_TRY(c.args.get<std::uint32_t>("width"));
    const auto height = QUOR_CO_TRY(c.args.get<std::uint32_t>("height"));
    auto capture = [x, y, width, height] {
      // The screens are opened inside the job, on the thread that uses them.
      const auto screens = platform::media::x11_screens();
      return read(*screens, x, y, width, height);
    };
    auto done = co_await on_blocking_pool(std::move(capture));
    if (!done) co_return fail("could not read the screen: " + done.error().message());
    // There are two layers of failure: `done` tells whether the job ran, `*done` whether the
    // reading worked.
    if (!*done) co_return fail(std::move(*done).error());
    co_return reply_of(**done);
  });
  h.add("read_qr_frame", [](Call& c) -> CommandTask {
    // JSON arguments mean the page sent the frame the wrong way.
    if (c.invocation.args_json != "{}" && !c.invocation.args_json.empty())
      co_return fail("a camera frame comes as raw bytes");
    const auto width = frame_header(c.invocation.headers, "x-width");
    if (!width) co_return fail("a camera frame needs its x-width");
    const auto height = frame_header(c.invocation.headers, "x-height");
    if (!height) co_return fail("a camera frame needs its x-height");
    // The job captures the body and sizes itself, so it doesn't reach back into the call from
    // another thread.
    auto decode = [bytes = c.invocation.body, w = *width, h = *height] { return read_frame(as_bytes(bytes), w, h); };
    auto done = co_await on_blocking_pool(std::move(decode));
    if (!done) co_return fail("could not read the camera: " + done.error().message());
    if (!*done) co_return fail(std::move(*done).error());
    co_return reply_of(**done);
  });
}

}  // namespace quor::commands::qr
