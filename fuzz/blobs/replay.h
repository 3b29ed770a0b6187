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

// Writes what a provider sends for `groups` of a blob: the framed header,
// then the tree pairs and groups. A named coroutine with named locals: g++ 12
// frees a temporary made inside a co_await expression twice.
inline Task<void> record_answer(Stream& out, std::shared_ptr<platform::blobs::BlobReader> reader,
                                std::uint64_t size, platform::blobs::GroupRanges groups) {
  // Only the groups the blob has: a header naming groups past its end is refused.
  groups = groups.clip(platform::blobs::group_count(size));
  Bytes header = platform::blobs::encode(platform::blobs::Holding{true, size, groups});
  (void)co_await platform::blobs::write_frame(out, header);
  (void)co_await platform::blobs::send_groups(out, reader, groups);
}

// A blob of three groups and a part of a fourth, held by a store in `dir`,
// and a peer's whole answer to a fetch of it.
struct GoodAnswer {
  Bytes content;
  platform::blobs::Hash hash;
  std::shared_ptr<platform::blobs::Store> there;
  Bytes answer;

  GoodAnswer(platform::runtime::Runtime& rt, const std::filesystem::path& dir) {
    namespace blobs = platform::blobs;
    there = *blobs::Store::open(dir);
    content.resize(3 * 16384 + 1000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    hash = *there->add_bytes(content);
    Replay recorder;
    rt.block_on(record_answer(recorder, *there->reader(hash), content.size(), blobs::GroupRanges::from(0)));
    answer = std::move(recorder.written);
  }
};

// A peer that answers each fetch with the groups it was asked for, from its
// store, as a provider does: a download resumed after a lying peer asks only
// for what is still missing.
class HonestStream : public Stream {
 public:
  explicit HonestStream(std::shared_ptr<platform::blobs::Store> store) : store_(std::move(store)) {}
  Task<Status> write(ByteView data) override {
    request_.insert(request_.end(), data.begin(), data.end());
    co_return ok();
  }
  // The request is whole once the asking side finishes its half.
  Task<Status> finish() override {
    namespace blobs = platform::blobs;
    if (request_.size() < 4) co_return fail("no request");
    auto request = blobs::decode_request(ByteView(request_).subspan(4));
    if (!request || !std::holds_alternative<blobs::GetRequest>(*request)) co_return fail("not a fetch");
    const auto& get = std::get<blobs::GetRequest>(*request);
    auto reader = store_->reader(get.hash);
    if (!reader) co_return fail("not held");
    std::uint64_t size = (*reader)->size();
    Replay recorder;
    co_await record_answer(recorder, *reader, size, get.ranges);
    answer_ = std::make_unique<Replay>(std::move(recorder.written));
    co_return ok();
  }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    if (!answer_) co_return std::size_t{0};
    auto n = co_await answer_->read_some(out);
    co_return n;
  }

 private:
  std::shared_ptr<platform::blobs::Store> store_;
  Bytes request_;
  std::unique_ptr<Replay> answer_;
};

class HonestLink : public platform::blobs::Link {
 public:
  explicit HonestLink(std::shared_ptr<platform::blobs::Store> store) : store_(std::move(store)) {}
  Task<Result<std::unique_ptr<Stream>>> open_stream() override {
    co_return std::unique_ptr<Stream>(std::make_unique<HonestStream>(store_));
  }
  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override { co_return std::nullopt; }
  std::optional<platform::blobs::NodeId> remote_node() const override { return std::nullopt; }
  void close() override {}

 private:
  std::shared_ptr<platform::blobs::Store> store_;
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
