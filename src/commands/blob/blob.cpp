/*
 * Checks pictures by their content and turns file names and hash texts into the names, media types
 * and paths that files travel under. accept_image reads a file through one descriptor and lets
 * image_mime judge its first bytes, while guess_mime goes by the name alone and opens nothing.
 * guess_mime, attachment_filename and download_target first cut a path down to its last component,
 * so a full path and a bare name give the same answer. No state is kept between calls.
 */
#include "src/commands/blob/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/unicode.h"
#include "platform/shell/shell.h"

namespace quor::commands::blob {
namespace {

// The length is tested first, so memcmp never reads past the end: a 10-byte file simply fails the
// "WEBP" test at offset 8, which needs 12.
bool starts(ByteView bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::string size_refusal(std::uint64_t size) {
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(size) / (1024.0 * 1024.0));
  return "that picture is " + std::string(mib) + " MB, and the limit is 8 MB";
}

// The cause stays out of the text the page shows.
constexpr char kUnreadable[] = "reading the picture";

// The last component of a path given with either separator.
std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The part after the last "."; none without one, or when the only "." leads.
std::string_view extension(std::string_view name) {
  name = last_component(name);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".png" gives nothing, while "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Changes A to Z only and passes other bytes through, so the locale has no say and UTF-8 text
// stays intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Keys must be lower case, since guess_mime lowers the extension before comparing. The count must
// match the entries: a larger one would leave an empty key at the end, which a name without an
// extension would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMediaTypes{{
    {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},  {"gif", "image/gif"},
    {"webp", "image/webp"},      {"avif", "image/avif"},       {"svg", "image/svg+xml"}, {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},  {"txt", "text/plain"},        {"md", "text/markdown"}, {"json", "application/json"},
    {"zip", "application/zip"},  {"mp4", "video/mp4"},         {"m4v", "video/mp4"},    {"webm", "video/webm"},
    {"mov", "video/quicktime"},  {"mkv", "video/x-matroska"},  {"mp3", "audio/mpeg"},   {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},        {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},    {"flac", "audio/flac"},
}};

}  // namespace

std::string image_mime(ByteView head) {
  if (head.size() > 16) head = head.first(16);
  if (starts(head, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(head, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a")) return "image/gif";
  if (starts(head, 0, "BM")) return "image/bmp";
  // Bytes 4 to 7 hold the RIFF length, which varies from file to file and is skipped.
  if (starts(head, 0, "RIFF") && starts(head, 8, "WEBP")) return "image/webp";
  if (starts(head, 4, "ftyp") && (starts(head, 8, "avif") || starts(head, 8, "avis"))) return "image/avif";
  return {};
}

Result<Picture> accept_image(const std::filesystem::path& path) {
  // Non-blocking, so a named pipe cannot hold the command at open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(kUnreadable);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(kUnreadable);
  if (!S_ISREG(st.st_mode)) return fail("that is not a picture file");
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kPictureLimit) return fail(size_refusal(size));

  Picture picture;
  // The size is at most 8 MiB by now, so a huge file cannot force a huge allocation here.
  picture.bytes.reserve(size);
  std::uint8_t chunk[64 * 1024];
  while (true) {  // to the end, which may differ from the size if the file changes meanwhile
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before any byte arrived, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kUnreadable);
    if (n == 0) break;
    picture.bytes.insert(picture.bytes.end(), chunk, chunk + n);
    if (picture.bytes.size() > kPictureLimit) return fail(size_refusal(picture.bytes.size()));
  }
  picture.mime = image_mime(picture.bytes);
  if (picture.mime.empty()) return fail("that is not a picture Quor can show — PNG, JPEG, GIF, WebP, BMP or AVIF");
  return picture;
}

// "pics/Photo.JPG" is cut to "Photo.JPG", then "jpg", and gives "image/jpeg"; "a.tar.gz" looks up
// "gz", finds no entry and falls through to the general type.
std::string guess_mime(std::string_view name) {
  const std::string ext = ascii_lower(extension(name));
  for (const auto& [known, type] : kMediaTypes)
    if (ext == known) return std::string(type);
  return "application/octet-stream";
}

std::string attachment_filename(std::string_view name) {
  const std::string_view kept = core::trim_white_space(last_component(name));
  // An empty text gives npos too, so "photos/", whose last component is empty, ends as
  // "attachment" just as ".." does.
  if (kept.find_first_not_of('.') == std::string_view::npos) return "attachment";
  // 120 characters, not bytes: a name is never cut inside a character.
  std::size_t at = 0;
  // Each call moves the offset past one character, so it ends on a character boundary, where
  // substr can cut.
  for (int chars = 0; chars < 120 && at < kept.size(); ++chars) core::next_code_point(kept, at);
  return std::string(kept.substr(0, at));
}

std::string sanitise_filename(std::string_view name) {
  std::string kept;
  for (const char c : name) {
    // Counted before trimming, so leading spaces use up part of the 60.
    if (kept.size() == 60) break;
    // Each byte of a non-ASCII character fails this test, so such characters vanish whole; "cat
    // (1)" becomes "cat 1".
    if (is_ascii_alnum(c) || c == ' ' || c == '-' || c == '_') kept.push_back(c);
  }
  const std::string_view trimmed = core::trim_white_space(kept);
  if (trimmed.empty()) return "gif.gif";
  return std::string(trimmed) + ".gif";
}

error::AppResult<core::blake3::Hash> parse_hash(std::string_view text) {
  auto hash = core::blake3::Hash::parse(text);
  if (!hash) return fail(Error("invalid content hash"));
  return *hash;
}

bool is_plain_file_name(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\") == std::string_view::npos;
}

std::filesystem::path downloads_dir(platform::shell::Shell& shell) {
  auto base = shell.app_data_dir();
  if (!base) return std::filesystem::path(".") / "downloads";
  return *base / "downloads";
}

// The hash text goes into the path as given, so it must already be a plain file name: joining an
// absolute path would replace the folder altogether.
std::filesystem::path download_target(platform::shell::Shell& shell, std::string_view hash,
                                      std::string_view filename) {
  const std::string ext = ascii_lower(extension(filename));
  std::string name(hash);
  // "Report.PDF" adds ".pdf" to the hash, while "x.c++" adds nothing because of the plus signs.
  if (!ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), is_ascii_alnum)) name += "." + ext;
  return downloads_dir(shell) / name;
}

}  // namespace quor::commands::blob
