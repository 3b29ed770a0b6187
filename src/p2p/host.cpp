#include "src/p2p/host.h"

namespace quor::p2p::host {

platform::runtime::Task<bool> adopt(platform::shell::Shell&, const platform::docs::NamespaceId&) {
  co_return false;  // no binding is taken up before the host client lands
}

void check_in(platform::shell::Shell&, const platform::docs::NamespaceId&, const core::host::HostBinding&) {}

platform::runtime::Task<std::optional<platform::net::NodeAddr>> addr_of(const core::host::HostBinding& binding) {
  // The host is found by its id alone; resolving its recorded name into a
  // direct address comes with the host client.
  const auto id = binding.endpoint_id();
  if (!id) co_return std::nullopt;
  co_return platform::net::NodeAddr{*id, std::nullopt, {}};
}

platform::runtime::Task<Result<core::host::HostResponse>> ask(state::AppState&, core::host::HostRequest,
                                                              platform::net::NodeAddr) {
  co_return fail("could not reach the VPS");
}

}  // namespace quor::p2p::host
