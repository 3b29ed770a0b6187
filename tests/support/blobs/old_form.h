// A peer of a build that does not take requests for many blobs: wraps the
// serving end of a connection so such a request is closed unanswered, as a
// provider closes a request it cannot read; every other request reaches the
// provider as sent.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/blobs/link.h"
#include "platform/blobs/wire.h"

namespace quor::testing::blobs {

using platform::blobs::Link;
using platform::blobs::NodeId;
using platform::runtime::Task;

// A stream whose first bytes, already read by the wrapper, are read again.
class ReplayedStream : public platform::blobs::Stream {
 public:
  ReplayedStream(Bytes head, std::unique_ptr<platform::blobs::Stream> inner)
      : head_(std::move(head)), inner_(std::move(inner)) {}
  Task<Status> write(ByteView data) override { co_return co_await inner_->write(data); }
  Task<Status> finish() override { co_return co_await inner_->finish(); }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    if (at_ < head_.size()) {
      const std::size_t n = std::min(out.size(), head_.size() - at_);
      std::memcpy(out.data(), head_.data() + at_, n);
      at_ += n;
      co_return n;
    }
    co_return co_await inner_->read_some(out);
  }

 private:
  Bytes head_;
  std::size_t at_ = 0;
  std::unique_ptr<platform::blobs::Stream> inner_;
};

class OldFormLink : public platform::blobs::Link {
 public:
  OldFormLink(std::shared_ptr<Link> inner, std::shared_ptr<std::atomic<int>> refused)
      : inner_(std::move(inner)), refused_(std::move(refused)) {}
  Task<Result<std::unique_ptr<platform::blobs::Stream>>> open_stream() override {
    co_return co_await inner_->open_stream();
  }
  Task<std::optional<std::unique_ptr<platform::blobs::Stream>>> accept_stream() override {
    for (;;) {
      auto next = co_await inner_->accept_stream();
      if (!next) co_return std::nullopt;
      auto body = co_await platform::blobs::read_frame(**next);
      if (!body) continue;
      auto request = platform::blobs::decode_request(*body);
      if (request && std::holds_alternative<platform::blobs::GetManyRequest>(*request)) {
        refused_->fetch_add(1);
        continue;  // dropped: the asker sees the stream reset
      }
      co_return std::unique_ptr<platform::blobs::Stream>(
          std::make_unique<ReplayedStream>(platform::blobs::frame(*body), std::move(*next)));
    }
  }
  std::optional<NodeId> remote_node() const override { return inner_->remote_node(); }
  bool is_open() const override { return inner_->is_open(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<Link> inner_;
  std::shared_ptr<std::atomic<int>> refused_;
};

}  // namespace quor::testing::blobs
