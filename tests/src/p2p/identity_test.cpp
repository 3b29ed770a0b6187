/*
 * Checks how a device's key file is created, reused or refused, and where the device's name is
 * taken from. The key tests call Identity::load_or_create on paths in a TempDir of their own and
 * judge the result, its error message or the file on disk. The name test goes through process-wide
 * environment variables, so its fixture clears them first and puts the old values back afterwards.
 */
#include "src/p2p/identity.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/state/temp_dir.h"
#include "tests/support/state/two_starts.h"

namespace quor::p2p::identity {
namespace {

namespace fs = std::filesystem;
using quor::testing::read_text;
using quor::testing::TempDir;
using quor::testing::write_text;

TEST(IdentityTest, CreatedOnceThenReused) {
  TempDir dir;
  // Neither a nor b exists yet, so the first call has to make both directories before it can write
  // the key.
  fs::path path = dir / "a" / "b" / "identity.key";
  auto first = Identity::load_or_create(path);
  ASSERT_TRUE(first) << first.error().chain();
  std::string bytes = read_text(path);
  ASSERT_EQ(bytes.size(), 32u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(path.string() + ".partial"));

  auto second = Identity::load_or_create(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->secret_key().public_key(), first->secret_key().public_key());
  // The author's id is the device's public key itself, so the one file settles both identities.
  EXPECT_EQ(second->author().id().bytes(), first->secret_key().public_key());
  EXPECT_EQ(read_text(path), bytes);
}

// Two starts on a fresh profile: the one that loses the race to create the
// device key goes on with the winner's, so both run as the same device.
TEST(IdentityTest, TwoProcessesCreatingAtOnceGoOnWithTheKeyOnDisk) {
  TempDir dir;
  int disagreeing = quor::testing::rounds_with_two_keys(dir.path(), 100, [](const fs::path& path) {
    auto identity = Identity::load_or_create(path);
    // A failed load yields no bytes, which can't equal the 32-byte seed of a start that succeeded.
    if (!identity) return Bytes{};
    const auto& seed = identity->secret_key().seed();
    return Bytes(seed.begin(), seed.end());
  });
  EXPECT_EQ(disagreeing, 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST(IdentityTest, WrongLengthIsRefusedAndLeftAlone) {
  // An empty file and both neighbours of the valid length, 32. A file that exists with the wrong
  // length is not taken for a missing one, so no new key is written over it.
  for (std::size_t len : {0u, 31u, 33u}) {
    TempDir dir;
    std::string bytes(len, '\x07');
    write_text(dir / "identity.key", bytes);
    auto id = Identity::load_or_create(dir / "identity.key");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "identity key file has unexpected length");
    EXPECT_EQ(read_text(dir / "identity.key"), bytes);
  }
}

TEST(IdentityTest, UnreadableIsAnErrorNotANewKey) {
  TempDir dir;
  fs::create_directory(dir / "identity.key");  // exists, cannot be read as a file
  auto id = Identity::load_or_create(dir / "identity.key");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "reading identity key");
  ASSERT_NE(id.error().source(), nullptr);

  // A directory we may not look into: the key's absence is not known.
  if (::geteuid() != 0) {
    // Root passes permission checks, so for root this directory would not be closed and the load
    // would not fail.
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::none);
    auto locked = Identity::load_or_create(dir / "locked" / "identity.key");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "reading identity key");
  }
}

TEST(IdentityTest, ParentThatCannotBeMade) {
  TempDir dir;
  // A regular file stands where a directory is needed, which stops the parents from being made
  // even for root.
  write_text(dir / "file", "");
  auto id = Identity::load_or_create(dir / "file" / "sub" / "identity.key");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "creating app data dir");
}

class DeviceNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOSTNAME", "COMPUTERNAME"}) {
      // The value is copied before unsetenv, since the pointer from getenv need not outlive that
      // change. A variable that was not set is not recorded, so TearDown leaves it unset.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    ::unsetenv("HOSTNAME");
    ::unsetenv("COMPUTERNAME");
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(DeviceNameTest, Sources) {
  ::setenv("HOSTNAME", " desk ", 1);
  ::setenv("COMPUTERNAME", "other", 1);
  EXPECT_EQ(device_name(), " desk ");  // untrimmed
  ::setenv("HOSTNAME", "", 1);
  EXPECT_EQ(device_name(), "This device");  // empty stops the search
  ::setenv("HOSTNAME", "\xFF", 1);
  EXPECT_EQ(device_name(), "other");  // invalid text counts as unset
  ::unsetenv("HOSTNAME");
  ::unsetenv("COMPUTERNAME");
  // With both variables gone the name depends on the machine, so only its shape can be checked:
  // some text, without a line end.
  std::string from_file = device_name();
  EXPECT_FALSE(from_file.empty());
  EXPECT_EQ(from_file.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace quor::p2p::identity
