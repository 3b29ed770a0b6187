// Document tickets: what one node hands another so it can take up a document
// (the right to read or to write it) and the addresses of nodes that hold it,
// with a text form that survives pasting, chat messages and QR codes.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"

namespace quor::platform::docs {

// The right a ticket carries: the document's secret (write) or its id (read).
class Capability {
 public:
  explicit Capability(NamespaceSecret secret) : key_(std::move(secret)) {}
  explicit Capability(NamespaceId id) : key_(id) {}

  CapabilityKind kind() const;
  // The document it names, whichever the kind.
  NamespaceId id() const;
  // The secret of a write capability; null for a read one.
  const NamespaceSecret* secret() const { return std::get_if<NamespaceSecret>(&key_); }

 private:
  std::variant<NamespaceSecret, NamespaceId> key_;
};

// Which of this node's addresses a shared ticket carries.
enum class AddrInfoOptions {
  kId,                  // the node id alone: the receiver finds the rest
  kRelayAndAddresses,   // home relay and direct addresses
  kRelay,
  kAddresses,
};

// Keeps only the parts of `addr` that `options` asks for.
net::NodeAddr addr_for_ticket(net::NodeAddr addr, AddrInfoOptions options);

struct DocTicket {
  Capability capability;
  std::vector<net::NodeAddr> nodes;

  NamespaceId namespace_of() const { return capability.id(); }

  // "doc" followed by lower-case base32 of the binary form.
  std::string to_string() const;
  // Reads the text `to_string` writes; white space around it is ignored.
  static Result<DocTicket> parse(std::string_view text);
};

// What a ticket may list, so a pasted text cannot make us hold much.
inline constexpr std::size_t kMaxTicketNodes = 32;
inline constexpr std::size_t kMaxTicketAddresses = 32;
inline constexpr std::size_t kMaxRelayUrl = 1024;

}  // namespace quor::platform::docs
