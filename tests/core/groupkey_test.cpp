#include "core/groupkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/hex.h"
#include "core/master.h"
#include "tests/support/state/temp_dir.h"

namespace quor::core::groupkey {
namespace {

using master::MasterKey;

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string flip_digit(std::string s, std::size_t i) {
  s[i] = s[i] == '0' ? '1' : '0';
  return s;
}

TEST(ChannelKey, SealedToOneAccountOnly) {
  auto a = MasterKey::generate();
  auto b = MasterKey::generate();
  auto c = MasterKey::generate();
  const ChannelKey key = new_key();
  auto sealed = a.seal_channel_key(b.public_key(), key);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->from_account, a.account_id());
  EXPECT_EQ(sealed->nonce.size(), 24u);
  EXPECT_EQ(sealed->ciphertext.size(), 96u);
  EXPECT_FALSE(sealed->issued_at);
  EXPECT_FALSE(sealed->delegated_by);

  auto opened = b.open_channel_key(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, key);
  SealedKey shouted = *sealed;
  shouted.nonce = upper(shouted.nonce);
  shouted.ciphertext = upper(shouted.ciphertext);
  EXPECT_EQ(*b.open_channel_key(shouted), key);

  auto wrong = c.open_channel_key(*sealed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "that key was not sealed to this account");
  SealedKey claimed = *sealed;
  claimed.from_account = c.account_id();
  EXPECT_EQ(b.open_channel_key(claimed).error().message(), "that key was not sealed to this account");
}

TEST(ChannelKey, OpenErrorsInOrder) {
  auto a = MasterKey::generate();
  auto b = MasterKey::generate();
  const SealedKey good = *seal_key(a, b.public_key(), new_key());
  struct Case {
    std::function<void(SealedKey&)> change;
    std::string_view error;
  };
  const Case cases[] = {
      {[](SealedKey& s) { s.from_account = "nobody"; s.nonce = "zz"; }, "that key was sealed by nobody recognisable"},
      {[](SealedKey& s) { s.from_account = upper(s.from_account); }, "that key was sealed by nobody recognisable"},
      {[](SealedKey& s) { s.nonce = s.nonce.substr(0, 22); s.ciphertext = "z"; }, "damaged nonce"},
      {[](SealedKey& s) { s.nonce = "zz" + s.nonce.substr(2); }, "damaged nonce"},
      {[](SealedKey& s) { s.nonce += "00"; }, "damaged nonce"},
      {[](SealedKey& s) { s.ciphertext.pop_back(); }, "damaged key"},
      {[](SealedKey& s) { s.ciphertext = " " + s.ciphertext.substr(1); }, "damaged key"},
      {[](SealedKey& s) { s.ciphertext = flip_digit(s.ciphertext, 3); }, "that key was not sealed to this account"},
      {[](SealedKey& s) { s.ciphertext = s.ciphertext.substr(0, 30); }, "that key was not sealed to this account"},
      {[](SealedKey& s) { s.ciphertext = ""; }, "that key was not sealed to this account"},
  };
  for (const auto& c : cases) {
    SealedKey s = good;
    c.change(s);
    auto r = open_key(s, b);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// Built by hand with the right wrap key, so only the length is wrong.
TEST(ChannelKey, OpenedKeyMustBe32Bytes) {
  auto a = MasterKey::generate();
  auto b = MasterKey::generate();
  const auto wrap = *a.wrap_key(b.public_key());
  for (std::size_t len : {31, 33}) {
    const crypto::AeadNonce nonce = crypto::random_array<12>();
    SealedKey s{a.account_id(), hex_encode(nonce), hex_encode(crypto::aead_seal(wrap, nonce, Bytes(len, 7))), {}, {}};
    auto r = open_key(s, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "that is not a channel key");
  }
}

// Several keys sealed under one wrap still open one by one, each to its own
// key, and no two share a nonce.
TEST(ChannelKey, ManySealedToOneAccountOpenInOrder) {
  auto a = MasterKey::generate();
  auto b = MasterKey::generate();
  const std::vector<ChannelKey> keys = {new_key(), new_key(), new_key()};
  auto sealed = a.seal_channel_keys(b.public_key(), keys);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ((*sealed)[i].from_account, a.account_id());
    EXPECT_EQ(*b.open_channel_key((*sealed)[i]), keys[i]) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE((*sealed)[i].nonce, (*sealed)[j].nonce);
  }
  EXPECT_TRUE(seal_keys(a, b.public_key(), {})->empty());
  auto unusable = seal_keys(a, crypto::PublicKey{1}, keys);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().message(), "could not seal the channel key");
}

TEST(ChannelKey, SealingToAnUnusableKeyFails) {
  auto r = seal_key(MasterKey::generate(), crypto::PublicKey{1}, new_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not seal the channel key");
}

TEST(Content, RoundTripsEveryLengthIncludingEmpty) {
  const ChannelKey key = new_key();
  for (std::size_t len : {0, 1, 16, 1000}) {
    const Bytes content(len, 0x5a);
    auto env = seal_content(key, 7, content);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->epoch, 7u);
    EXPECT_EQ(env->ciphertext.size(), 2 * (len + 16));
    auto opened = open_content(key, *env);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, content);
  }
}

TEST(Content, OpenErrors) {
  const ChannelKey key = new_key();
  const SealedEnvelope good = *seal_content(key, 3, as_bytes("hello"));
  SealedEnvelope other_epoch = good;
  other_epoch.epoch = 99;
  EXPECT_TRUE(open_content(key, other_epoch));
  SealedEnvelope shouted = good;
  shouted.nonce = upper(shouted.nonce);
  shouted.ciphertext = upper(shouted.ciphertext);
  EXPECT_TRUE(open_content(key, shouted));

  const std::pair<SealedEnvelope, std::string_view> cases[] = {
      {{3, good.nonce.substr(0, 22), good.ciphertext}, "damaged nonce"},
      {{3, good.nonce, good.ciphertext + "0"}, "damaged message"},
      {{3, flip_digit(good.nonce, 0), good.ciphertext}, "this message was written under a key we do not hold"},
      {{3, good.nonce, flip_digit(good.ciphertext, 9)}, "this message was written under a key we do not hold"},
      {{3, good.nonce, "00"}, "this message was written under a key we do not hold"},
  };
  for (const auto& [env, error] : cases) {
    auto r = open_content(key, env);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error().message(), error);
  }
  EXPECT_EQ(open_content(new_key(), good).error().message(),
            "this message was written under a key we do not hold");
}

TEST(PieceNonce, Layout) {
  const NoncePrefix prefix{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(hex_encode(piece_nonce(prefix, 0x0a0b0c0d, true)), "010203040506070a0b0c0d01");
  EXPECT_EQ(hex_encode(piece_nonce(prefix, 0, false)), "010203040506070000000000");
}

class FileSealTest : public ::testing::Test {
 protected:
  std::filesystem::path path(std::string_view name) const { return dir_.path() / name; }

  FileSeal seal(const Bytes& plain, const std::filesystem::path& out) {
    auto s = seal_file(key_, 4, plain, *File::create(out));
    EXPECT_TRUE(s) << s.error().chain();
    return *s;
  }
  Status open(const FileSeal& seal, const std::filesystem::path& in, const std::filesystem::path& out) {
    return open_file(key_, seal, *File::open_read(in), *File::create(out));
  }

  testing::TempDir dir_;
  ChannelKey key_ = new_key();
};

TEST_F(FileSealTest, RecordSizesAndRoundTrip) {
  struct Case {
    std::size_t plain;
    std::size_t sealed;
  };
  const Case cases[] = {{0, 16}, {1, 17}, {65536, 65552}, {65537, 65552 + 17}, {131072, 2 * 65552}};
  for (const auto& c : cases) {
    Bytes plain(c.plain);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const FileSeal fs = seal(plain, path("sealed"));
    EXPECT_EQ(fs.epoch, 4u);
    EXPECT_EQ(fs.nonce.size(), 14u);
    EXPECT_EQ(std::filesystem::file_size(path("sealed")), c.sealed) << c.plain;
    ASSERT_TRUE(open(fs, path("sealed"), path("opened")));
    EXPECT_EQ(testing::read_text(path("opened")), std::string(as_chars(plain))) << c.plain;
  }
}

TEST_F(FileSealTest, SealsFromAFileAndEachTimeDifferently) {
  const std::string plain(70000, 'q');
  testing::write_text(path("plain"), plain);
  auto a = seal_file(key_, 1, *File::open_read(path("plain")), *File::create(path("a")));
  auto b = seal_file(key_, 1, *File::open_read(path("plain")), *File::create(path("b")));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(testing::read_text(path("a")), testing::read_text(path("b")));
  ASSERT_TRUE(open(*a, path("a"), path("opened")));
  EXPECT_EQ(testing::read_text(path("opened")), plain);
}

TEST_F(FileSealTest, TamperedFilesFailWhereTheyBreak) {
  const Bytes plain(131072, 0x33);
  const FileSeal fs = seal(plain, path("sealed"));
  const std::string sealed = testing::read_text(path("sealed"));
  const std::string first = sealed.substr(0, 65552);
  const std::string second = sealed.substr(65552);

  struct Case {
    std::string name;
    std::string bytes;
    std::size_t written_before_failure;
  };
  const Case cases[] = {
      {"second record removed", first, 0},
      {"second record cut short", first + second.substr(0, 100), 65536},
      {"records swapped", second + first, 0},
      {"first record repeated", first + first + second, 65536},
      {"bytes appended", sealed + "x", 65536},
      {"empty", "", 0},
      {"byte altered", first + flip_digit(second, 500), 65536},
  };
  for (const auto& c : cases) {
    testing::write_text(path("bad"), c.bytes);
    auto r = open(fs, path("bad"), path("out"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "this file was not sealed under a key we hold, or it is incomplete") << c.name;
    EXPECT_EQ(std::filesystem::file_size(path("out")), c.written_before_failure) << c.name;
  }
}

TEST_F(FileSealTest, HeaderAndKeyErrors) {
  const FileSeal fs = seal(Bytes(10, 1), path("sealed"));
  for (const std::string& nonce : {fs.nonce.substr(0, 12), fs.nonce + "00", std::string("zz") + fs.nonce.substr(2),
                                   std::string(24, '0')}) {
    auto r = open({fs.epoch, nonce}, path("sealed"), path("out"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "damaged file nonce");
  }
  EXPECT_TRUE(open({fs.epoch, upper(fs.nonce)}, path("sealed"), path("out")));
  auto wrong = open_file(new_key(), fs, *File::open_read(path("sealed")), *File::create(path("out")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "this file was not sealed under a key we hold, or it is incomplete");
}

TEST_F(FileSealTest, OpenFileToMovesIntoPlaceOnlyOnSuccess) {
  const Bytes plain(100000, 0x44);
  const FileSeal fs = seal(plain, path("sealed"));
  testing::write_text(path("dest.bin"), "old");
  // A sealed file cut short leaves the destination as it was and no scratch file.
  testing::write_text(path("cut"), testing::read_text(path("sealed")).substr(0, 70000));
  auto failed = open_file_to(key_, fs, *File::open_read(path("cut")), path("dest.bin"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::read_text(path("dest.bin")), "old");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.exists();
  EXPECT_EQ(entries, 3u);

  ASSERT_TRUE(open_file_to(key_, fs, *File::open_read(path("sealed")), path("dest.bin")));
  EXPECT_EQ(testing::read_text(path("dest.bin")), std::string(as_chars(plain)));
}

}  // namespace
}  // namespace quor::core::groupkey
