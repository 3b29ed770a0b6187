/*
 * Turns a long invite into a short code and back, with the registry holding just the sealed text.
 * Sharing and opening both derive a lookup and a key from the code on the blocking pool: the
 * lookup names the share at the registry, and the key seals or opens the invite here and is then
 * wiped. Revoking needs the lookup alone.
 */
#include "src/short_invites.h"

#include <algorithm>
#include <exception>

#include "core/schema.h"
#include "platform/runtime/runtime.h"

namespace quor::registry {

namespace {

using core::registry::ShortCode;

// Derives on the blocking pool; `context` names the step in a failure.
Task<Result<ShortCode::Derived>> derive_off_the_task_threads(ShortCode code, const char* context) {
  // Stays empty when the pool call threw, so two kinds of failure are told apart below: an
  // exception, whose text is in `failure`, and an error that derive() itself returned.
  std::optional<Result<ShortCode::Derived>> derived;
  std::string failure;
  auto derive = [code] { return code.derive(); };
  try {
    derived.emplace(co_await platform::runtime::spawn_blocking(std::move(derive)));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!derived) co_return fail(std::string(context) + ": " + failure);
  if (!*derived) co_return fail(std::string(context) + ": " + derived->error().message());
  co_return std::move(**derived);
}

bool is_lookup(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

Task<Result<ShortCode::Derived>> read_short_code(ShortCode code) {
  return derive_off_the_task_threads(std::move(code), "reading a short code");
}

Task<Result<SharedShortInvite>> share_short_invite(const AppState& state, std::string invite,
                                                   std::optional<std::uint64_t> expires_at,
                                                   std::optional<std::uint32_t> uses) {
  const std::uint64_t now = core::schema::now_millis();
  // With no expiry given this is now plus 7 days; a request for 60 days is cut to 30. A time in
  // the past passes through min unchanged and is refused on the next line, before the costly
  // derivation.
  const std::uint64_t expiry = std::min(expires_at.value_or(now + kShortInviteLife), now + kLongestShortInviteLife);
  if (expiry <= now) co_return fail("that invite has already expired");

  const ShortCode code = ShortCode::generate();
  auto derived = co_await derive_off_the_task_threads(code, "making a short code");
  if (!derived) co_return fail(std::move(derived).error());
  // The lookup is copied, not moved, because the result returned below still needs it. The invite
  // must be sealed before the key is wiped.
  ShortInvitePost post{.expires_at = expiry,
                       .lookup = derived->lookup,
                       .sealed = core::registry::seal_invite(derived->key, invite),
                       .uses = uses};
  core::crypto::wipe(derived->key);
  auto posted = co_await post_short_invite(state, std::move(post));
  if (!posted) co_return fail(std::move(posted).error());
  co_return SharedShortInvite{.code = code.display(),
                              .link = code.link(),
                              .lookup = std::move(derived->lookup),
                              .expires_at = expiry,
                              .uses_left = uses};
}

Task<Result<std::string>> open_short_invite(const AppState& state, ShortCode code) {
  auto derived = co_await read_short_code(std::move(code));
  if (!derived) co_return fail(std::move(derived).error());
  auto sealed = co_await fetch_sealed_invite(state, derived->lookup);
  if (!sealed) co_return fail(std::move(sealed).error());
  // The key is wiped before the outcome is looked at, so a failed opening clears it too.
  auto opened = core::registry::open_invite(derived->key, sealed->sealed);
  core::crypto::wipe(derived->key);
  if (!opened) co_return fail("that short invite could not be opened");
  co_return std::move(*opened);
}

Task<Status> revoke_short_invite(const AppState& state, std::string lookup) {
  // Checked first, so malformed text costs no request.
  if (!is_lookup(lookup)) co_return fail("that is not a short invite");
  auto deleted = co_await delete_short_invite(state, std::move(lookup));
  co_return deleted;
}

}  // namespace quor::registry
