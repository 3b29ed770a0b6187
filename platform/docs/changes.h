// Which records of the replica changed lately, in the order their writes were
// committed, so that something kept beside a document (an index in memory)
// can be brought up to date by re-reading only those records. In memory for
// this run only, and bounded: asked about changes it no longer holds, it
// says it cannot tell, and the reader starts over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "platform/docs/keys.h"

namespace quor::platform::docs {

struct RecordChange {
  std::uint64_t number = 0;  // rises by one with each change
  NamespaceId ns;
  AuthorId author;
  Bytes key;
};

struct ChangesSince {
  std::uint64_t last = 0;  // the number of the latest change, to ask from next time
  std::vector<RecordChange> changes;
};

class ChangeLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit ChangeLog(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Called once the write that changed the record is committed, so that a
  // reader that saw `last()` before a write is always told of it later.
  void record(const NamespaceId& ns, const AuthorId& author, ByteView key);
  // The number of the latest change; 0 before any.
  std::uint64_t last() const;
  // Every change numbered after `after`, oldest first; none when some of
  // them were dropped already.
  std::optional<ChangesSince> since(std::uint64_t after) const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<RecordChange> kept_;  // oldest first
  std::uint64_t last_ = 0;
};

}  // namespace quor::platform::docs
