/*
 * Checks how packed page files are found, unpacked and labelled. The gzip helper makes the packed
 * bytes, Assets looks paths up among them, inflate gives the text back or an error, and mime_type
 * picks the content type from the file name alone.
 */
#include "platform/shell/assets.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

std::vector<std::uint8_t> gzip(std::string_view text) {
  GZlibCompressor* c = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
  // All the input goes through in one call, so the buffer must hold the whole result; the extra
  // 1024 bytes leave room for the gzip header and trailer when a short text does not shrink.
  std::vector<std::uint8_t> out(text.size() + 1024);
  gsize read = 0, written = 0;
  g_converter_convert(G_CONVERTER(c), text.data(), text.size(), out.data(), out.size(), G_CONVERTER_INPUT_AT_END,
                      &read, &written, nullptr);
  g_object_unref(c);
  out.resize(written);
  return out;
}

TEST(Assets, FindsPagePathsOnly) {
  auto index = gzip("<!doctype html>");
  auto js = gzip("console.log(1)");
  Assets assets({{"index.html", index}, {"assets/app.js", js}});
  EXPECT_EQ(assets.find("/assets/app.js")->path, "assets/app.js");
  // An empty path and a lone slash both mean the start page.
  EXPECT_EQ(assets.find("")->path, "index.html");
  EXPECT_EQ(assets.find("/")->path, "index.html");
  EXPECT_FALSE(assets.find("../index.html"));
  EXPECT_FALSE(assets.find("assets/missing.js"));
}

TEST(Assets, InflatesAndRefusesDamage) {
  std::string big(200000, 'q');
  auto packed = gzip(big);
  EXPECT_LT(packed.size(), big.size() / 10);
  EXPECT_EQ(*inflate(packed), big);
  packed.resize(packed.size() / 2);
  // Byte 12 lies past the ten-byte gzip header, so this hits compressed data; the cut above
  // already took the checksum at the end.
  packed[12] ^= 0x55;
  auto damaged = inflate(packed);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message().starts_with("the page file is damaged"));
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(mime_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("a/b.JS"), "text/javascript; charset=utf-8");
  // The speech runtime's loader is a module script: served as anything else, the engine refuses it.
  EXPECT_EQ(mime_type("assets/ort-wasm-simd-threaded.jsep.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("x.wasm"), "application/wasm");
  EXPECT_EQ(mime_type("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace quor::platform::shell
