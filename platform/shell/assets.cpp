#include "platform/shell/assets.h"

#include <gio/gio.h>

#include <algorithm>

namespace quor::platform::shell {

Assets::Assets(std::vector<Asset> files) : files_(std::move(files)) {
  std::sort(files_.begin(), files_.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

std::optional<Asset> Assets::find(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == files_.end() || it->path != path) return std::nullopt;
  return *it;
}

Result<std::string> inflate(std::span<const std::uint8_t> gzip) {
  GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
  std::string out;
  std::size_t in_pos = 0;
  char buffer[64 * 1024];
  Status status = ok();
  for (;;) {
    gsize read = 0, written = 0;
    GError* error = nullptr;
    auto flags = static_cast<GConverterFlags>(G_CONVERTER_INPUT_AT_END);
    GConverterResult r = g_converter_convert(G_CONVERTER(decompressor), gzip.data() + in_pos,
                                             gzip.size() - in_pos, buffer, sizeof buffer, flags,
                                             &read, &written, &error);
    if (r == G_CONVERTER_ERROR) {
      status = fail(std::string("the page file is damaged: ") + error->message);
      g_error_free(error);
      break;
    }
    in_pos += read;
    out.append(buffer, written);
    if (r == G_CONVERTER_FINISHED) break;
  }
  g_object_unref(decompressor);
  if (!status) return std::unexpected(status.error());
  return out;
}

std::string_view mime_type(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".avif", "image/avif"}, {".bmp", "image/bmp"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"}, {".ogg", "audio/ogg"}, {".wav", "audio/wav"},
      {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".txt", "text/plain; charset=utf-8"},
      {".onnx", "application/octet-stream"},
  };
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Entry& e : kTypes)
      if (e.ext == ext) return e.mime;
  }
  return "application/octet-stream";
}

}  // namespace quor::platform::shell
