/*
 * Signs texts with a minisign tool and checks that the parser and the verifier accept them and
 * refuse altered ones. The fixture's check() runs the whole chain, key text, then signature text,
 * then content, and gives back one status whichever stage refuses. The fixture tests sign anew
 * through the tool, while the last test works on fixed texts, so it can compare an exact key id
 * and needs no tool.
 */
#include "src/minisign.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "tests/support/updates/minisign_tool.h"

namespace quor::minisign {
namespace {

class Minisign : public ::testing::Test {
 protected:
  Status check(std::string_view key_text, std::string_view sig_text, std::string_view content) {
    auto key = QUOR_TRY(parse_public_key(key_text));
    auto sig = QUOR_TRY(parse_signature(sig_text));
    return verify(key, sig, quor::as_bytes(content));
  }
  std::string sign(const std::string& name, const std::string& content, const std::string& options = "") {
    return tool.sign(name, content, options);
  }

  testing::MinisignTool tool;
  // Holds the text of the key file, not a path. It must stay declared after tool, because members
  // are initialised in declaration order and this initialiser calls into tool.
  const std::string& public_file = tool.public_key_file();
};

constexpr std::string_view kManifest = R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://x/q.deb"}}})";

TEST_F(Minisign, ASignedManifestVerifiesAndATamperedOneIsRefused) {
  for (std::string mode : {"", "-l"}) {  // hashed (the tool's default) and legacy signatures
    SCOPED_TRACE(mode);
    std::string sig = sign("stable.json", std::string(kManifest), mode);
    EXPECT_EQ(parse_signature(sig)->prehashed, mode.empty());
    EXPECT_TRUE(check(public_file, sig, kManifest));

    std::string tampered(kManifest);
    // Five characters replace five, so the content keeps its length and only its bytes differ; the
    // added newline further down covers a change of length.
    tampered.replace(tampered.find("1.3.0"), 5, "9.3.0");
    EXPECT_EQ(check(public_file, sig, tampered).error().message(), "the signature does not match the file");
    EXPECT_FALSE(check(public_file, sig, std::string(kManifest) + "\n"));
  }
}

TEST_F(Minisign, KeyAndSignatureAreReadInTheirThreeForms) {
  std::string sig = sign("m.json", std::string(kManifest));
  // Drops the comment line, which ends at the first newline, and keeps the bare key line.
  std::string key_line = public_file.substr(public_file.find('\n') + 1);
  auto wrap = [](const std::string& s) { return core::base64_encode(quor::as_bytes(s)); };
  // Three forms of the key against two of the signature give six pairs, and each must verify the
  // same content.
  for (const std::string& key : {public_file, key_line, wrap(public_file)}) {
    for (const std::string& s : {sig, wrap(sig)}) EXPECT_TRUE(check(key, s, kManifest)) << key;
  }
  // The id the tool prints in the key file's comment (a number, without
  // leading zeros) is the one we read.
  auto key = parse_public_key(public_file);
  ASSERT_TRUE(key);
  auto at = public_file.find("public key ");
  ASSERT_NE(at, std::string::npos) << public_file;
  // The 11 is the length of "public key ", so reading starts at the first digit after it and
  // strtoull stops at the first character that is not hex.
  std::uint64_t printed = std::strtoull(public_file.c_str() + at + 11, nullptr, 16);
  EXPECT_EQ(std::strtoull(key_id_text(key->key_id).c_str(), nullptr, 16), printed) << public_file;
}

TEST_F(Minisign, AChangedTrustedCommentIsRefused) {
  std::string sig = sign("m.json", std::string(kManifest));
  auto at = sig.find("release manifest");
  ASSERT_NE(at, std::string::npos);
  // The content and its own signature stay intact; minisign covers the trusted comment with a
  // second, global signature, which is why the refusal has a message of its own.
  sig.replace(at, 7, "RELEASE");
  EXPECT_EQ(check(public_file, sig, kManifest).error().message(),
            "the trusted comment of the signature has been changed");
}

TEST_F(Minisign, ASignatureOfAnotherKeyIsRefused) {
  std::string sig = sign("m.json", std::string(kManifest));
  testing::MinisignTool other("o");
  auto status = check(other.public_key_file(), sig, kManifest);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("the signature was made with another key")) << status.error().message();
}

TEST(MinisignText, MalformedTextsAreRefused) {
  constexpr std::string_view key = "RWSU9QuAWCWEg0HYMUVg6jCyO95spRRcFVeiLPpXMlXUa+8lPoj8i80L";
  EXPECT_TRUE(parse_public_key(key));
  // Among the rows are blank text, a comment with no key line, a key cut short and a good key
  // followed by one more line.
  for (std::string_view bad : {"", "   ", "untrusted comment: x", "RWSU9QuAWCWEg0HYMUVg6jCyO95spRRcFVei",
                               "UlNVOVF1QVdDV0VnMEhZTVVWZzZqQ3lPOTVzcFJSY0ZWZWlMUHBYTWxYVWErOGxQb2o4aTgwTA==",
                               "untrusted comment: a\nRWSU9QuAWCWEg0HYMUVg6jCyO95spRRcFVeiLPpXMlXUa+8lPoj8i80L\nextra"}) {
    auto k = parse_public_key(bad);
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error().message(), "the update key is not a minisign public key");
  }
  constexpr std::string_view sig =
      "untrusted comment: signature from minisign secret key\n"
      "RUSU9QuAWCWEgz20tTPE89wtTMjRtV3YNZnJ/xewBBU9I9p2fiDsjgIWdO43y9DqOOU1evFLinT5s0gueqQhsgqA4209krWVKQM=\n"
      "trusted comment: release 1.2.3\n"
      "MsSfdhkbp16fJTbN+CVQW3f9SZxB2pDF7QNDv62zBoQcU/LG1TAOXAJK96bqddChiBuIdN5isaDuGoJ3VLsGDQ==\n";
  auto good = parse_signature(sig);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->prehashed);
  EXPECT_EQ(good->trusted_comment, "release 1.2.3");
  EXPECT_EQ(key_id_text(good->key_id), "83842558800BF594");
  std::string no_trusted(sig);
  no_trusted.replace(no_trusted.find("trusted comment: release"), 8, "TRUSTED");
  std::string short_global(sig);
  short_global.replace(short_global.rfind("GDQ=="), 5, "");
  std::string other_alg(sig);
  // The leading characters encode the algorithm, so this changes the algorithm and leaves the
  // length and the base64 valid.
  other_alg.replace(other_alg.find("RUSU"), 4, "RXSU");
  // In order: nothing at all, the last line cut off, a misspelt trusted comment prefix, a global
  // signature that is too short, and another algorithm.
  for (const std::string& bad : {std::string(), std::string(sig.substr(0, sig.rfind("Ms"))), no_trusted, short_global,
                                 other_alg}) {
    auto s = parse_signature(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().message(), "the signature is not in the minisign format");
  }
}

}  // namespace
}  // namespace quor::minisign
