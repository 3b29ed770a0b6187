/*
 * Parses a command's argument text once into the member map that the typed getters search, and
 * words the errors they return.
 */
#include "src/commands/args.h"

namespace quor::commands {

Result<Args> Args::parse(std::string_view command, std::string_view json) {
  Args args;
  // Set before parsing, since the failure text below already names the command.
  args.command_ = command;
  auto value = formats::json::parse(json.empty() ? std::string_view("{}") : json);
  if (!value || value->kind() != formats::json::Kind::object)
    return fail("the arguments of " + args.command_ + " are not a JSON object");
  args.members_ = std::move(value->as_object());
  return args;
}

std::string Args::missing(std::string_view key) const {
  return command_ + " needs the argument " + std::string(key);
}

std::string Args::unfit(std::string_view key, std::string_view why) const {
  return "the argument " + std::string(key) + " of " + command_ + " does not fit: " + std::string(why);
}

}  // namespace quor::commands
