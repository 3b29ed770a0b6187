#include "src/standard/convert.h"

#include <string>

namespace quor::standard::convert {

core::schema::dto::ServerView server(const core::standard::Server& server, std::string_view instance,
                                     bool removed) {
  core::schema::dto::ServerView view;
  view.namespace_id = server.id.as_str();
  view.name = server.name;
  view.owner_account = server.owner;
  view.created_at = server.created_at;
  view.removed = removed;
  view.instance = std::string(instance);
  return view;
}

}  // namespace quor::standard::convert
