// The split between a server document and its conversation document: which
// entries are conversation (messages, reactions, deletions) and the
// conversation document's secret, derived from the server document's.
#pragma once

#include "core/bytes.h"
#include "core/crypto.h"

namespace quor::core::content {

// True for message (current and legacy layout), reaction and deletion keys.
bool is_content_key(ByteView key);

// SHA-256 of "quor/content-namespace/v1" and the server document's 32-byte
// namespace secret: every device with write access derives the same
// conversation document, and no other device can.
crypto::Seed derive_secret(const crypto::Seed& server_secret);

}  // namespace quor::core::content
