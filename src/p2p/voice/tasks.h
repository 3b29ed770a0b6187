// The six tasks that serve an adopted voice connection until it closes:
// control writer and reader, datagram reader, video sender and receiver,
// and the close watcher that stops the others and takes the peer out.
#pragma once

#include <memory>
#include <optional>

#include "platform/net/connection.h"
#include "platform/runtime/channel.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {

// Sends each queued chunk on a unidirectional stream of its own; ends when
// the queue closes or no stream can be opened.
Task<void> send_video_streams(platform::runtime::Executor executor, platform::net::Connection connection,
                              platform::runtime::Receiver<Chunk> queue);

// `first`: a frame already read from the control stream, judged before
// the rest.
void serve_connection(platform::runtime::Executor executor, std::shared_ptr<Voice> voice,
                      platform::net::Connection connection, NodeId peer, platform::net::SendStream send,
                      platform::net::RecvStream recv, platform::runtime::Receiver<Control> control,
                      platform::runtime::Receiver<Chunk> video, std::optional<Control> first = std::nullopt);

}  // namespace quor::p2p::voice
