// Where Standard session tokens are kept: the desktop's Secret Service when
// one answers, else memory for this run only. Never a file: a token is a
// credential. One item per (instance, account); an instance holds at most
// one, whatever its account.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::standard {

class Credentials {
 public:
  virtual ~Credentials() = default;

  virtual std::optional<std::string> token(std::string_view instance, std::string_view account) = 0;
  // Replaces every item of the instance, whatever its account.
  virtual void store(std::string_view instance, std::string_view account, std::string_view token) = 0;
  // Deletes the instance's item only while it holds this very token, so a
  // session stored since by another request survives.
  virtual void forget(std::string_view instance, std::string_view token) = 0;
  // Whether the tokens outlive this run.
  virtual bool lasting() const = 0;
};

std::unique_ptr<Credentials> memory_credentials();

// The Secret Service of the session bus, its items marked with the data
// directory so that profiles keep apart; memory when no service answers, and
// from the first call that fails or outlasts a few seconds (a keyring asking
// for a password nobody types) to the end of the run.
std::unique_ptr<Credentials> system_credentials(const std::filesystem::path& data_dir);

}  // namespace quor::standard
