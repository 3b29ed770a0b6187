// A sealed file as it arrives from a peer, opened record by record: opens
// to the bytes that were sealed, or is refused; what lands in the
// destination before a refusal is never more than was sealed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file.h"
#include "core/groupkey.h"
#include "fuzz/core/overlay.h"

namespace groupkey = quor::core::groupkey;
using quor::core::File;

namespace {

int memory_file(quor::ByteView bytes) {
  int fd = ::memfd_create("fuzz", 0);
  if (fd < 0) std::abort();
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

quor::Bytes contents(int fd) {
  quor::Bytes out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  if (!out.empty() && ::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const groupkey::ChannelKey key{5};
  // Two records and a bit: the record boundary and the last-piece mark matter.
  static const quor::Bytes plain = [] {
    quor::Bytes b(2 * groupkey::kPieceLen + 100);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31);
    return b;
  }();
  static quor::Bytes sealed_bytes;
  static const groupkey::FileSeal seal = [] {
    int out = memory_file({});
    auto s = groupkey::seal_file(key, 1, plain, File::adopt(::dup(out)));
    if (!s) std::abort();
    sealed_bytes = contents(out);
    ::close(out);
    return *s;
  }();
  quor::ByteView input(data, size);
  // The first bytes change the nonce text, the rest the sealed records.
  std::size_t nonce_part = std::min(input.size(), seal.nonce.size());
  auto nonce = quor::fuzz::overlay_fields({seal.nonce}, input.first(nonce_part))[0];
  auto body = input.subspan(nonce_part);
  // The records are large: the input changes their start and may cut them
  // short (first bit) or add bytes after them (second bit).
  quor::Bytes records = sealed_bytes;
  std::uint8_t how = body.empty() ? 0 : body[0];
  if (how & 1) records.resize((body.size() * 1021) % (records.size() + 1));
  if (how & 2) records.insert(records.end(), body.begin(), body.end());
  for (std::size_t i = 1; i < body.size() && i < records.size(); ++i) records[i] ^= body[i];

  int source = memory_file(records);
  int destination = memory_file({});
  auto opened = groupkey::open_file(key, groupkey::FileSeal{seal.epoch, nonce}, File::adopt(source),
                                    File::adopt(::dup(destination)));
  auto out = contents(destination);
  ::close(destination);
  if (out.size() > plain.size() || !std::equal(out.begin(), out.end(), plain.begin())) std::abort();
  if (opened && out != plain) std::abort();
  return 0;
}
