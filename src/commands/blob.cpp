/*
 * Tells whether a file the user picked is a picture, judging by its size and leading bytes, and
 * returns its bytes with the media type they show. accept_image opens the path once, checks and
 * reads through that one descriptor, then hands the collected bytes to image_mime. A refusal comes
 * back as a sentence, with the system's reason in it when a call fails.
 */
#include "src/commands/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quor::commands::blob {
namespace {

bool starts(ByteView bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::string size_refusal(std::uint64_t size) {
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(size) / (1024.0 * 1024.0));
  return "that picture is " + std::string(mib) + " MB, and the limit is 8 MB";
}

// Reads errno, so it must run before another call can change it; in accept_image the text is built
// before the closer runs close.
std::string unreadable() { return "could not read the picture: " + std::string(std::strerror(errno)); }

}  // namespace

std::string image_mime(ByteView head) {
  if (head.size() > 16) head = head.first(16);
  if (starts(head, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(head, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a")) return "image/gif";
  if (starts(head, 0, "BM")) return "image/bmp";
  if (starts(head, 0, "RIFF") && starts(head, 8, "WEBP")) return "image/webp";
  // Four bytes of box size come before "ftyp", and the major brand follows at byte 8; a brand
  // listed only further on is not seen.
  if (starts(head, 4, "ftyp") && (starts(head, 8, "avif") || starts(head, 8, "avis"))) return "image/avif";
  return {};
}

Result<Picture> accept_image(const std::filesystem::path& path) {
  // Non-blocking, so a named pipe cannot hold the command at open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(unreadable());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(unreadable());
  if (!S_ISREG(st.st_mode)) return fail("that is not a picture file");
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kPictureLimit) return fail(size_refusal(size));

  Picture picture;
  picture.bytes.reserve(size);
  std::uint8_t chunk[64 * 1024];
  while (true) {  // to the end, which may differ from the size if the file changes meanwhile
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(unreadable());
    if (n == 0) break;
    picture.bytes.insert(picture.bytes.end(), chunk, chunk + n);
    // Stops a file that grows after fstat: at most one 64 KiB chunk beyond the limit is taken in.
    if (picture.bytes.size() > kPictureLimit) return fail(size_refusal(picture.bytes.size()));
  }
  picture.mime = image_mime(picture.bytes);
  if (picture.mime.empty()) return fail("that is not a picture Quor can show — PNG, JPEG, GIF, WebP, BMP or AVIF");
  return picture;
}

}  // namespace quor::commands::blob
