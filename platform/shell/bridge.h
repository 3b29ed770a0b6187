// The bridge between the page and the application: a command call from a
// window and the resolver that settles the page's promise.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/result.h"

namespace quor::platform::shell {

class Shell;

struct Invocation {
  std::string command;            // "list_servers", or "plugin:window|close" for the shell's own
  std::string args_json = "{}";   // one JSON object of camelCase arguments
  std::string window;             // label of the calling window
  std::string body;               // the raw request body of a raw-body command
  std::map<std::string, std::string> headers;  // lower-case names, raw-body commands only
};

// Settles the call: a JSON value text on success, an error whose message
// becomes the page's rejection text. Call it exactly once, from any thread.
using Resolver = std::function<void(Result<std::string>)>;

// Receives every application command; runs on the main thread and must not
// block it (long work goes to a task that calls the resolver later).
using InvokeHandler = std::function<void(Shell&, Invocation, Resolver)>;

}  // namespace quor::platform::shell
