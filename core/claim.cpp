/*
 * Encodes a presence claim for signing and tests received claims. The test ties the claim to the
 * topic, the account to its certificate, and the certificate's device to the signature, so trust
 * runs from account to device to claim.
 */
#include "core/claim.h"

#include "core/crypto.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/signing_bytes.h"

namespace quor::core::claim {

Bytes Claim::signing_bytes(std::string_view namespace_id, std::string_view account, schema::MemberStatus status,
                           const std::optional<std::string>& voice_channel,
                           const std::optional<LiveChannel>& live_channel, std::uint64_t issued_at) {
  SigningBytes out("quor/presence/v1");
  // An absent voice channel is encoded as an empty text, while an absent live channel adds nothing
  // at all.
  out.text(namespace_id).text(account).text(voice_channel.value_or(std::string()));
  out.byte(static_cast<std::uint8_t>(status)).u64(issued_at);
  if (live_channel) {
    out.raw(as_bytes("live")).text(live_channel->id).text(live_channel->name).text(live_channel->host);
  }
  return std::move(out).bytes();
}

std::optional<std::string_view> Claim::rejection(std::string_view ns, std::uint64_t now) const {
  if (namespace_id != ns) return "names another topic";
  if (account != device_cert.account) return "certificate is for another account";
  if (!schema::DeviceCert::verify(device_cert)) return "certificate does not verify";
  // Comparing first keeps the unsigned subtraction from wrapping. A claim 60,000 ms ahead passes
  // and one 60,001 ms ahead does not.
  if (issued_at > now && issued_at - now > kMaxAheadMs) return "issued in the future; the sender's clock is ahead";
  // A claim slightly ahead of our clock counts as age 0; exactly 75,000 ms old still passes.
  const std::uint64_t age = now > issued_at ? now - issued_at : 0;
  if (age > kMaxAgeMs) return "too old; the sender's clock is behind, or the message was delayed";
  const auto device = parse_public_key(device_cert.device);
  if (!device) return "device id is not a key";
  const auto bytes = hex_decode(signature);
  if (!bytes) return "signature is not hex";
  // The copy below fills a fixed 64-byte array, so any other length must stop here.
  if (bytes->size() != 64) return "signature is malformed";
  crypto::Signature sig;
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  // The device's key signs the claim, not the account's; the certificate check above is what links
  // the two.
  if (!crypto::verify(*device, signing_bytes(namespace_id, account, status, voice_channel, live_channel, issued_at),
                      sig)) {
    return "signature does not verify; the sender may be a different build";
  }
  return std::nullopt;
}

std::array<std::uint8_t, 32> topic_for(std::string_view namespace_id) {
  return crypto::sha256(SigningBytes("quor/presence-topic/v1").raw(as_bytes(namespace_id)).bytes());
}

}  // namespace quor::core::claim
