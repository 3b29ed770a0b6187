#include "src/p2p/dm.h"

#include "src/p2p/state.h"

namespace quor::p2p::dm {

std::vector<platform::docs::NamespaceId> both_halves(const state::AppState& state, std::string_view account) {
  // Every device holding the master key derives the same secret for our
  // half; it is built for the id and dropped again.
  std::vector<platform::docs::NamespaceId> halves{
      platform::docs::NamespaceSecret::from_bytes(state.master_dm_doc_seed(account)).id()};
  auto record = state.friend_record(account);
  if (record && record->dm_namespace) {
    if (auto theirs = platform::docs::NamespaceId::parse(*record->dm_namespace)) halves.push_back(*theirs);
  }
  return halves;
}

}  // namespace quor::p2p::dm
