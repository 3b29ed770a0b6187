#include "formats/backup.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::formats::backup {
namespace {

using json::testing::error_of;

const BackupFile kFile{std::string(kFormat), kVersion, 1700000000000,
                       Kdf{"argon2id", "000102030405060708090a0b0c0d0e0f", 19456, 3, 1},
                       "0a0b0c0d0e0f101112131415", "c2VhbGVk"};

TEST(BackupJson, FileLayoutAndRoundTrip) {
  const std::string text = json::write_pretty(kFile);
  EXPECT_EQ(text,
            "{\n"
            "  \"format\": \"quor-account-backup\",\n"
            "  \"version\": 1,\n"
            "  \"createdAt\": 1700000000000,\n"
            "  \"kdf\": {\n"
            "    \"name\": \"argon2id\",\n"
            "    \"salt\": \"000102030405060708090a0b0c0d0e0f\",\n"
            "    \"mCost\": 19456,\n"
            "    \"tCost\": 3,\n"
            "    \"pCost\": 1\n"
            "  },\n"
            "  \"nonce\": \"0a0b0c0d0e0f101112131415\",\n"
            "  \"ciphertext\": \"c2VhbGVk\"\n"
            "}");
  EXPECT_EQ(json::read<BackupFile>(text), kFile);
  EXPECT_EQ(json::read<BackupFile>(
                R"(["quor-account-backup",1,1700000000000,["argon2id","000102030405060708090a0b0c0d0e0f",19456,3,1],)"
                R"("0a0b0c0d0e0f101112131415","c2VhbGVk"])"),
            kFile);
}

TEST(BackupJson, VaultPresence) {
  const Vault bare{"words", "acc", "ann", std::nullopt, std::nullopt, {}, {}};
  EXPECT_EQ(json::write(bare), R"({"phrase":"words","account":"acc","username":"ann","servers":[],"friends":[]})");
  for (std::string_view text : {R"({"phrase":"words","account":"acc","username":"ann"})", R"(["words","acc","ann"])",
                                R"({"avatar":null,"fullName":null,"username":"ann","account":"acc","phrase":"words"})"}) {
    EXPECT_EQ(json::read<Vault>(text), bare) << text;
  }
  const Vault full{"words", "acc", "ann", "Ann A", Avatar{"image/png", "iVBO"}, {{"t", "Home", {}, "acc"}},
                   {{"f", "fred", "c", "ct", {}, {}, 2}}};
  EXPECT_EQ(json::read<Vault>(json::write(full)), full);
}

TEST(BackupJson, Refusals) {
  EXPECT_EQ(error_of<Kdf>(R"({"name":"argon2id","salt":"00","mCost":1,"tCost":1})"), "missing field `pCost` at line 1 column 51");
  EXPECT_EQ(error_of<BackupFile>(R"({"format":"quor-account-backup","version":1,"kdf":["argon2id","00",1,1,1],"nonce":"","ciphertext":""})"),
            "missing field `createdAt` at line 1 column 101");
  EXPECT_EQ(error_of<Avatar>(R"({"mime":"image/png"})"), "missing field `bytes` at line 1 column 20");
  EXPECT_EQ(error_of<Kdf>(R"(["argon2id","00",1,1])"), "invalid length 4, expected struct Kdf with 5 elements at line 1 column 21");
  EXPECT_EQ(error_of<Vault>(R"(["words","acc"])"), "invalid length 2, expected struct Vault with 7 elements at line 1 column 15");
  EXPECT_EQ(error_of<BackupFile>(R"({"version":1,"version":1})"), "duplicate field `version` at line 1 column 22");
}

}  // namespace
}  // namespace quor::formats::backup
