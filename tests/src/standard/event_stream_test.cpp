// The instance's event stream read through the websocket client with a
// session of this account: frames after "?since=", then new ones as they
// come, and the ways a stream goes wrong.
#include <gtest/gtest.h>

#include "formats/standard_event.h"
#include "platform/http/client.h"
#include "platform/http/websocket.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard {
namespace {

namespace cs = core::standard;
using platform::http::Frame;
using platform::http::WebSocket;
using quor::testing::standard::FakeInstance;
using quor::testing::standard::StreamFault;

class StandardEventStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    // Signs in once for the whole test. The token is what open() presents, so the tests begin with
    // a session the instance has issued.
    auto signed_in = runtime.block_on(client::sign_in(*state, fake->url(), std::nullopt));
    ASSERT_TRUE(signed_in);
    token = *signed_in;
  }
  // The session is a parameter, so a test can also present one the instance never issued. A
  // refusal comes back as the answer's error, not as an open socket.
  platform::http::Answer<std::unique_ptr<WebSocket>> open(const std::string& query, std::string bearer) {
    std::string url = fake->url();
    url.replace(0, 4, "ws");
    return runtime.block_on(WebSocket::connect(
        state->standard().http(), {.url = url + "/v1/stream" + query, .headers = {{"Authorization", "Bearer " + bearer}}}));
  }
  // Blocks until something arrives. A broken connection and data that does not parse as a frame
  // both come out as a failure, so a test that must tell them apart reads the socket itself.
  Result<cs::Frame> next_frame(WebSocket& ws) {
    auto got = runtime.block_on(ws.next());
    if (!got) return fail(got.error().message());
    return formats::read_standard_frame(got->data);
  }
  // Leaves the sequence number unset, since the instance assigns it on publishing.
  static cs::Frame presence(std::string account, bool online) {
    return {.event = cs::event::Presence{std::move(account), online}};
  }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  std::string token;
};

TEST_F(StandardEventStreamTest, FramesAfterSinceThenEachNewOneInOrder) {
  const std::string me = state->account_id();
  // These three get the numbers 1 to 3. Opening with since=1 therefore skips the first and
  // delivers 2 and 3, although all were published before the stream was opened.
  for (int i = 0; i < 3; ++i) fake->publish(me, presence("friend-" + std::to_string(i), true));
  fake->publish("someone-else", presence("x", true));
  auto ws = open("?since=1", token);
  ASSERT_TRUE(ws) << ws.error().message();
  for (std::uint64_t seq : {2, 3}) {
    auto frame = next_frame(**ws);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->seq, seq);
  }
  // Numbers are counted for each account separately: the frame published to "someone-else" has not
  // used up a 4.
  EXPECT_EQ(fake->publish(me, presence("friend-9", false)), 4u);
  auto later = next_frame(**ws);
  ASSERT_TRUE(later);
  // Compares the whole frame, so the number given on publishing is also the one that arrives.
  EXPECT_EQ(*later, (cs::Frame{.seq = 4, .event = cs::event::Presence{"friend-9", false}}));
}

TEST_F(StandardEventStreamTest, AStreamThatIsRefusedClosedOrGarbledSaysSo) {
  auto refused = open("", "not-a-session");
  ASSERT_FALSE(refused);
  // The refusal happens while connecting, so the HTTP status is available and there is no socket
  // to read.
  EXPECT_EQ(refused.error().status, 401u);

  fake->set_stream_fault(StreamFault::kClosed);
  auto closed = open("", token);
  ASSERT_TRUE(closed);
  // Here the connection opens normally and the end arrives as a frame of its own kind, not as an
  // error from next(). Readers must check the kind. 1011 is the WebSocket code for an internal
  // server error.
  auto ended = runtime.block_on((*closed)->next());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, Frame::Kind::kClose);
  EXPECT_EQ(ended->close_code, 1011);

  fake->set_stream_fault(StreamFault::kGarbled);
  auto garbled = open("", token);
  ASSERT_TRUE(garbled);
  // The stream opens without complaint, and the fault shows only when a frame is read and parsed.
  EXPECT_FALSE(next_frame(**garbled));
}

}  // namespace
}  // namespace quor::standard
