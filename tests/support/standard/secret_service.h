// A Secret Service for tests, on a private session bus the test starts: it
// never keeps a secret. Silent, it takes every call and answers none (a
// service that hangs). Prompting, it opens sessions and finds nothing, but
// storing an item asks for a password through a prompt that never completes,
// as a missing or locked default keyring does with nobody at the screen.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quor::testing::standard {

enum class SecretServiceFault { kSilent, kPromptNobodyAnswers };

class SecretServiceDouble {
 public:
  // Starts a bus without any activatable service, points this process's
  // session bus at it and takes the Secret Service's name there. GLib keeps
  // one session bus per process, so a process starts at most one.
  static std::unique_ptr<SecretServiceDouble> start(SecretServiceFault fault, std::string* why);
  ~SecretServiceDouble();

  void set_fault(SecretServiceFault fault);
  // The calls received so far, as "Interface.Method".
  std::vector<std::string> calls() const;

  struct State;

 private:
  explicit SecretServiceDouble(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quor::testing::standard
