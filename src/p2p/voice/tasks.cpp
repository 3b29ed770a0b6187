#include "src/p2p/voice/tasks.h"

#include <utility>
#include <vector>

#include "core/public_key.h"
#include "platform/runtime/spawn.h"
#include "src/logging.h"
#include "src/p2p/voice/control.h"

namespace quor::p2p::voice {
namespace {

using platform::net::Connection;
using platform::runtime::Receiver;

Task<void> control_writer(Connection connection, platform::net::SendStream send, Receiver<Control> queue) {
  for (;;) {
    auto frame = co_await queue.recv();
    // The queue closes when the peer's entry goes, replaced or removed.
    if (!frame) co_return;
    auto written = co_await write_control(send, *frame);
    if (!written) {
      logging::debug(kLogTarget, "voice control stream failed; closing the connection",
                     {{"err", written.error().chain()}});
      connection.close(0, "control stream failed");
      co_return;
    }
  }
}

// Frames of one peer are judged one at a time, in the order they were sent.
Task<void> control_reader(std::shared_ptr<Voice> voice, Connection connection, NodeId peer,
                          platform::net::RecvStream recv, std::optional<Control> first) {
  if (first) co_await voice->vet(peer, *std::move(first));
  const std::string peer_text = core::public_key_text(peer);
  for (;;) {
    auto frame = co_await read_control(recv, peer_text);
    if (!frame) {
      connection.close(0, "control stream ended");
      co_return;
    }
    // What a superseded connection still delivers is older than what its
    // successor says: it must not overwrite the peer's state.
    if (!voice->holds(peer, connection)) continue;
    Control next = *std::move(frame);
    co_await voice->vet(peer, std::move(next));
  }
}

Task<void> datagram_reader(std::shared_ptr<Voice> voice, Connection connection, NodeId peer) {
  for (;;) {
    auto datagram = co_await connection.read_datagram();
    if (!datagram) co_return;
    voice->receive_audio(peer, *datagram);
  }
}

Task<void> video_receiver(std::shared_ptr<Voice> voice, Connection connection, NodeId peer) {
  for (;;) {
    auto stream = co_await connection.accept_uni();
    if (!stream) co_return;
    auto chunk = co_await stream->read_to_end(kVideoLimit);
    if (!chunk) {
      logging::debug(kLogTarget, "a video frame did not arrive whole",
                     {{"peer_id", core::public_key_text(peer)}, {"err", chunk.error().chain()}});
      continue;
    }
    voice->receive_video(peer, *chunk);
  }
}

Task<void> close_watcher(std::shared_ptr<Voice> voice, Connection connection, NodeId peer,
                         std::vector<platform::runtime::AbortHandle> tasks) {
  (void)co_await connection.closed();
  for (const auto& task : tasks) task.abort();
  // A connection that was superseded finds its entry replaced: the peer
  // stays listed and keeps its playback.
  voice->forget_connection(peer, connection);
}

Task<void> write_chunk(platform::net::SendStream stream, Chunk chunk) {
  auto written = co_await stream.write_all(*chunk);
  if (written) (void)stream.finish();
}

}  // namespace

// Each chunk on a stream of its own, written by a task of its own: a slow
// or lost chunk does not hold back the next.
Task<void> send_video_streams(platform::runtime::Executor executor, Connection connection, Receiver<Chunk> queue) {
  for (;;) {
    auto chunk = co_await queue.recv();
    if (!chunk) co_return;
    auto stream = co_await connection.open_uni();
    // The queue closes with this task: no more video on this connection.
    if (!stream) co_return;
    platform::runtime::spawn(executor, write_chunk(*std::move(stream), *std::move(chunk)));
  }
}

void serve_connection(platform::runtime::Executor executor, std::shared_ptr<Voice> voice, Connection connection,
                      NodeId peer, platform::net::SendStream send, platform::net::RecvStream recv,
                      Receiver<Control> control, Receiver<Chunk> video, std::optional<Control> first) {
  using platform::runtime::spawn;
  std::vector<platform::runtime::AbortHandle> tasks;
  tasks.push_back(spawn(executor, control_writer(connection, std::move(send), std::move(control))).abort_handle());
  tasks.push_back(spawn(executor, control_reader(voice, connection, peer, std::move(recv), std::move(first))).abort_handle());
  tasks.push_back(spawn(executor, datagram_reader(voice, connection, peer)).abort_handle());
  tasks.push_back(spawn(executor, send_video_streams(executor, connection, std::move(video))).abort_handle());
  tasks.push_back(spawn(executor, video_receiver(voice, connection, peer)).abort_handle());
  spawn(executor, close_watcher(std::move(voice), connection, peer, std::move(tasks)));
}

}  // namespace quor::p2p::voice
