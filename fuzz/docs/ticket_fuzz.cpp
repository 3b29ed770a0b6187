// Document ticket texts, as a user pastes them or a peer hands them over.
#include <cstdlib>
#include <string_view>

#include "platform/docs/ticket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quor::platform::docs::DocTicket;
  auto ticket = DocTicket::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ticket) return 0;
  // What was read must print to a text that reads back the same.
  auto again = DocTicket::parse(ticket->to_string());
  if (!again || again->to_string() != ticket->to_string() || again->nodes != ticket->nodes) std::abort();
  return 0;
}
