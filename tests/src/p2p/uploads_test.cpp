// Uploads in progress and their scratch files.
#include <thread>

#include <gtest/gtest.h>

#include "src/p2p/state/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

namespace fs = std::filesystem;
using quor::testing::make_state;
using quor::testing::read_text;
using quor::testing::TempDir;

// These tests drive an upload from begin to end through the application state, with a fresh
// temporary directory and state for each. A begun upload is known by its id and has an empty file
// under "uploads", and received counts its bytes. Appending must name the current count as its
// offset, which keeps one file whole when several threads write to it. Failures come back as
// values carrying a message.
TEST(UploadsTest, Lifecycle) {
  TempDir dir;
  auto state = make_state(dir.path());
  auto a = state->begin_upload("photo.png", "image/png").value();
  auto b = state->begin_upload("notes.txt", "text/plain").value();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  auto up = state->upload(a).value();
  EXPECT_EQ(up.path, dir / "uploads" / a);
  EXPECT_EQ(up.filename, "photo.png");
  EXPECT_EQ(fs::file_size(up.path), 0u);
  EXPECT_TRUE(fs::exists(dir / "uploads" / b));

  EXPECT_EQ(state->advance_upload(a, 10).value().received, 10u);
  auto ended = state->end_upload(a);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->received, 10u);
  // The path was copied out earlier, because the ended id no longer leads to it.
  EXPECT_FALSE(fs::exists(up.path));
  auto late = state->advance_upload(a, 1);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "that upload is not in progress any more");
  EXPECT_FALSE(state->upload(a));
  EXPECT_FALSE(state->end_upload(a));

  // The second upload is still in progress here, so clearing has to remove its file along with the
  // directory.
  state->clear_uploads();
  EXPECT_FALSE(fs::exists(dir / "uploads"));
  state->clear_uploads();  // nothing there: no error
}

TEST(UploadsTest, ChunksAppendInOrderOnly) {
  TempDir dir;
  auto state = make_state(dir.path());
  auto id = state->begin_upload("f", "application/octet-stream").value();
  auto chunk = [](std::string_view s) { return as_bytes(s); };
  ASSERT_TRUE(state->append_upload(id, 0, chunk("hello ")));
  // Six bytes are in, so offset 0 is stale. The append at 6 below succeeds and reaches 6 + 5 = 11,
  // which shows the refused piece moved nothing.
  auto wrong = state->append_upload(id, 0, chunk("again"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "that piece of the upload came out of order");
  EXPECT_EQ(state->append_upload(id, 6, chunk("world")).value().received, 11u);
  EXPECT_EQ(read_text(state->upload(id)->path), "hello world");

  // Many writers racing for the next offset: each byte lands once, in order.
  std::vector<std::thread> threads;
  std::atomic<int> accepted = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Another thread may append between this read and the call below. The offset is then
        // stale, the append is refused and the byte is not counted, so accepted may end below 8 *
        // 200 = 1600.
        auto at = state->upload(id)->received;
        if (state->append_upload(id, at, chunk("x"))) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto final = state->upload(id).value();
  EXPECT_EQ(final.received, 11u + accepted.load());
  EXPECT_EQ(fs::file_size(final.path), final.received);
}

TEST(UploadsTest, UploadsDirectoryThatCannotBeMade) {
  TempDir dir;
  auto state = make_state(dir.path());
  // A plain file takes the name the directory needs.
  quor::testing::write_text(dir / "uploads", "in the way");
  auto id = state->begin_upload("f", "m");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "creating the uploads directory");
}

}  // namespace
}  // namespace quor::p2p::state
