/*
 * Turns the reply structs into JSON text. Each Record specialization pairs JSON keys with struct
 * members, and the functions at the end pass their value to json::write, which picks the
 * description by the value's type. A member added to a struct reaches the page only once it is
 * named in its tuple here. The specializations stand before the writers because C++ requires them
 * to be declared before a use would instantiate the general template.
 */
#include "src/commands/reply.h"

#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_dto.h"
#include "src/p2p/state/state.h"

namespace quor::formats::json {

// Described first, as NodeStatus and ConnectionGraph both hold lists of it.
template <>
struct Record<commands::reply::RelayState> {
  using T = commands::reply::RelayState;
  static constexpr std::string_view name = "RelayState";
  // The tuple's order is the order of the keys. A relay with url "r", not connected and without an
  // error, becomes {"url":"r","connected":false,"lastError":null}: the nullable key stays, with
  // null as its value.
  static constexpr auto fields = std::tuple{required("url", &T::url), required("connected", &T::connected),
                                            nullable("lastError", &T::last_error)};
};

template <>
struct Record<commands::reply::NodeStatus> {
  using T = commands::reply::NodeStatus;
  static constexpr std::string_view name = "NodeStatus";
  // Keys are camelCase while members are snake_case, so each pair is spelled out; renaming a
  // member leaves the page's key as it was. The relays use the description above, servers and
  // syncHost those of their own module.
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id),           required("boundSockets", &T::bound_sockets),
      required("relayConnected", &T::relay_connected), required("relays", &T::relays),
      required("directAddrs", &T::direct_addrs), required("relayUrls", &T::relay_urls),
      required("online", &T::online),            required("dialable", &T::dialable),
      required("servers", &T::servers),          required("syncHost", &T::sync_host),
      required("relayUrl", &T::relay_url)};
};

template <>
struct Record<commands::reply::PeerConnection> {
  using T = commands::reply::PeerConnection;
  static constexpr std::string_view name = "PeerConnection";
  // The kind is an enum of the replies module and is written by that module's description. The
  // lists are required, so an empty one is still written, as an empty array.
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id),       required("kind", &T::kind),
      required("directAddrs", &T::direct_addrs), required("relayUrls", &T::relay_urls),
      required("idleAddrs", &T::idle_addrs), required("namespaceIds", &T::namespace_ids),
      required("inVoice", &T::in_voice)};
};

template <>
struct Record<commands::reply::ConnectionGraph> {
  using T = commands::reply::ConnectionGraph;
  static constexpr std::string_view name = "ConnectionGraph";
  // Nests two records described above, RelayState under "relays" and PeerConnection under "peers";
  // a change to either changes this reply too.
  static constexpr auto fields = std::tuple{required("nodeId", &T::node_id), required("relays", &T::relays),
                                            required("dialable", &T::dialable), required("peers", &T::peers)};
};

template <>
struct Record<commands::reply::Identity> {
  using T = commands::reply::Identity;
  static constexpr std::string_view name = "Identity";
  // Just fullName and avatarHash can be null. The username is required and a plain string, so one
  // that is not set goes out as "" and not as null.
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id),         required("accountId", &T::account_id),
      required("deviceName", &T::device_name), required("usernameChosen", &T::username_chosen),
      required("username", &T::username),      nullable("fullName", &T::full_name),
      nullable("avatarHash", &T::avatar_hash), required("devices", &T::devices)};
};

template <>
struct Record<commands::reply::PairingOffer> {
  using T = commands::reply::PairingOffer;
  static constexpr std::string_view name = "PairingOffer";
  static constexpr auto fields = std::tuple{required("ticket", &T::ticket), required("online", &T::online),
                                            required("expiresAt", &T::expires_at)};
};

// The struct belongs to the peer-to-peer state and is merely declared in reply.h. Taking pointers
// to its members needs the full definition, which is why state.h is included here.
template <>
struct Record<p2p::state::Progress> {
  using T = p2p::state::Progress;
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields = std::tuple{required("phase", &T::phase), required("detail", &T::detail),
                                            required("done", &T::done), required("total", &T::total)};
};

template <>
struct Record<commands::reply::RedeemedPairing> {
  using T = commands::reply::RedeemedPairing;
  static constexpr std::string_view name = "RedeemedPairing";
  static constexpr auto fields =
      std::tuple{required("accountId", &T::account_id), required("serversAdopted", &T::servers_adopted),
                 required("friendsAdopted", &T::friends_adopted)};
};

template <>
struct Record<commands::reply::CreatedInvite> {
  using T = commands::reply::CreatedInvite;
  static constexpr std::string_view name = "CreatedInvite";
  // The invite is a schema record nested whole under its own key, beside the ticket and not merged
  // with it.
  static constexpr auto fields = std::tuple{required("ticket", &T::ticket), required("online", &T::online),
                                            required("invite", &T::invite)};
};

}  // namespace quor::formats::json

namespace quor::commands::reply {

namespace json = formats::json;

// Each writer has a plain signature, so callers need neither the Record descriptions nor the JSON
// templates, just reply.h.
std::string node_status(const NodeStatus& value) { return json::write(value); }
std::string connection_graph(const ConnectionGraph& value) { return json::write(value); }
std::string identity(const Identity& value) { return json::write(value); }
std::string pairing_offer(const PairingOffer& value) { return json::write(value); }
std::string redeemed_pairing(const RedeemedPairing& value) { return json::write(value); }
std::string pairing_progress(const p2p::state::Progress& value) { return json::write(value); }
std::string created_invite(const CreatedInvite& value) { return json::write(value); }
std::string member_status(core::schema::MemberStatus status) { return json::write(status); }

// A map needs no Record: its account keys become the keys of the JSON object.
std::string last_seen(const std::unordered_map<std::string, std::uint64_t>& seen) { return json::write(seen); }

// The ordered map hands its entries over in byte order of their keys, which the unordered map of
// last_seen does not.
std::string peer_volumes(const std::map<std::string, float>& volumes) { return json::write(volumes); }

}  // namespace quor::commands::reply
