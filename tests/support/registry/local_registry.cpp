#include "tests/support/registry/local_registry.h"

#include <algorithm>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/device_cert.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/registry.h"
#include "core/schema.h"
#include "formats/json/record.h"
#include "formats/registry_service.h"

namespace quor::testing {

namespace {

// The certificate as the quor-cert header carries it.
struct CertHeader {
  std::string account;
  std::string device;
  std::string device_name;
  std::uint64_t issued_at = 0;
  std::string signature;
};

}  // namespace
}  // namespace quor::testing

namespace quor::formats::json {
template <>
struct Record<testing::CertHeader> {
  using T = testing::CertHeader;
  static constexpr std::string_view name = "CertHeader";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),     required("device", &T::device),
      required("deviceName", &T::device_name), required("issuedAt", &T::issued_at),
      required("signature", &T::signature)};
};
}  // namespace quor::formats::json

namespace quor::testing {

namespace json = formats::json;

namespace {

http::Answer json_answer(unsigned status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

http::Answer refuse(unsigned status, const std::string& why) {
  return json_answer(status, json::write(registry::Refusal{why}));
}

// "/v1/invites/abc" under "/v1/invites/" gives "abc"; none when the path is
// elsewhere or names something deeper.
std::optional<std::string> tail_of(const std::string& target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return std::nullopt;
  std::string rest = target.substr(prefix.size());
  if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
  return rest;
}

}  // namespace

std::unique_ptr<LocalRegistry> LocalRegistry::start(platform::runtime::Executor executor) {
  return start(std::move(executor), Options{});
}

std::unique_ptr<LocalRegistry> LocalRegistry::start(platform::runtime::Executor executor, Options options) {
  if (!options.now) options.now = core::schema::now_millis;
  std::unique_ptr<LocalRegistry> registry(new LocalRegistry(std::move(options)));
  LocalRegistry* self = registry.get();
  registry->server_ = http::Server::start(std::move(executor), [self](const http::Request& r) { return self->answer(r); });
  return registry;
}

void LocalRegistry::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void LocalRegistry::add_instance_name(const std::string& name, const std::string& url) {
  std::lock_guard lock(mutex_);
  instances_[name] = url;
}

void LocalRegistry::publish(const std::string& name, PublishedName entry) {
  std::lock_guard lock(mutex_);
  names_[name] = std::move(entry);
}

void LocalRegistry::put_short_invite(const std::string& lookup, ShortInvite invite) {
  std::lock_guard lock(mutex_);
  if (!invites_.contains(lookup)) order_.push_back(lookup);
  invites_[lookup] = std::move(invite);
}

std::vector<http::Request> LocalRegistry::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<LocalRegistry::ShortInvite> LocalRegistry::short_invite(const std::string& lookup) const {
  std::lock_guard lock(mutex_);
  auto it = invites_.find(lookup);
  if (it == invites_.end()) return std::nullopt;
  return it->second;
}

std::size_t LocalRegistry::short_invite_count() const {
  std::lock_guard lock(mutex_);
  return invites_.size();
}

std::optional<std::string> LocalRegistry::signer(const http::Request& r, http::Answer& refusal) const {
  auto cert_text = r.header("quor-cert");
  auto at_text = r.header("quor-at");
  auto signature_text = r.header("quor-signature");
  if (!cert_text || !at_text || !signature_text) {
    refusal = refuse(401, "this request must be signed");
    return std::nullopt;
  }
  auto cert_json = core::base64_decode(*cert_text, core::Base64Alphabet::url_safe, core::Base64Padding::padded);
  auto header = cert_json ? json::read<CertHeader>(as_chars(*cert_json)) : Result<CertHeader>(fail("not base64"));
  const core::schema::DeviceCert cert = header ? core::schema::DeviceCert{header->account, header->device,
                                                                            header->device_name, header->issued_at,
                                                                            header->signature}
                                               : core::schema::DeviceCert{};
  auto device = core::parse_public_key(cert.device);
  if (!header || !device || !core::schema::DeviceCert::verify(cert)) {
    refusal = refuse(401, "that device certificate does not hold");
    return std::nullopt;
  }
  std::uint64_t at = 0;
  const bool digits = !at_text->empty() && at_text->size() <= 19 && (at_text->size() == 1 || at_text->front() != '0') &&
                      std::all_of(at_text->begin(), at_text->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) at = std::stoull(std::string(*at_text));
  const std::uint64_t now = options_.now();
  if (!digits || (at > now ? at - now : now - at) > options_.at_window_ms) {
    refusal = refuse(401, "that request is too old or from the future");
    return std::nullopt;
  }
  auto signature = core::hex_decode_array<64>(*signature_text);
  const std::string digest = core::hex_encode(core::crypto::sha256(as_bytes(r.body)));
  if (!signature ||
      !core::crypto::verify(*device, core::registry::request_bytes(r.method, r.target, digest, at), *signature)) {
    refusal = refuse(401, "that signature does not hold");
    return std::nullopt;
  }
  return cert.account;
}

http::Answer LocalRegistry::answer(const http::Request& r) {
  std::lock_guard lock(mutex_);
  requests_.push_back(r);
  switch (fault_) {
    case Fault::kHang: return {.hang = true};
    case Fault::kFail: return {.status = 500};
    case Fault::kNotJson: return {.status = 200, .body = "<html>busy</html>"};
    case Fault::kEmpty: return {.status = 200};
    case Fault::kNone: break;
  }
  if (r.method == "GET") {
    if (auto lookup = tail_of(r.target, "/v1/invites/")) return open_invite(*lookup);
    if (auto name = tail_of(r.target, "/v1/servers/")) {
      auto it = names_.find(*name);
      if (it == names_.end()) return refuse(404, "no such name");
      return json_answer(200, json::write(registry::FoundServer{it->second.invite}));
    }
    if (auto name = tail_of(r.target, "/v1/names/")) {
      auto it = instances_.find(*name);
      if (it == instances_.end()) return refuse(404, "no such name");
      return json_answer(200, json::write(registry::NameRecord{it->second}));
    }
  }
  http::Answer refusal;
  auto account = signer(r, refusal);
  if (!account) return refusal;
  return signed_answer(r, *account);
}

http::Answer LocalRegistry::open_invite(const std::string& lookup) {
  auto it = invites_.find(lookup);
  if (it == invites_.end() || it->second.expires_at <= options_.now() || it->second.uses_left == 0u) {
    return refuse(404, "that invite is gone");
  }
  ShortInvite& invite = it->second;
  ++invite.opened;
  if (invite.uses_left) --*invite.uses_left;
  return json_answer(200, json::write(registry::Sealed{invite.sealed}));
}

http::Answer LocalRegistry::signed_answer(const http::Request& r, const std::string& account) {
  if (r.method == "POST" && r.target == "/v1/invites") {
    auto post = json::read<registry::ShortInvitePost>(r.body);
    if (!post) return refuse(400, post.error().message());
    if (invites_.contains(post->lookup)) return refuse(409, "that lookup is taken");
    invites_[post->lookup] = {account, post->expires_at, post->uses, 0, options_.now(), post->sealed};
    order_.push_back(post->lookup);
    return json_answer(201, R"({"ok":true})");
  }
  if (r.method == "GET" && r.target == "/v1/invites") {
    std::vector<registry::ShortInviteInfo> mine;
    for (const std::string& lookup : order_) {
      auto it = invites_.find(lookup);
      if (it == invites_.end() || it->second.account != account) continue;
      const ShortInvite& i = it->second;
      mine.push_back({lookup, i.expires_at, i.uses_left, i.opened, i.created_at});
    }
    return json_answer(200, json::write(mine));
  }
  if (r.method == "DELETE") {
    if (auto lookup = tail_of(r.target, "/v1/invites/")) {
      auto it = invites_.find(*lookup);
      if (it == invites_.end() || it->second.account != account) return refuse(404, "no such invite");
      invites_.erase(it);
      return {.status = 204};
    }
    if (auto name = tail_of(r.target, "/v1/servers/")) {
      auto it = names_.find(*name);
      if (it == names_.end() || it->second.account != account) return refuse(404, "no such name");
      names_.erase(it);
      return {.status = 204};
    }
  }
  if (r.method == "PUT") {
    if (auto name = tail_of(r.target, "/v1/servers/")) {
      auto body = json::read<registry::PublishRequest>(r.body);
      if (!body) return refuse(400, body.error().message());
      auto it = names_.find(*name);
      if (it != names_.end() && it->second.account != account) return refuse(409, "that name is taken");
      names_[*name] = {account, body->invite, body->invite_id, body->server, body->title};
      return json_answer(200, "{}");
    }
  }
  if (r.method == "GET" && r.target == "/v1/servers") {
    std::vector<registry::PublishedServer> mine;
    for (const auto& [name, entry] : names_) {
      if (entry.account == account) mine.push_back({name, entry.server, entry.title, entry.invite_id});
    }
    return json_answer(200, json::write(mine));
  }
  return refuse(404, "nothing here");
}

}  // namespace quor::testing
