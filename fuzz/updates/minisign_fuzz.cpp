// A publisher key and a manifest signature as an update configuration and a
// download carry them. The input is laid over a good signature (xor): one
// that still verifies must say what the publisher signed.
#include <cstdlib>
#include <string>

#include "core/base64.h"
#include "core/crypto.h"
#include "fuzz/core/overlay.h"
#include "src/minisign.h"

namespace {

using quor::Bytes;

struct Signed {
  std::string key_text, signature_text, trusted_comment;
  Bytes file;
};

// Builds a minisign key file and signature file from a fixed seed, so each run starts from the
// same texts. Both binary lines begin with 'E', 'd' and the same eight-byte id; the key or the
// signature follows, and then the line is encoded as base64.
Signed make() {
  auto key = quor::core::crypto::SigningKey::from_seed(quor::core::crypto::Seed{4});
  Bytes id{1, 2, 3, 4, 5, 6, 7, 8};
  Bytes public_key{'E', 'd'};
  public_key.insert(public_key.end(), id.begin(), id.end());
  public_key.insert(public_key.end(), key.public_key().begin(), key.public_key().end());
  Signed s;
  s.file = Bytes{'{', '}'};
  s.trusted_comment = "timestamp:1 file:manifest.json";
  auto signature = key.sign(s.file);
  Bytes line{'E', 'd'};
  line.insert(line.end(), id.begin(), id.end());
  line.insert(line.end(), signature.begin(), signature.end());
  // The second signature covers the first one followed by the trusted comment, which ties the
  // comment to this file's signature: changing either breaks it.
  Bytes bound(signature.begin(), signature.end());
  bound.insert(bound.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  auto global = key.sign(bound);
  s.key_text = "untrusted comment: minisign public key\n" + quor::core::base64_encode(public_key) + "\n";
  s.signature_text = "untrusted comment: signature\n" + quor::core::base64_encode(line) + "\ntrusted comment: " +
                     s.trusted_comment + "\n" + quor::core::base64_encode(Bytes(global.begin(), global.end())) + "\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace minisign = quor::minisign;
  // Signed and parsed once, on the first call, then shared by later inputs; nothing changes them
  // afterwards.
  static const Signed good = make();
  static const auto good_key = *minisign::parse_public_key(good.key_text);
  quor::ByteView input(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)minisign::parse_public_key(text);
  (void)minisign::parse_signature(text);

  auto fields = quor::fuzz::overlay_fields({good.key_text, good.signature_text}, input);
  auto key = minisign::parse_public_key(fields[0]);
  auto signature = minisign::parse_signature(fields[1]);
  // The file is never altered, only the key and signature texts are. The untrusted comment lines
  // are not compared below, as no signature covers them.
  if (key && signature && minisign::verify(*key, *signature, good.file)) {
    if (key->key != good_key.key || signature->trusted_comment != good.trusted_comment) std::abort();
  }
  return 0;
}
