// A page call as the dispatcher meets it: the bytes up to the first newline
// are the command name, the rest the JSON arguments. Every refusal must name
// the command, and a decoding error must name the key as well.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/commands/args.h"
#include "src/commands/table.h"

using namespace quor;

namespace {

bool names(const Error& e, std::string_view command, std::string_view key) {
  const std::string& m = e.message();
  return m.find(command) != std::string::npos && m.find(key) != std::string::npos;
}

template <class T>
void decode(const commands::Args& args, std::string_view command, std::string_view key) {
  auto required = args.get<T>(key);
  if (!required && !names(required.error(), command, key)) std::abort();
  auto optional = args.optional<T>(key);
  if (!optional && !names(optional.error(), command, key)) std::abort();
  // A value that decodes as required decodes as optional too, to the same value.
  if (required && (!optional || !*optional || **optional != *required)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  std::string_view name = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  auto index = commands::find_command(name);
  if (index && commands::kCommandNames[*index] != name) std::abort();
  std::string command = index ? std::string(name) : "open_channel_window";

  auto args = commands::Args::parse(command, body);
  if (!args) {
    if (args.error().message().find(command) == std::string::npos) std::abort();
    return 0;
  }
  for (std::string_view key : {"enabled", "port", "beforeMs", "filePath", "manifest", "namespaceId", "join"}) {
    decode<bool>(*args, command, key);
    decode<std::uint16_t>(*args, command, key);
    decode<std::uint64_t>(*args, command, key);
    decode<std::string>(*args, command, key);
  }
  return 0;
}
