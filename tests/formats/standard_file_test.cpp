/*
 * Checks how a Book of servers, friends and sessions is written as indented JSON and read back.
 * Expected texts and books are built from one fixed server id and a small helper, so the cases
 * differ just in the part under test. The last test feeds malformed text and compares the start of
 * the error message.
 */
#include "formats/standard_file.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::standard {
namespace {

namespace json = formats::json;

// Must stay std- followed by 32 lowercase hex digits, because server() relies on it being a valid
// id.
const char kId[] = "std-0123456789abcdef0123456789abcdef";

// Dereferences the parsed id without a check, which holds as long as kId is well formed.
ServerRecord server(bool removed) {
  return {*core::standard::ServerId::from_str(kId), "https://std.example", removed};
}

TEST(StandardFileJson, PrettyLayoutOfOneRemovedServer) {
  Book book{{server(true)}, {}, {}};
  // Nesting is indented by two spaces, an empty list stays on its line as [], and no newline
  // follows the last brace.
  EXPECT_EQ(json::write_pretty(book), std::string("{\n") +
                                          "  \"servers\": [\n"
                                          "    {\n"
                                          "      \"id\": \"" + kId + "\",\n"
                                          "      \"instance\": \"https://std.example\",\n"
                                          "      \"removed\": true\n"
                                          "    }\n"
                                          "  ],\n"
                                          "  \"friends\": [],\n"
                                          "  \"sessions\": []\n"
                                          "}");
  // With the flag false, the removed key is left out altogether, along with the comma before it.
  book.servers[0].removed = false;
  EXPECT_EQ(json::write_pretty(book), std::string("{\n") +
                                          "  \"servers\": [\n"
                                          "    {\n"
                                          "      \"id\": \"" + kId + "\",\n"
                                          "      \"instance\": \"https://std.example\"\n"
                                          "    }\n"
                                          "  ],\n"
                                          "  \"friends\": [],\n"
                                          "  \"sessions\": []\n"
                                          "}");
}

TEST(StandardFileJson, ReadsWhatItWritesAndIgnoresExtras) {
  // The two servers share an id and differ in the removed flag, so this also shows that reading
  // does not merge entries by id.
  const Book book{{server(false), server(true)},
                  {{"acc1", "https://a"}},
                  {{"https://a", "acc1", "tok"}, {"https://b", "acc1", "tok2"}}};
  EXPECT_EQ(json::read<Book>(json::write_pretty(book)), book);
  EXPECT_EQ(json::read<Book>("{}"), Book{});
  // Unknown keys are skipped at the top level and inside a server, the absent friends list reads
  // as empty, and a session may be an array of its fields in order.
  const auto extra = json::read<Book>(std::string(R"({"v":2,"servers":[{"removed":false,"id":")") + kId +
                                      R"(","instance":"https://std.example","x":[1,{}]}],"sessions":[["https://a","acc1","tok"]]})");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(*extra, (Book{{server(false)}, {}, {{"https://a", "acc1", "tok"}}}));
  // Skipped keys are not kept, so reading a file and writing it again drops them.
  EXPECT_EQ(json::write(*extra).find("\"x\""), std::string::npos);
}

// The second id has 31 digits, one too few. A missing field is placed at the closing brace of the
// inner object, so the absent token is reported at column 43, not at the end of the text.
TEST(StandardFileJson, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"servers":[{"id":"std-0123456789ABCDEF0123456789ABCDEF","instance":"i"}]})",
       "not a Standard server id: expected std- and 32 lowercase hex"},
      {R"({"servers":[{"id":"std-0123456789abcdef0123456789abcde","instance":"i"}]})",
       "not a Standard server id: expected std- and 32 lowercase hex"},
      {R"({"sessions":[{"instance":"i","account":"a"}]})", "missing field `token` at line 1 column 43"},
      {R"({"friends":[{"account":"a"}]})", "missing field `instance` at line 1 column 27"},
      {R"({"servers":[],"servers":[]})", "duplicate field `servers` at line 1 column 23"},
      {R"({} {})", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto got = json::read<Book>(c.text);
    // Stops the test if a bad text is accepted, because error() is meaningful just for a failed
    // read.
    ASSERT_FALSE(got) << c.text;
    EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.text << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace quor::standard
