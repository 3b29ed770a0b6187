// A release source on loopback for tests: one channel's manifest and its
// minisign signature beside it ("stable.json" and "stable.json.minisig"), as
// the download host keeps them, signed with the real minisign tool; and
// switches for what a careless or hostile answer at that address serves.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/task.h"
#include "tests/support/http/server.h"
#include "tests/support/updates/minisign_tool.h"

namespace quor::testing {

class UpdateHost {
 public:
  enum class Serve {
    kSigned,    // the manifest and the publisher's signature of it
    kUnsigned,  // the manifest, and 404 for its signature
    kWrongKey,  // the manifest signed with a key the build does not hold
    kAltered,   // another download put into the manifest after signing
  };

  // `publisher` holds the key the build trusts; `manifest` is what it signed.
  UpdateHost(platform::runtime::Executor executor, MinisignTool& publisher, std::string manifest)
      : manifest_(manifest), signature_(publisher.sign("stable.json", manifest)) {
    MinisignTool stranger("stranger");
    stranger_signature_ = stranger.sign("stable.json", manifest);
    server_ = http::Server::start(std::move(executor), [this](const http::Request& r) { return answer(r); });
  }

  std::string manifest_url() const { return server_->url() + "/stable.json"; }

  // From now on, until changed, each answer serves as `how` says.
  void serve(Serve how, std::string altered = {}) {
    std::lock_guard lock(mutex_);
    serve_ = how;
    altered_ = std::move(altered);
  }

  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  http::Answer answer(const http::Request& r) {
    std::lock_guard lock(mutex_);
    targets_.push_back(r.target);
    if (r.method != "GET") return {.status = 405};
    if (r.target == "/stable.json") return {.body = serve_ == Serve::kAltered ? altered_ : manifest_};
    if (r.target != "/stable.json.minisig") return {.status = 404};
    switch (serve_) {
      case Serve::kUnsigned: return {.status = 404};
      case Serve::kWrongKey: return {.body = stranger_signature_};
      case Serve::kSigned:
      case Serve::kAltered: break;
    }
    return {.body = signature_};
  }

  const std::string manifest_;
  const std::string signature_;
  std::string stranger_signature_;
  mutable std::mutex mutex_;
  Serve serve_ = Serve::kSigned;
  std::string altered_;
  std::vector<std::string> targets_;
  std::unique_ptr<http::Server> server_;  // last: stops before the rest goes
};

}  // namespace quor::testing
