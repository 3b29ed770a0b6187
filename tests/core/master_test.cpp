/*
 * Covers the master key as a secret, as a recovery phrase, as a file on disk and as the source of
 * derived keys. The phrase tests show which typing differences are forgiven and which errors are
 * reported. The file tests show that a missing key is created, that an existing but unusable one
 * is left alone, and that saving over a key keeps the old one beside it. The last tests keep the
 * derived keys apart and fix the input of the direct-message seed.
 */
#include "core/master.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base32.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "tests/support/state/temp_dir.h"
#include "tests/support/state/two_starts.h"

namespace quor::core::master {
namespace {

constexpr std::string_view kZeroPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

TEST(MasterKey, AllZeroSecretHasTheKnownAccountAndPhrase) {
  // Fixed expected values guard the derivation. A change that passed the round trip below could
  // still give existing users another account or phrase.
  auto key = MasterKey::from_bytes(crypto::Seed{});
  EXPECT_EQ(key.account_id(), "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29");
  EXPECT_EQ(key.phrase(), kZeroPhrase);
}

TEST(MasterKey, PhraseRoundTrips) {
  auto key = MasterKey::generate();
  auto back = MasterKey::from_phrase(key.phrase());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->secret(), key.secret());
  EXPECT_EQ(back->account_id(), key.account_id());
  EXPECT_EQ(back->identity_doc_seed(), key.identity_doc_seed());
}

TEST(MasterKey, PhraseAsTypedIsNormalised) {
  std::string shouted;
  for (char c : kZeroPhrase) shouted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string messy(kZeroPhrase);
  // Tabs, newlines and repeated separators all count as one gap between words.
  messy.replace(messy.find(' '), 1, "\t\t");
  messy.replace(messy.rfind(' '), 1, "\n  \r\n");
  // The first word and its space take eight bytes, so the rest is joined on again after a no-break
  // space. The next string adds an ideographic space in front and a Unicode line separator behind.
  const std::string nbsp = std::string("abandon\xc2\xa0") + std::string(kZeroPhrase.substr(8));
  const std::string ideographic = "\xe3\x80\x80 " + std::string(kZeroPhrase) + " \xe2\x80\xa8";
  for (const std::string& typed : {shouted, messy, "  " + messy + "\n", nbsp, ideographic}) {
    auto key = MasterKey::from_phrase(typed);
    ASSERT_TRUE(key) << typed << ": " << key.error().chain();
    EXPECT_EQ(key->secret(), crypto::Seed{});
  }
}

TEST(MasterKey, PhraseRefusals) {
  // Twelve words get a message that names the count, while the 23 words below get the general one,
  // so a wrong count alone does not select the specific message.
  const std::string valid12 =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  auto short_phrase = MasterKey::from_phrase(valid12);
  ASSERT_FALSE(short_phrase);
  EXPECT_EQ(short_phrase.error().message(), "a Quor recovery phrase is 24 words, this one is 12");

  std::string words23(kZeroPhrase.substr(8));
  std::string misspelt(kZeroPhrase);
  misspelt.replace(0, 7, "abandom");
  // Replaces the last word, "art", with another of the same length. The count stays at 24, so the
  // refusal must come from the checksum.
  std::string bad_checksum(kZeroPhrase.substr(0, kZeroPhrase.size() - 3));
  bad_checksum += "zoo";
  // A dotted capital I lower-cases to more than ASCII "i".
  std::string dotted(kZeroPhrase);
  dotted.replace(dotted.rfind("art"), 3, "art\xc4\xb0");
  for (const std::string& text : {words23, misspelt, bad_checksum, std::string(), std::string("  \t"), dotted}) {
    auto key = MasterKey::from_phrase(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error().message(), "that is not a valid recovery phrase") << text;
  }
}

TEST(MasterKeyFile, MissingFileIsCreatedWithItsDirectory) {
  testing::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "master.key";
  auto created = MasterKey::load_or_create(path);
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ(std::filesystem::file_size(path), 32u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits, and they must allow reading and writing by the owner
  // alone, because the file holds the raw secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));

  // The file exists now, so the same call loads it instead of generating another key.
  auto loaded = MasterKey::load_or_create(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->secret(), created->secret());
}

// Two starts on a fresh profile create a key each; the one that loses the
// race must take up the winner's key, or the phrase shown would not be the
// saved key.
TEST(MasterKeyFile, TwoProcessesCreatingAtOnceGoOnWithTheKeyOnDisk) {
  testing::TempDir dir;
  int disagreeing = testing::rounds_with_two_keys(dir.path(), 100, [](const std::filesystem::path& path) {
    auto key = MasterKey::load_or_create(path);
    // A failed start reports empty bytes, which no real key can equal.
    return key ? Bytes(key->secret().begin(), key->secret().end()) : Bytes{};
  });
  EXPECT_EQ(disagreeing, 0);
  // The loser of a race must clean up too, or a partial file would leave a secret behind.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST(MasterKeyFile, WrongLengthsAreRefusedAndLeftAlone) {
  testing::TempDir dir;
  // Length 0 matters most: an empty file counts as damaged, not as missing, so no new key silently
  // takes its place.
  for (std::size_t len : {0, 31, 33, 4096}) {
    const auto path = dir.path() / ("master" + std::to_string(len) + ".key");
    testing::write_text(path, std::string(len, 'x'));
    auto key = MasterKey::load_or_create(path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "master key file has unexpected length");
    EXPECT_EQ(std::filesystem::file_size(path), len);
  }
}

TEST(MasterKeyFile, UnreadablePathIsNotReplaced) {
  testing::TempDir dir;
  // A directory where the key should be: it exists, so it is read, not replaced.
  const auto path = dir.path() / "master.key";
  std::filesystem::create_directory(path);
  auto key = MasterKey::load_or_create(path);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "reading master key");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(MasterKeyFile, SaveKeepsTheReplacedKey) {
  testing::TempDir dir;
  const auto path = dir.path() / "master.key";
  auto first = MasterKey::generate();
  auto second = MasterKey::generate();
  ASSERT_TRUE(first.save(path));
  // With nothing to replace, the first save leaves no previous copy.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".prev"));
  ASSERT_TRUE(second.save(path));
  EXPECT_EQ(MasterKey::load_or_create(path)->secret(), second.secret());
  auto prev = MasterKey::load_or_create(path.string() + ".prev");
  ASSERT_TRUE(prev);
  // Loading creates a key when the file is missing, so success alone would prove nothing.
  // Comparing secrets shows that the old key was really kept.
  EXPECT_EQ(prev->secret(), first.secret());
}

TEST(MasterKeyFile, SaveFailsWhenTheDirectoryCannotBeMade) {
  testing::TempDir dir;
  // A plain file stands where the directory should be, so creating the directory has to fail.
  testing::write_text(dir.path() / "file", "x");
  auto saved = MasterKey::generate().save(dir.path() / "file" / "master.key");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "creating app data dir");
}

TEST(MasterKey, ConversationKeyIsSharedAndSeparate) {
  auto a = MasterKey::generate();
  auto b = MasterKey::generate();
  auto ab = a.conversation_key(b.public_key());
  auto ba = b.conversation_key(a.public_key());
  ASSERT_TRUE(ab && ba);
  // Each side combines its own secret with the other's public key and reaches the same result, so
  // the key never has to be sent.
  EXPECT_EQ(*ab, *ba);
  EXPECT_NE(*ab, *a.wrap_key(b.public_key()));
  EXPECT_NE(*ab, a.dm_doc_seed(b.account_id()));
  EXPECT_NE(*ab, b.dm_doc_seed(a.account_id()));
  EXPECT_NE(*ab, b.identity_doc_seed());
  // Each side's seed is hashed from its own secret, so the two differ, unlike the conversation
  // key.
  EXPECT_NE(a.dm_doc_seed(b.account_id()), b.dm_doc_seed(a.account_id()));
  // An unusable peer key gives an error and not a key, so callers must check the result.
  EXPECT_FALSE(a.conversation_key(crypto::PublicKey{1}));
}

TEST(MasterKey, DmSeedFollowsTheExactIdText) {
  auto a = MasterKey::generate();
  auto b = MasterKey::generate();
  // Both texts parse to the same public key, but the seed hashes the text itself. Callers must
  // keep to one form of the id, or they will derive a different document for the same person.
  const std::string other_form = base32_encode(b.public_key());
  ASSERT_EQ(*parse_public_key(other_form), b.public_key());
  EXPECT_NE(a.dm_doc_seed(b.account_id()), a.dm_doc_seed(other_form));
}

TEST(MasterKey, DmSeedLayout) {
  auto key = MasterKey::from_bytes(crypto::Seed{9});
  // The hashed input is the label, the secret, a four-byte big-endian length and the id text, so
  // "abc" adds 0, 0, 0, 3 and its three letters. A change here would move every existing seed.
  Bytes input(as_bytes("quor/dm-doc/v1").begin(), as_bytes("quor/dm-doc/v1").end());
  input.insert(input.end(), key.secret().begin(), key.secret().end());
  input.insert(input.end(), {0, 0, 0, 3, 'a', 'b', 'c'});
  EXPECT_EQ(key.dm_doc_seed("abc"), crypto::sha256(input));
}

}  // namespace
}  // namespace quor::core::master
