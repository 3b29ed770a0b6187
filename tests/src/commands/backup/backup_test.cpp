// Account backups: the file's key, sealing and every refusal of opening, a
// cross-check with an independent writer, and the three commands on a real
// node (writing, previewing, restoring, switching accounts).
#include "src/commands/backup/backup.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/master.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/docs/keys.h"
#include "core/schema_dto.h"
#include "formats/schema_dto.h"
#include "src/commands/server/server.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/node_call.h"
#include "tests/support/state/friend_record.h"
#include "tests/support/state/temp_dir.h"

namespace quor::commands::backup {
namespace {

namespace fs = std::filesystem;

// Costs for tests that do not look at the derivation; files read them back.
constexpr Costs kCheap{64, 1, 1};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so callers compare with text that is not empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A phrase that is not the test device's: the same 32 bytes every run.
core::master::MasterKey other_key() {
  core::crypto::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return core::master::MasterKey::from_bytes(seed);
}

// The phrase and the account come from the same key, which a restore insists on. The tampering
// test breaks just this pair by putting another account beside the phrase.
Vault sample_vault() {
  const auto key = other_key();
  Vault v;
  v.phrase = key.phrase();
  v.account = key.account_id();
  v.username = "ann";
  v.full_name = "Ann Example";
  v.friends.push_back(quor::testing::friend_record("fred-account", "fred"));
  // The same vault every call.
  v.friends.back().card_namespace = "card-of-fred";
  return v;
}

// Seals the vault's JSON and returns the whole file as text. A failure is reported with EXPECT and
// gives an empty string, because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string sealed_text(const Vault& vault, std::string_view passphrase, Costs costs = kCheap) {
  auto file = seal(as_bytes(formats::json::write(vault)), passphrase, costs);
  EXPECT_TRUE(file) << file.error().display();
  return file ? formats::json::write_pretty(*file) : "";
}

// Each test gets its own folder and a freshly sealed sample. The members are initialised in the
// order they are declared, and path is built from dir, so dir has to stay above it.
class BackupFileTest : public ::testing::Test {
 protected:
  // Success comes back as the word "opened", so a table can hold one expected string for either
  // outcome.
  std::string open_error(const std::string& text, std::string_view passphrase = "passphrase") {
    write_text(path, text);
    auto opened = open_file(path.string(), passphrase);
    return opened ? "opened" : opened.error().display();
  }
  // The sealed sample with one change made to its record.
  std::string changed(const std::function<void(BackupFile&)>& change) {
    // Reads the sealed text into a record, changes it and writes it out in the same pretty form.
    // With nothing changed the text comes out equal to sealed, which the search for a padded
    // ciphertext below relies on.
    auto file = formats::json::read<BackupFile>(sealed);
    EXPECT_TRUE(file);
    change(*file);
    return formats::json::write_pretty(*file);
  }

  quor::testing::TempDir dir;
  fs::path path = dir / "account.quorbak";
  std::string sealed = sealed_text(sample_vault(), "passphrase");
};

// Pins the derivation to a fixed answer. If the salt's decoding, the order of the costs or the
// Argon2 variant changed, new files would still open with the new code, but every backup already
// written would not. The memory cost is in KiB, so 19456 is 19 MiB.
TEST(BackupKey, MatchesTheReferenceArgon2id) {
  const Kdf kdf{"argon2id", core::hex_encode(as_bytes(std::string_view("quor-backup-salt"))), 19456, 3, 1};
  auto key = derive_key("correct horse battery staple", kdf);
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(core::hex_encode(*key), "15e148f2c4bbec4c8153673e4398e562ccd65624cd9c0288637d6be8a3c2898c");
}

TEST_F(BackupFileTest, SealedFileOpensAndEachSealIsFresh) {
  const Vault vault = sample_vault();
  write_text(path, sealed);
  auto opened = open_file(path.string(), "passphrase");
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->vault, vault);
  EXPECT_EQ(opened->file.kdf.name, "argon2id");
  // Both are hex, two characters a byte: a salt of 16 bytes and a nonce of 12.
  EXPECT_EQ(opened->file.kdf.salt.size(), 32u);
  EXPECT_EQ(opened->file.nonce.size(), 24u);

  // Same vault, same passphrase, yet salt, nonce and ciphertext must all differ. With a fixed
  // salt, one passphrase would give the same key in every file.
  auto again = formats::json::read<BackupFile>(sealed_text(vault, "passphrase"));
  ASSERT_TRUE(again);
  EXPECT_NE(again->kdf.salt, opened->file.kdf.salt);
  EXPECT_NE(again->nonce, opened->file.nonce);
  EXPECT_NE(again->ciphertext, opened->file.ciphertext);
}

TEST_F(BackupFileTest, OpeningRefusesEachFaultWithItsOwnText) {
  const std::string not_backup = "that is not a Quor account backup";
  const std::string cost = "that backup asks for a cost this version cannot meet";
  const std::string header = "that backup's header is damaged";
  const std::string locked = "that passphrase does not open this backup";
  // 4294967297 is 2^32 + 1, which cut to 32 bits would read as 1, a valid version. The parser has
  // to refuse the number rather than wrap it. The 12 characters replaced are exactly the text
  // searched for, which includes the one space that the pretty writer puts after the colon.
  std::string overflow = sealed;
  overflow.replace(overflow.find("\"version\": 1"), 12, "\"version\": 4294967297");
  // The two values agree, so the refusal is for the repeated key itself and not for a conflict
  // between them.
  std::string duplicate = sealed;
  duplicate.replace(duplicate.find("\"version\": 1"), 12, "\"version\": 1, \"version\": 1");
  // Swaps one base64 letter for another, whichever stood there, so the text is sure to change and
  // still decodes. The fault then shows only when unsealing, where it cannot be told from a wrong
  // passphrase and gives the same text.
  auto flipped = [&](BackupFile& f) { f.ciphertext[3] = f.ciphertext[3] == 'A' ? 'B' : 'A'; };
  auto unpadded = [](BackupFile& f) {
    while (!f.ciphertext.empty() && f.ciphertext.back() == '=') f.ciphertext.pop_back();
  };
  // Each case spoils one thing, so that the check meant to catch it is the one that answers.
  // Memory of 15 with 2 lanes is just under the 8 per lane that Argon2 needs (16). For 65 lanes
  // memory is raised to 1024, above 8 * 65 = 520, so only the cap on lanes can refuse. The salt of
  // 4 bytes is sound hex, so it gets past the header and fails in the derivation, as Argon2 wants
  // at least 8.
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", not_backup},
      {"only white space", " \n\t", not_backup},
      {"trailing junk", sealed + "x", not_backup},
      {"overflowing number", overflow, not_backup},
      {"duplicate key", duplicate, not_backup},
      {"other format", changed([](BackupFile& f) { f.format = "quor-account-backupx"; }), not_backup},
      // The version is checked before the lock, so a newer file names itself.
      {"version 2", changed([](BackupFile& f) { f.version = 2, f.kdf.name = "scrypt"; }),
       "that backup was written by a newer version of Quor \u2014 update, then open it"},
      {"name in other case", changed([](BackupFile& f) { f.kdf.name = "Argon2ID"; }),
       "that backup was locked in a way this version does not know"},
      {"salt not hex", changed([](BackupFile& f) { f.kdf.salt = "0g"; }), header},
      {"tCost 0", changed([](BackupFile& f) { f.kdf.t_cost = 0; }), cost},
      {"pCost 0", changed([](BackupFile& f) { f.kdf.p_cost = 0; }), cost},
      {"pCost 16777216", changed([](BackupFile& f) { f.kdf.p_cost = 16'777'216; }), cost},
      {"mCost under 8 x pCost", changed([](BackupFile& f) { f.kdf.m_cost = 15, f.kdf.p_cost = 2; }), cost},
      {"mCost over the cap", changed([](BackupFile& f) { f.kdf.m_cost = 1'048'577; }), cost},
      {"tCost over the cap", changed([](BackupFile& f) { f.kdf.t_cost = 65; }), cost},
      {"pCost over the cap", changed([](BackupFile& f) { f.kdf.m_cost = 1024, f.kdf.p_cost = 65; }), cost},
      {"salt of 4 bytes", changed([](BackupFile& f) { f.kdf.salt = "00010203"; }),
       "could not work out the key for that passphrase"},
      {"nonce of 11 bytes", changed([](BackupFile& f) { f.nonce.resize(22); }), header},
      {"nonce of 13 bytes", changed([](BackupFile& f) { f.nonce += "00"; }), header},
      {"nonce not hex", changed([](BackupFile& f) { f.nonce[0] = 'x'; }), header},
      {"base64 with white space", changed([](BackupFile& f) { f.ciphertext.insert(4, "\n"); }),
       "that backup is damaged"},
      {"flipped ciphertext byte", changed(flipped), locked},
      {"other nonce", changed([](BackupFile& f) { f.nonce[0] = f.nonce[0] == '0' ? '1' : '0'; }), locked},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.text), c.error) << c.name;
  EXPECT_EQ(open_error(sealed, "passphrasf"), locked);

  // Base64 pads only some lengths: the name grows until the seal's is one.
  Vault vault = sample_vault();
  // Base64 has no padding when the length is a multiple of 3, and then stripping it changes
  // nothing and the loop goes round again. Each turn adds one byte to the name, so the second turn
  // at the latest gives a padded text. The result goes into the member sealed because changed
  // reads from there.
  do {
    vault.username += "n";
    sealed = sealed_text(vault, "passphrase");
  } while (changed(unpadded) == sealed);
  EXPECT_EQ(open_error(changed(unpadded)), "that backup is damaged");
  auto missing = open_file((dir / "none.quorbak").string(), "passphrase");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "finding the backup file");
}

// The limit is 33554432 bytes, 32 MiB, and is inclusive: a file of exactly that length opens, one
// space more is refused. The longer file would parse just as well, so its error text shows that
// the size decided.
TEST_F(BackupFileTest, SizeLimitIsCheckedBeforeReading) {
  // White space may follow the record, so a valid file can be made exactly as long as the limit.
  std::string padded = sealed;
  padded.resize(33'554'432, ' ');
  write_text(path, padded);
  EXPECT_TRUE(open_file(path.string(), "passphrase"));
  padded.push_back(' ');
  EXPECT_EQ(open_error(padded), "that file is far too big to be a Quor backup");
}

TEST_F(BackupFileTest, UpperCaseHexOpens) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  auto upper = [](std::string& s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  };
  // Opening works only if the key comes from the decoded salt bytes and not from the hex text,
  // which differs here in case.
  EXPECT_EQ(open_error(changed([&](BackupFile& f) { upper(f.kdf.salt), upper(f.nonce); })), "opened");
}

// A vault with only phrase, account and username must come back equal, with the optional parts
// still absent. One without its account is sealed correctly but is no vault, so it gets a text of
// its own, apart from a wrong passphrase or a damaged file.
TEST_F(BackupFileTest, VaultShapes) {
  const auto key = other_key();
  Vault bare;
  bare.phrase = key.phrase();
  bare.account = key.account_id();
  bare.username = "ann";
  write_text(path, sealed_text(bare, "passphrase"));
  auto opened = open_file(path.string(), "passphrase");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->vault, bare);

  // seal takes plain bytes and does not look at them, which makes it possible to seal a record
  // that lacks a required field.
  auto no_account = seal(as_bytes(std::string_view(R"({"phrase":"words","username":"ann"})")), "passphrase", kCheap);
  ASSERT_TRUE(no_account);
  EXPECT_EQ(open_error(formats::json::write_pretty(*no_account)), "that backup opened, but what is inside it is damaged");
}

// Debian's argon2 tool and python3-cryptography, sealing and opening on their own.
TEST_F(BackupFileTest, IndependentWriterAndOpenerAgree) {
  // The path is relative, so the tests have to be started from the folder that holds tests/.
  const std::string script = "tests/support/backup/independent_backup.py";
  const Vault vault = sample_vault();
  // Characters outside ASCII make sure that both sides derive the key from the same UTF-8 bytes.
  const std::string passphrase = "p\u00e4ssphrase \u2014 long";
  // Runs the script and returns its exit status as pclose gives it, 0 for success, or -1 if it
  // could not be started. The passphrase goes through a file on standard input, without a line
  // end, so the shell never has to quote it.
  auto run = [&](const std::string& args, std::string* out) {
    const fs::path pass = dir / "pass";
    write_text(pass, passphrase);
    std::FILE* pipe = ::popen((script + " " + args + " < " + pass.string()).c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    std::size_t n;
    // Reads to the end even when the output is not wanted: a script writing into a pipe closed
    // early could be killed by it, and its status would then look like a failure.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
      if (out) out->append(buf, n);
    return ::pclose(pipe);
  };
  const fs::path theirs = dir / "theirs.quorbak";
  // The vault is passed inside single quotes, so no field of the sample may contain an apostrophe.
  ASSERT_EQ(run("write " + theirs.string() + " '" + formats::json::write(vault) + "'", nullptr), 0);
  auto opened = open_file(theirs.string(), passphrase);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->vault, vault);
  EXPECT_EQ(opened->file.kdf.m_cost, 19456u);

  // The tool takes the salt as an argument, which cannot carry a NUL byte.
  auto salt_has_nul = [](const std::string& text) {
    const auto salt = core::hex_decode(formats::json::read<BackupFile>(text)->kdf.salt);
    return std::ranges::find(*salt, std::uint8_t{0}) != salt->end();
  };
  std::string ours;
  // Of 16 random bytes at least one is zero about once in 16 seals, so the loop rarely runs twice,
  // and the cheap costs make another turn quick.
  do {
    ours = sealed_text(vault, passphrase);
  } while (salt_has_nul(ours));
  write_text(path, ours);
  std::string plain;
  ASSERT_EQ(run("open " + path.string(), &plain), 0);
  // Compared as text, not as a parsed vault, so the sealed bytes must be exactly the JSON written
  // here.
  EXPECT_EQ(plain, formats::json::write(vault));
}

class BackupCommands : public commands::testing::NodeCommandTest {
 protected:
  // Both values go through the JSON writer, which adds the quotes and escapes what the path or
  // passphrase contains.
  static std::string args(const fs::path& file, std::string_view passphrase) {
    return R"({"filePath":)" + formats::json::write(file.string()) + R"(,"passphrase":)" +
           formats::json::write(std::string(passphrase)) + "}";
  }
  // Returns the new server's namespace id, or an empty string after a reported failure. The name
  // is pasted into the JSON as it is, so it must hold no quotes or backslashes.
  std::string create_server(const std::string& name) {
    auto view = formats::json::read<core::schema::dto::ServerView>(
        std::string_view(call("create_server", R"({"name":")" + name + "\"}")));
    EXPECT_TRUE(view);
    return view ? view->namespace_id : "";
  }
  void befriend(const std::string& account, const std::string& username) {
    ASSERT_TRUE(state->remember_friend(quor::testing::friend_record(account, username)));
  }
  // Counts the events of one name sent so far in this test, including those from earlier calls.
  std::size_t emitted(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [event, payload] : shell->emitted()) n += event == name;
    return n;
  }

  fs::path file = dir / "backup.quorbak";
};

TEST_F(BackupCommands, WrittenBackupPreviewsAndRestoresOntoTheSameAccount) {
  ASSERT_TRUE(state->set_profile_text("ann", "Ann Example"));
  const std::string picture = "picture bytes";
  // The bytes go into the blob store before the profile names their hash. A backup carries the
  // picture itself, so without the blob it would have nothing to put in.
  auto hash = rt.block_on(state->node().stores().second->async_add_bytes(Bytes(picture.begin(), picture.end())));
  ASSERT_TRUE(hash);
  ASSERT_TRUE(state->set_avatar(hash->to_hex(), "image/png"));
  const std::string server = create_server("Home");
  befriend("fred-account", "fred");
  // Eight characters of two bytes each.
  const std::string passphrase = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";

  EXPECT_EQ(call("write_account_backup", args(file, passphrase)),
            R"({"path":)" + formats::json::write(file.string()) + R"(,"servers":1,"friends":1})");
  // The file holds the account's phrase, though sealed, so only its owner may read or write it.
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The backup is written under this name and then renamed, so a finished write leaves no partial
  // behind.
  EXPECT_FALSE(fs::exists(file.string() + ".partial"));

  auto opened = open_file(file.string(), passphrase);
  ASSERT_TRUE(opened) << opened.error().display();
  // The costs the command uses are the ones pinned by the key test above. They are stored in the
  // file, so a later change of the defaults would not lock out older backups.
  EXPECT_EQ(opened->file.kdf.m_cost, 19456u);
  EXPECT_EQ(opened->file.kdf.t_cost, 3u);
  EXPECT_EQ(opened->file.kdf.p_cost, 1u);
  EXPECT_EQ(opened->vault.phrase, state->master_phrase());
  EXPECT_EQ(opened->vault.account, state->account_id());
  EXPECT_EQ(opened->vault.full_name, "Ann Example");
  ASSERT_TRUE(opened->vault.avatar);
  EXPECT_EQ(opened->vault.avatar->mime, "image/png");
  // The 13 bytes of "picture bytes" in base64: 20 characters, the last two of them padding.
  EXPECT_EQ(opened->vault.avatar->bytes, "cGljdHVyZSBieXRlcw==");
  ASSERT_EQ(opened->vault.servers.size(), 1u);
  EXPECT_EQ(opened->vault.servers[0].name, "Home");
  EXPECT_EQ(opened->vault.friends, *state->friends());

  EXPECT_EQ(call("read_account_backup", args(file, passphrase)),
            R"({"accountId":")" + state->account_id() + R"(","username":"ann","createdAt":)" +
                std::to_string(opened->file.created_at) + R"(,"servers":1,"friends":1,"isCurrentAccount":true})");
  const std::string account = state->account_id();
  // Everything in the backup is already here, so both counts are 0: they tell what was added, not
  // what the file holds. The event is still sent once, as the check below shows.
  EXPECT_EQ(call("restore_account_backup", args(file, passphrase)),
            R"({"accountId":")" + account + R"(","serversRestored":0,"friendsRestored":0})");
  EXPECT_EQ(state->account_id(), account);
  EXPECT_EQ(state->server_records()->size(), 1u);
  EXPECT_EQ(emitted("identity-changed"), 1u);
}

TEST_F(BackupCommands, PictureMissingHereIsLeftOut) {
  // The hash has the right form, but no blob with it was ever stored. A missing picture must not
  // stop the backup, as the account matters more.
  ASSERT_TRUE(state->set_avatar(std::string(64, 'a'), "image/png"));
  EXPECT_EQ(call("write_account_backup", args(file, "eight chars")),
            R"({"path":)" + formats::json::write(file.string()) + R"(,"servers":0,"friends":0})");
  auto opened = open_file(file.string(), "eight chars");
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->vault.avatar);
}

// Three ways to fail before the final file is touched. The short passphrase would pass a check
// that counted bytes, as its 14 are more than 8; the limit is on characters.
TEST_F(BackupCommands, RefusedOrFailedWritesKeepWhatWasThere) {
  // Seven characters, fourteen bytes.
  EXPECT_EQ(call("write_account_backup", args(file, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")),
            "rejected: that passphrase is too short \u2014 8 characters at the very least, and this file is worth "
            "more than that");
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(call("write_account_backup", args(dir / "missing" / "b.quorbak", "passphrase")),
            "rejected: writing the backup file");

  // A write stopped before its rename: the partial cannot be made, as a
  // folder stands in its place.
  write_text(file, "earlier");
  fs::create_directory(file.string() + ".partial");
  EXPECT_EQ(call("write_account_backup", args(file, "passphrase")), "rejected: writing the backup file");
  EXPECT_EQ(read_text(file), "earlier");
  // The folder in the way is also left as it was: the failed write put nothing in it.
  EXPECT_TRUE(fs::is_empty(file.string() + ".partial"));
}

TEST_F(BackupCommands, RestoreOfAnotherAccountSwitchesAndTakesUpWhatItCarries) {
  ASSERT_TRUE(state->set_avatar("old-picture", "image/png"));
  const std::string server = create_server("Home");
  auto ns = platform::docs::NamespaceId::parse(server);
  ASSERT_TRUE(ns);
  Vault vault = sample_vault();
  // The backup names the owner the document does: this account handed the
  // server to the backup's. This device's own metadata still names the
  // founding account, and once the device belongs to the backup's account
  // that entry would otherwise read as a hand-over back to the founder.
  ASSERT_TRUE(rt.block_on(commands::server::write_handover(*state, *ns, state->sign_handover(server, vault.account))));
  // The ticket is taken while the server is still known, and only then is the server forgotten.
  // The restore thus has a server to add; otherwise it would count as already present.
  auto ticket = p2p::invite::server_ticket(state->node(), *ns);
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(state->forget_server(server));

  vault.username = "bob";
  // A picture that does not decode is skipped without failing the restore, and the profile keeps
  // the "old-picture" set at the start.
  vault.avatar = formats::backup::Avatar{"image/png", "not base64!"};
  // Fred's card, as his device would share it.
  auto card = state->node().stores().first->create();
  ASSERT_TRUE(card);
  auto card_ticket = card->share(platform::docs::CapabilityKind::kRead, platform::docs::AddrInfoOptions::kId);
  ASSERT_TRUE(card_ticket);
  vault.friends[0].card_ticket = card_ticket->to_string();
  vault.friends[0].card_namespace = card->id().to_string();
  // The first server cannot be restored. The preview only counts entries and says 2, while the
  // restore goes on past the bad one and reports 1.
  vault.servers = {{"not a ticket", std::nullopt, std::nullopt, std::nullopt},
                   {*ticket, "Home", state->device_id(), vault.account}};
  write_text(file, sealed_text(vault, "passphrase"));

  EXPECT_EQ(call("read_account_backup", args(file, "passphrase")),
            R"({"accountId":")" + vault.account + R"(","username":"bob","createdAt":)" +
                std::to_string(formats::json::read<BackupFile>(read_text(file))->created_at) +
                R"(,"servers":2,"friends":1,"isCurrentAccount":false})");
  EXPECT_EQ(call("restore_account_backup", args(file, "passphrase")),
            R"({"accountId":")" + vault.account + R"(","serversRestored":1,"friendsRestored":1})");
  EXPECT_EQ(state->account_id(), vault.account);
  EXPECT_EQ(state->profile().username, "bob");
  EXPECT_EQ(state->profile().avatar_hash, "old-picture");
  EXPECT_EQ(state->friend_record("fred-account"), vault.friends[0]);
  // Fred's card is followed at once, not at the next start.
  EXPECT_TRUE(state->sync_task_claimed(vault.friends[0].card_namespace));
  EXPECT_EQ(state->server_name(server), "Home");
  // The server's sync resolves its metadata soon after the restore; doing it
  // here checks the pin after that resolution, not in the moment before it.
  ASSERT_TRUE(rt.block_on(commands::server::read_server_meta(*state, *ns)));
  EXPECT_EQ(state->pinned_owner_account(server), vault.account);

  // The second run finds the account, server and friend in place and adds nothing, so restoring
  // the same file again does no harm.
  EXPECT_EQ(call("restore_account_backup", args(file, "passphrase")),
            R"({"accountId":")" + vault.account + R"(","serversRestored":0,"friendsRestored":0})");
}

TEST_F(BackupCommands, WrongPassphraseOrTamperedAccountChangesNothing) {
  ASSERT_TRUE(state->set_profile_text("ann", std::nullopt));
  const std::string account = state->account_id();
  // The phrase belongs to the sample key and the account to this device. The seal itself is valid,
  // so only deriving the account from the phrase and comparing the two can show the mismatch.
  Vault tampered = sample_vault();
  tampered.account = account;
  write_text(file, sealed_text(tampered, "passphrase"));

  // Both commands must refuse a passphrase that is wrong in its last letter, so the preview gives
  // away nothing that the restore would not.
  for (const char* command : {"read_account_backup", "restore_account_backup"})
    EXPECT_EQ(call(command, args(file, "passphrasf")), "rejected: that passphrase does not open this backup");
  EXPECT_EQ(call("restore_account_backup", args(file, "passphrase")),
            "rejected: that backup names an account its own words do not open \u2014 it has been tampered with");
  // The comparison has to come before the first change: account, name and friends are as before,
  // and no event told the front end to reload.
  EXPECT_EQ(state->account_id(), account);
  EXPECT_EQ(state->profile().username, "ann");
  EXPECT_FALSE(state->friend_record("fred-account"));
  EXPECT_EQ(emitted("identity-changed"), 0u);
}

}  // namespace
}  // namespace quor::commands::backup
