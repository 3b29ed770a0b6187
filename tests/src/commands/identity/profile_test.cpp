// The profile commands on a real node: names trimmed and spread into the
// servers, pictures checked and stored, and avatars read back as data URLs.
#include "src/commands/identity/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_dto.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/node_call.h"

namespace quor::commands::identity {
namespace {

namespace schema = core::schema;
using formats::json::write;

// Fixture that builds pictures on disk, puts bytes straight into the blob store, and reads back
// what the commands wrote to the profile and to a server's document.
class ProfileCommands : public testing::NodeCommandTest {
 protected:
  std::filesystem::path picture(const std::string& name, std::string head, std::size_t size) {
    // Pads with zero bytes to the exact size, so a few leading bytes are enough to make a picture
    // of any length.
    head.resize(size, '\0');
    const auto path = dir.path() / name;
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(path, std::ios::binary) << head;
    return path;
  }
  std::string set_avatar(const std::filesystem::path& path) {
    return call("set_avatar", R"({"filePath":)" + write(path.string()) + "}");
  }
  // Stores the bytes without going through set_avatar, so they have no type recorded and are not
  // this user's avatar.
  std::string held(std::string_view bytes) {
    return (*node_.stores().second->add_bytes(as_bytes(bytes))).to_hex();
  }
  // The rest is raw JSON put after the hash, so it has to begin with a comma, as in
  // ,"mimeHint":"image/".
  std::string data_url(const std::string& hash, const std::string& rest = "") {
    return call("get_avatar_data_url", R"({"hash":)" + write(hash) + rest + "}");
  }
  std::size_t identity_events() const {
    std::size_t n = 0;
    for (const auto& [event, payload] : shell->emitted()) n += event == "identity-changed";
    return n;
  }
  // This device's member entry in the server, as written there.
  std::optional<schema::MemberEntry> member_entry(const std::string& ns) {
    auto doc = *node_.stores().first->open(*platform::docs::NamespaceId::parse(ns));
    // The key uses the account of the moment and the author of this device, so an entry written by
    // another device is not found.
    auto entry = doc->get_exact(node_.identity().author().id(), as_bytes(schema::member_key(state->account_id())), false);
    if (!entry || !*entry) return std::nullopt;
    // The document holds just the hash of the content; the entry itself is read from the blob
    // store.
    auto bytes = node_.stores().second->read((*entry)->entry.content_hash);
    if (!bytes) return std::nullopt;
    auto member = formats::json::read<schema::MemberEntry>(ByteView(*bytes));
    if (!member) return std::nullopt;
    return *member;
  }
};

// The eight-byte PNG signature; cutting it to seven, as one test does, must stop it from being
// recognised.
const std::string kPng = "\x89PNG\r\n\x1a\n";

TEST_F(ProfileCommands, NameIsTrimmedStoredAndSpreadIntoServers) {
  auto server = formats::json::read<schema::dto::ServerView>(std::string_view(call("create_server", R"({"name":"s"})")));
  ASSERT_TRUE(server);
  EXPECT_EQ(call("set_profile", R"({"username":"\u00a0 Ann \t","fullName":"  Ann Lee "})"), "null");
  EXPECT_EQ(state->profile().username, "Ann");
  EXPECT_EQ(state->profile().full_name, "Ann Lee");
  EXPECT_TRUE(state->username_chosen());
  EXPECT_EQ(identity_events(), 1u);
  // Read from the document after the command has answered, without waiting, so the spreading must
  // be finished by then.
  auto entry = member_entry(server->namespace_id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->username, "Ann");
  EXPECT_EQ(entry->full_name, "Ann Lee");
  EXPECT_EQ(entry->role, schema::MemberRole::owner) << "the role it had stays";

  // A full name of spaces is none.
  EXPECT_EQ(call("set_profile", R"({"username":"Ann","fullName":"   "})"), "null");
  EXPECT_EQ(state->profile().full_name, std::nullopt);
  // Clearing the full name has to reach the servers as well, or members would go on seeing "Ann
  // Lee".
  EXPECT_EQ(member_entry(server->namespace_id)->full_name, std::nullopt);
}

TEST_F(ProfileCommands, BlankNameIsRefusedAndNothingIsAnnounced) {
  const auto before = state->profile();
  for (const char* args : {R"({"username":""})", R"({"username":" \u2003\n"})"})
    EXPECT_EQ(call("set_profile", args), "rejected: username cannot be empty") << args;
  EXPECT_EQ(state->profile(), before);
  EXPECT_FALSE(state->username_chosen());
  EXPECT_EQ(identity_events(), 0u);
}

TEST_F(ProfileCommands, AvatarOverEightMebibytesIsRefusedAndExactlyEightIsTaken) {
  // 9'437'184 is 9 * 1024 * 1024, so the MB in the message counts 1024 * 1024 bytes.
  EXPECT_EQ(set_avatar(picture("big.png", kPng, 9'437'184)),
            "rejected: that picture is 9.0 MB, and the limit is 8 MB");
  EXPECT_EQ(set_avatar(picture("note.txt", "hello", 16)),
            "rejected: that is not a picture Quor can show — PNG, JPEG, GIF, WebP, BMP or AVIF");
  EXPECT_EQ(identity_events(), 0u);
  EXPECT_EQ(state->profile().avatar_hash, std::nullopt);

  // 8 * 1024 * 1024 = 8'388'608: the limit itself is still allowed.
  const std::string answer = set_avatar(picture("fits.png", kPng, 8'388'608));
  auto hash = formats::json::read<std::string>(std::string_view(answer));
  ASSERT_TRUE(hash) << answer;
  EXPECT_EQ(state->profile().avatar_hash, *hash);
  EXPECT_EQ(state->profile().avatar_mime, "image/png");
  // The whole file was stored, padding included, under the hash that the command answered.
  EXPECT_EQ(node_.stores().second->status(*core::blake3::Hash::parse(*hash)).size, 8'388'608u);
  // The two refusals sent nothing, so this one event belongs to the picture that was taken.
  EXPECT_EQ(identity_events(), 1u);
}

TEST_F(ProfileCommands, DataUrlTypeComesFromHintBytesThenOwnAvatar) {
  const std::string two = held("ab");
  // No hint, no known leading bytes and not the own avatar, so the general type is used. "ab" is
  // YWI= in Base64.
  EXPECT_EQ(data_url(two), write(std::string("data:application/octet-stream;base64,YWI=")));
  EXPECT_EQ(data_url(held("")), write(std::string("data:application/octet-stream;base64,")));
  // A hint is taken as it stands if it begins with image/, even with nothing after it; text/plain
  // does not and is passed over.
  EXPECT_EQ(data_url(two, R"(,"mimeHint":"image/")"), write(std::string("data:image/;base64,YWI=")));
  EXPECT_EQ(data_url(two, R"(,"mimeHint":"text/plain")"), write(std::string("data:application/octet-stream;base64,YWI=")));

  struct Case {
    std::string bytes;
    std::string mime;
  };
  // No hint is given here, so the type has to come from the leading bytes. For WebP the four bytes
  // between RIFF and WEBP are a length and may hold anything.
  const Case cases[] = {
      {"GIF8", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {kPng, "image/png"},
      {kPng.substr(0, 7), "application/octet-stream"},
      {"RIFF\x01\x02\x03\x04WEBP", "image/webp"},
      {"BMxx", "application/octet-stream"},  // not this user's avatar
  };
  for (const Case& c : cases) {
    const std::string url = data_url(held(c.bytes));
    // The answer is a JSON string, hence the quote before data:, and the Base64 part is left
    // unchecked.
    EXPECT_TRUE(url.starts_with("\"data:" + c.mime + ";base64,")) << c.mime << " " << url;
  }

  // This user's own BMP avatar takes the type stored with it.
  const std::string bmp = set_avatar(picture("me.bmp", "BM", 64));
  auto hash = formats::json::read<std::string>(std::string_view(bmp));
  ASSERT_TRUE(hash) << bmp;
  // The type is not read from the bytes, as BMxx above shows, but from the profile. The file
  // starts with B, M and a zero byte, which is Qk0A in Base64.
  EXPECT_TRUE(data_url(*hash).starts_with("\"data:image/bmp;base64,Qk0A")) << data_url(*hash);
}

TEST_F(ProfileCommands, DataUrlIsNullWhenThePictureCannotBeHad) {
  // 64 hex digits are a well-formed hash, so the command gets past the parsing and finds that the
  // store does not hold it.
  const std::string absent(64, 'a');
  EXPECT_EQ(data_url("not a hash"), "rejected: invalid content hash");
  EXPECT_EQ(data_url(absent), "null");
  EXPECT_EQ(data_url(absent, R"(,"fromNodeId":null)"), "null");
  // A bad hash is refused, but a node id that cannot be read merely means that there is nobody to
  // ask.
  EXPECT_EQ(data_url(absent, R"(,"fromNodeId":"somebody")"), "null");
  // Held here, yet larger than any picture may be.
  EXPECT_EQ(data_url(held(std::string(8'388'609, 'x'))), "null");

  // A device that never answers: the wait ends and there is no picture.
  const std::string silent = platform::docs::NamespaceSecret::generate().id().to_string();
  // The function is called directly because it takes the wait as an argument; 1 ms keeps the test
  // short. The id comes from a new key, so no device answers to it.
  auto url = rt.block_on(avatar_data_url(*state, absent, silent, std::nullopt, std::chrono::milliseconds(1)));
  // Running out of time is a successful answer with no picture in it, not an error.
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, std::nullopt);
}

}  // namespace
}  // namespace quor::commands::identity
