/*
 * Builds the shared EndpointCore in bind and forwards the calls on an Endpoint handle to it. bind
 * creates the credentials, binds the core, adds the relays and only then starts it, so an error
 * returns before start() is reached. The coroutines copy core_ into their own frame, which keeps
 * the core alive while they wait even if the Endpoint is destroyed. That copy is made when the
 * body first runs, so the Endpoint must last until then.
 */
#include "platform/net/endpoint.h"

#include "platform/net/endpoint_core.h"

namespace quor::platform::net {

using runtime::Task;

Task<Result<Endpoint>> Endpoint::bind(runtime::Executor executor, EndpointOptions options) {
  auto credentials = tls::NodeCredentials::create(options.secret_key);
  if (!credentials) co_return fail(credentials.error());
  // Copied out first, because options is moved into the core below and must not be read after
  // that.
  auto bind_addr = options.bind_addr;
  auto relays = options.relays;
  auto core = std::make_shared<detail::EndpointCore>(std::move(executor), std::move(options),
                                                     std::move(*credentials));
  if (auto bound = core->bind(bind_addr); !bound) co_return fail(bound.error());
  for (const auto& url : relays) core->insert_relay(url);
  core->start();
  co_return Endpoint(std::move(core));
}

const NodeId& Endpoint::node_id() const { return core_->node_id; }
runtime::Executor Endpoint::executor() const { return core_->executor; }
// A reference into the core's options, good only while the core lives.
const core::crypto::SigningKey& Endpoint::secret_key() const { return core_->options.secret_key; }

Task<Result<Connection>> Endpoint::connect(NodeAddr addr, std::string alpn) const {
  auto core = core_;
  co_return co_await core->connect(std::move(addr), std::move(alpn));
}

// The address carries the node id alone, its other fields left at their defaults. As node is a
// reference, it must stay valid until the body has copied it.
Task<Result<Connection>> Endpoint::connect(const NodeId& node, std::string alpn) const {
  auto core = core_;
  NodeAddr addr;
  addr.node_id = node;
  co_return co_await core->connect(std::move(addr), std::move(alpn));
}

void Endpoint::add_node_addr(const NodeAddr& addr) const { core_->add_node_addr(addr); }
void Endpoint::set_alpns(std::vector<std::string> alpns) const { core_->set_alpns(std::move(alpns)); }

Task<std::optional<Incoming>> Endpoint::accept() const {
  auto core = core_;
  co_return co_await core->accept();
}

std::vector<SocketAddr> Endpoint::bound_sockets() const { return core_->bound_sockets(); }
NodeAddr Endpoint::node_addr() const { return core_->node_addr(); }
std::optional<std::vector<RemoteAddr>> Endpoint::remote_info(const NodeId& node) const {
  return core_->remote_info(node);
}
std::vector<RelayState> Endpoint::home_relays() const { return core_->relay_states(); }

Task<void> Endpoint::home_relay_online() const {
  auto core = core_;
  co_await core->home_relay_online();
}

// The url is taken by value, so the coroutine owns it whatever the caller does with its own
// string.
Task<void> Endpoint::borrow_relay(std::string url) const {
  auto core = core_;
  co_await core->borrow(std::move(url));
}

void Endpoint::insert_relay(const std::string& url) const { core_->insert_relay(url); }
void Endpoint::remove_relay(const std::string& url) const { core_->remove_relay(url); }
std::vector<std::string> Endpoint::relays() const { return core_->relay_urls(); }

Task<void> Endpoint::close() const {
  auto core = core_;
  co_await core->close();
}

bool Endpoint::is_closed() const { return core_->is_closed(); }

}  // namespace quor::platform::net
