// Shared by the targets that play a peer's answer to a blob fetch: a stream
// and a link that play back given bytes, a good answer recorded from a real
// store, and the edits a fuzz input makes to it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/blobs/link.h"
#include "platform/blobs/store.h"
#include "platform/blobs/transfer.h"
#include "platform/blobs/tree.h"
#include "platform/blobs/wire.h"
#include "platform/runtime/runtime.h"

namespace quor::fuzz {

using platform::blobs::Stream;
using platform::runtime::Task;

// Plays back the bytes given to it; what is written to it is recorded.
class Replay : public Stream {
 public:
  explicit Replay(Bytes in = {}) : in_(std::move(in)) {}
  Task<Status> write(ByteView data) override {
    written.insert(written.end(), data.begin(), data.end());
    co_return ok();
  }
  Task<Status> finish() override { co_return ok(); }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    std::size_t n = std::min(out.size(), in_.size() - at_);
    if (n > 0) std::memcpy(out.data(), in_.data() + at_, n);
    at_ += n;
    co_return n;
  }
  Bytes written;

 private:
  Bytes in_;
  std::size_t at_ = 0;
};

// Every stream opened on it plays back the same answer.
class ReplayLink : public platform::blobs::Link {
 public:
  explicit ReplayLink(Bytes answer) : answer_(std::move(answer)) {}
  Task<Result<std::unique_ptr<Stream>>> open_stream() override {
    co_return std::unique_ptr<Stream>(std::make_unique<Replay>(answer_));
  }
  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override { co_return std::nullopt; }
  std::optional<platform::blobs::NodeId> remote_node() const override { return std::nullopt; }
  void close() override {}

 private:
  Bytes answer_;
};

// A blob of three groups and a part of a fourth, held by a store in `dir`,
// and a peer's whole answer to a fetch of it: the framed header, then the
// tree pairs and groups.
struct GoodAnswer {
  Bytes content;
  platform::blobs::Hash hash;
  Bytes answer;

  GoodAnswer(platform::runtime::Runtime& rt, const std::filesystem::path& dir) {
    namespace blobs = platform::blobs;
    auto there = *blobs::Store::open(dir);
    content.resize(3 * 16384 + 1000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    hash = *there->add_bytes(content);
    Replay recorder;
    rt.block_on(record(recorder, *there->reader(hash), content.size()));
    answer = std::move(recorder.written);
  }

 private:
  // A named coroutine with named locals: g++ 12 frees a temporary made
  // inside a co_await expression twice.
  static Task<void> record(Replay& out, std::shared_ptr<platform::blobs::BlobReader> reader, std::uint64_t size) {
    // The groups the blob has, as a provider states them: a header naming
    // groups past the end is refused.
    auto all = platform::blobs::GroupRanges::from(0).clip(platform::blobs::group_count(size));
    Bytes header = platform::blobs::encode(platform::blobs::Holding{true, size, all});
    (void)co_await platform::blobs::write_frame(out, header);
    (void)co_await platform::blobs::send_groups(out, reader, all);
  }
};

// The input's first byte says how: bit 0 cuts the answer short, bit 1 sends
// the rest of the input after it; otherwise the rest is edits of three bytes
// each, where (scaled to the answer) and what to flip there.
inline Bytes edit(Bytes answer, ByteView input) {
  std::uint8_t how = input.empty() ? 0 : input[0];
  if (how & 1) answer.resize((input.size() * 1021) % (answer.size() + 1));
  ByteView rest = input.empty() ? input : input.subspan(1);
  if (how & 2) {
    answer.insert(answer.end(), rest.begin(), rest.end());
    return answer;
  }
  for (std::size_t i = 0; i + 3 <= rest.size() && !answer.empty(); i += 3) {
    std::size_t at = ((std::size_t{rest[i]} << 8) | rest[i + 1]) * answer.size() / 65536;
    answer[at] ^= rest[i + 2];
  }
  return answer;
}

inline std::filesystem::path fresh_dir(const char* name) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(templ.data());
}

}  // namespace quor::fuzz
