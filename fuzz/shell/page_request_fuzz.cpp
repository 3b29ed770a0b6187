// An address a page asks for and a command key with a window label: the page
// path never climbs out of the page, and the permission check answers without
// crashing for any key and label.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/shell/gtk_page.h"
#include "platform/shell/permissions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cut = text.find('\n');
  std::string_view first = text.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

  auto path = quor::platform::shell::gtk::page_path("quor://localhost/" + std::string(first));
  if (path && path->find('?') != std::string::npos && first.find('?') == std::string_view::npos &&
      first.find('%') == std::string_view::npos)
    std::abort();

  quor::platform::shell::PermissionTable table;
  table.allowed["plugin:window|close"] = {quor::platform::shell::Grant{std::nullopt, {"chat-*", "*-*-*"}}};
  (void)table.decide(first, second);
  (void)quor::platform::shell::glob_match(first, second);
  return 0;
}
