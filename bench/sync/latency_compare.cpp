// How long a channel message takes from its write on one node to the
// "message-received" event on another, in a server of 50 members, and a
// direct message from its write on B to "direct-message" on A (with the
// write's own share), next to a raw QUIC round trip (300 bytes out and back on a fresh stream) between two
// endpoints on the same loopback, in one run. The page's own road follows:
// send_message through the dispatcher on A to "message-received" on B, with
// when A's store and B's told of its entry, against a raw broadcast of a
// message of the same size from A's broadcast engine to B's, and that plus
// the raw round trip: the floor of a message that goes as an entry and then
// its body. Messages go one at a time, as a conversation does. Then a
// catch-up: a member away while the messages were written, from its start
// until its page has heard of all of them (with when its conversation
// stored the first and the last of them and its page heard the first),
// beside the raw transfer of the same entries and bodies over one stream. The load average shows how busy
// the machine was.
// The page's road runs the way users' devices do, each its own process: A's
// node on the run time that carries A's commands, B's on one of its own, and
// the raw round trip between endpoints on those two; --one-runtime puts both
// nodes and both endpoints on one shared pool of 4 threads instead.
// Usage: sync_latency_compare [messages, default 1000] [--one-runtime]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "bench/compare.h"
#include "core/master.h"
#include "core/schema.h"
#include "core/schema_channel.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "platform/docs/docs.h"
#include "platform/gossip/gossip.h"
#include "platform/gossip/wire.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "platform/shell/recording.h"
#include "src/lib.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/dm/sync.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/task.h"
#include "tests/support/commands/answer.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;
namespace net = quor::platform::net;
namespace runtime = quor::platform::runtime;
namespace schema = quor::core::schema;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMembers = 50;
constexpr std::size_t kBody = 300;
constexpr char kEchoAlpn[] = "quor/bench-echo/0";

struct Percentiles {
  double p50_ms = 0;
  double p99_ms = 0;
};

Percentiles percentiles(const std::vector<double>& samples) {
  return {bench::percentile(samples, 0.50), bench::percentile(samples, 0.99)};
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Two bare endpoints on loopback with a connection between them: what the
// references measure on. Each runs on the run time given for it, as the
// nodes they stand beside do.
struct EndpointPair {
  EndpointPair(runtime::Runtime& server_rt, runtime::Runtime& client_rt) : server_rt(server_rt), client_rt(client_rt) {
    auto bind = [&](runtime::Runtime& rt) {
      net::EndpointOptions o;
      o.bind_addr = "127.0.0.1:0";
      return rt.block_on(net::Endpoint::bind(rt.executor(), std::move(o))).value();
    };
    server = bind(server_rt);
    client = bind(client_rt);
    server.set_alpns({kEchoAlpn});
    auto accepted = server_rt.spawn(server.accept());
    conn = client_rt
               .block_on(client.connect(net::NodeAddr{server.node_id(), std::nullopt, server.bound_sockets()}, kEchoAlpn))
               .value();
    far = server_rt.block_on(accepted.join()).value()->connection;
  }
  explicit EndpointPair(runtime::Runtime& rt) : EndpointPair(rt, rt) {}
  ~EndpointPair() {
    client_rt.block_on(client.close());
    server_rt.block_on(server.close());
  }
  runtime::Runtime& server_rt;
  runtime::Runtime& client_rt;
  net::Endpoint server, client;
  net::Connection conn, far;  // the client's end, the server's end
};

// The reference: one stream per round trip, 300 bytes each way.
Percentiles quic_round_trips(runtime::Runtime& server_rt, runtime::Runtime& rt, int rounds) {
  EndpointPair pair(server_rt, rt);
  net::Connection conn = pair.conn;
  net::Connection far = pair.far;
  auto echo = [](net::Connection c) -> runtime::Task<void> {
    for (;;) {
      auto streams = co_await c.accept_bi();
      if (!streams) co_return;
      auto& [send, recv] = *streams;
      auto bytes = co_await recv.read_to_end(1 << 16);
      if (!bytes) co_return;
      (void)co_await send.write_all(*bytes);
      (void)send.finish();
    }
  };
  auto echoing = server_rt.spawn(echo(far));
  const Bytes body(kBody, 0x5a);
  auto once = [&](net::Connection c) -> runtime::Task<bool> {
    auto streams = co_await c.open_bi();
    if (!streams) co_return false;
    auto& [send, recv] = *streams;
    if (!co_await send.write_all(body)) co_return false;
    if (!send.finish()) co_return false;
    auto back = co_await recv.read_to_end(1 << 16);
    co_return back && back->size() == kBody;
  };
  std::vector<double> samples;
  for (int i = 0; i < rounds + 20; ++i) {
    const auto start = Clock::now();
    if (!rt.block_on(once(conn))) std::abort();
    if (i >= 20) samples.push_back(ms_since(start));  // the first ones warm up
  }
  echoing.abort();
  return percentiles(std::move(samples));
}

struct Installation {
  fs::path dir;
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();

  net::NodeAddr addr() const {
    net::NodeAddr a{node.node_id(), std::nullopt, {}};
    for (const auto& s : node.endpoint().bound_sockets())
      if (s.address().is_v4())
        a.direct_addresses.push_back(net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), s.port()));
    return a;
  }
  p2p::sync::Context context(runtime::Runtime& rt) const { return {shell, state, rt.executor(), {}}; }
  void write(const docs::Doc& doc, const docs::AuthorId& author, std::string_view key, std::string bytes) const {
    if (!doc.set_bytes(author, as_bytes(key), as_bytes(bytes))) std::abort();
  }
};

Installation start(runtime::Runtime& rt, fs::path dir) {
  Installation i;
  i.dir = std::move(dir);
  fs::create_directories(i.dir);
  i.node = rt.block_on(p2p::P2pNode::start(rt.executor(), i.dir, std::nullopt, std::nullopt)).value();
  i.state = p2p::state::AppState::create(i.node, i.dir, {}).value();
  i.shell->state().manage(i.state);
  return i;
}

schema::MemberEntry member(const core::master::MasterKey& account, const std::string& device) {
  schema::MemberEntry e;
  e.username = "member";
  e.joined_at = 1;
  e.device_cert = account.certify(device, "desk", 1);
  return e;
}

// A's server with its metadata, A's member entry and an open channel
// "general", recorded as A's.
docs::Doc found(runtime::Runtime& rt, const Installation& a) {
  docs::Doc server = a.node.stores().first->create().value();
  const std::string ns_text = server.id().to_string();
  const docs::AuthorId author_a = a.node.identity().author().id();
  if (!a.state->remember_server(ns_text, a.state->device_id())) std::abort();
  schema::ServerMeta meta;
  meta.name = "bench";
  meta.owner_node_id = a.state->device_id();
  meta.owner_account = a.state->account_id();
  meta.created_at = schema::now_millis();
  if (!rt.block_on(p2p::authority::write_server_meta(*a.state, server.id(), meta, a.state->account_id())))
    std::abort();
  schema::MemberEntry own;
  own.username = "a";
  own.joined_at = 1;
  own.device_cert = a.state->device_cert();
  a.write(server, author_a, schema::member_key(a.state->account_id()), formats::json::write(own));
  schema::ChannelMeta general;
  general.name = "general";
  general.created_at = 1;
  general.created_by = a.state->device_id();
  a.write(server, author_a, schema::channel_meta_key("general"), formats::json::write(general));
  return server;
}

// B takes A's server up by a ticket of A's and writes its member entry.
void take_up(const docs::Doc& server, const Installation& a, const Installation& b) {
  auto ticket = server.share(docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kId).value();
  docs::Doc taken = b.node.stores().first->import_capability(ticket.capability).value();
  if (!b.state->remember_server(server.id().to_string(), a.state->device_id())) std::abort();
  schema::MemberEntry theirs;
  theirs.username = "b";
  theirs.joined_at = 1;
  theirs.device_cert = b.state->device_cert();
  b.write(taken, b.node.identity().author().id(), schema::member_key(b.state->account_id()),
          formats::json::write(theirs));
}

struct ServerLatencies {
  Percentiles write;      // a raw write into the conversation
  Percentiles send;       // send_message through the dispatcher
  Percentiles stored_a;   // of which to A's store holding the entry
  Percentiles stored_b;   // and to B's
  Percentiles broadcast;  // the reference: a raw broadcast of the same size
  std::size_t message_bytes = 0;
};

// When each side's conversation last told of a message's entry: A's store
// took A's write, B's took it from the broadcast. Told through each one's
// events, which reach a subscriber a task hop later than the store.
class EntryStamps {
 public:
  EntryStamps(runtime::Runtime& rt, const docs::Doc& at_a, const docs::Doc& at_b)
      : a_(rt.spawn(watch(at_a.subscribe().value(), docs::LiveEvent::Kind::kInsertLocal, local_))),
        b_(rt.spawn(watch(at_b.subscribe().value(), docs::LiveEvent::Kind::kInsertRemote, remote_))) {}
  ~EntryStamps() {
    a_.abort();
    b_.abort();
  }
  // Milliseconds from `start` to A's store and to B's; negative when not told.
  std::pair<double, double> since(Clock::time_point start) const {
    auto at = [&](const std::atomic<Clock::rep>& t) {
      return std::chrono::duration<double, std::milli>(Clock::duration(t.load()) - start.time_since_epoch()).count();
    };
    return {at(local_), at(remote_)};
  }

 private:
  runtime::Task<void> watch(runtime::Receiver<docs::LiveEvent> events, docs::LiveEvent::Kind kind,
                            std::atomic<Clock::rep>& at) {
    while (auto e = co_await events.recv()) {
      if (e->kind == kind && schema::parse_message_key(e->entry.entry.key))
        at.store(Clock::now().time_since_epoch().count());
    }
  }
  std::atomic<Clock::rep> local_{0}, remote_{0};
  runtime::JoinHandle<void> a_, b_;
};

struct SendLatencies {
  std::vector<double> received;  // send_message to "message-received" on B
  std::vector<double> stored_a;  // to A's store holding the entry
  std::vector<double> stored_b;  // to B's store holding it
};

// A's page sends each message as the composer does and waits for B's page
// to hear of it; the answer is checked after B has it.
SendLatencies send_samples(const Installation& a, const Installation& b, const EntryStamps& stamps,
                           const std::string& ns_text, int messages, int warm_up) {
  std::size_t received = 0;
  for (const auto& [event, payload] : b.shell->emitted()) received += event == "message-received";
  SendLatencies out;
  for (int i = 0; i < messages + warm_up; ++i) {
    const std::string args = R"({"namespaceId":")" + ns_text + R"(","channelId":"general","text":")" +
                             std::string(kBody - 40, 'y') + std::to_string(i) + R"(","replyTo":null,"clientId":null})";
    commands::testing::PendingAnswer pending;
    const auto start = Clock::now();
    run::invoke_handler(*a.shell, {.command = "send_message", .args_json = args, .window = "main"},
                        pending.resolver());
    if (!b.shell->wait_emitted("message-received", received + static_cast<std::size_t>(i) + 1, 60s)) {
      std::fprintf(stderr, "sent message %d did not arrive\n", i);
      std::abort();
    }
    if (i >= warm_up) {
      out.received.push_back(ms_since(start));
      const auto [at_a, at_b] = stamps.since(start);
      out.stored_a.push_back(at_a);
      out.stored_b.push_back(at_b);
    }
    auto answer = pending.wait(*a.shell);
    if (!answer || !*answer) {
      std::fprintf(stderr, "send_message %d: %s\n", i, answer ? answer->error().message().c_str() : "no answer");
      std::abort();
    }
  }
  return out;
}

// The reference: A's broadcast engine sends `size` bytes on a topic of its
// own that B joined; timed until B's subscription yields them.
std::vector<double> broadcast_samples(runtime::Runtime& rt, const Installation& a, const Installation& b,
                                      std::size_t size, int messages, int warm_up) {
  platform::gossip::TopicId topic{};
  topic.fill(0x5b);
  auto theirs = b.node.gossip()->subscribe(topic, {}).value();
  auto ours = a.node.gossip()->subscribe(topic, {b.node.node_id()}).value();
  // Both ends must count the other as a neighbour: B may see A join before
  // A has B, and a broadcast sent then reaches nobody.
  for (auto* events : {&theirs.events, &ours.events}) {
    for (;;) {
      auto e = rt.block_on(events->recv());
      if (!e) std::abort();
      if (e->kind == platform::gossip::Event::Kind::kNeighborUp) break;
    }
  }
  std::vector<double> samples;
  for (int i = 0; i < messages + warm_up; ++i) {
    // Each differs: the engine drops what it has seen.
    Bytes body(size, 0x78);
    const std::string n = std::to_string(i);
    std::copy(n.begin(), n.end(), body.begin());
    const auto start = Clock::now();
    if (!rt.block_on(ours.sender.broadcast(std::move(body)))) std::abort();
    for (;;) {
      auto e = rt.block_on(theirs.events.recv());
      if (!e) std::abort();
      if (e->kind == platform::gossip::Event::Kind::kReceived) break;
    }
    if (i >= warm_up) samples.push_back(ms_since(start));
  }
  ours.sender.leave();
  theirs.sender.leave();
  return samples;
}

// A founds a server of 50 members (A, B and 48 others) with an open channel
// "general", B takes it up by ticket; both run the server's sync. Then A
// writes messages one at a time into the conversation, each timed until B's
// page hears of it; then sends them as the page does; then broadcasts. A
// runs on `rt`, B on `rt_b`.
ServerLatencies server_latency(runtime::Runtime& rt, runtime::Runtime& rt_b, const fs::path& root, int messages) {
  Installation a = start(rt, root / "a");
  Installation b = start(rt_b, root / "b");
  const auto docs_a = a.node.stores().first;
  docs::Doc server = found(rt, a);
  const docs::NamespaceId ns = server.id();
  const std::string ns_text = ns.to_string();
  const docs::AuthorId author_a = a.node.identity().author().id();
  for (int i = 0; i < kMembers - 2; ++i) {
    const auto account = core::master::MasterKey::generate();
    const docs::Author device = docs::Author::generate();
    if (!docs_a->import_author(device)) std::abort();
    a.write(server, device.id(), schema::member_key(account.account_id()),
            formats::json::write(member(account, device.id().to_string())));
  }

  take_up(server, a, b);

  p2p::sync::spawn_message_sync_task(a.context(rt), ns, {});
  p2p::sync::spawn_message_sync_task(b.context(rt_b), ns, {a.addr()});
  if (!b.shell->wait_emitted("server-updated", 1, 60s)) std::abort();
  // A writes where a sent message goes: the server's conversation.
  docs::Doc conversation = p2p::content::writing_doc(*a.state, ns).value();

  std::vector<double> samples;
  const int warm_up = 20;
  for (int i = 0; i < messages + warm_up; ++i) {
    // Each body differs, as people's messages do: one the receiver holds
    // already would skip its fetch.
    schema::MessageEnvelope envelope;
    envelope.text = std::string(kBody - 40, 'x') + std::to_string(i);
    const std::string body = formats::json::write(envelope);
    const std::string key = schema::message_key("general", schema::now_millis(), a.state->device_id(),
                                                "m" + std::to_string(i));
    const auto start = Clock::now();
    a.write(conversation, author_a, key, body);
    if (!b.shell->wait_emitted("message-received", static_cast<std::size_t>(i) + 1, 60s)) {
      auto content_ns = b.state->content_namespace(ns_text);
      bool held = false, body_here = false;
      if (content_ns) {
        auto d = b.node.stores().first->open(*content_ns).value();
        auto e = d ? d->get_exact(author_a, as_bytes(key), false) : Result<std::optional<docs::SignedEntry>>();
        held = e && *e;
        body_here = b.node.stores().second->read(core::blake3::hash(as_bytes(body))).has_value();
      }
      // Whether the server's broadcast ever met: rounds on each tick go only
      // to the peers it reported.
      std::fprintf(stderr,
                   "message %d did not arrive: conversation %s, entry %s, body %s; server peers on A %zu, on B %zu\n", i,
                   content_ns ? "recorded" : "unrecorded", held ? "held" : "missing", body_here ? "here" : "missing",
                   a.state->namespace_peer_ids(ns_text).size(), b.state->namespace_peer_ids(ns_text).size());
      std::abort();
    }
    if (i >= warm_up) samples.push_back(ms_since(start));
  }
  ServerLatencies out;
  out.write = percentiles(std::move(samples));
  {
    const EntryStamps stamps(rt, conversation, p2p::content::writing_doc(*b.state, ns).value());
    SendLatencies sent = send_samples(a, b, stamps, ns_text, messages, warm_up);
    out.send = percentiles(std::move(sent.received));
    out.stored_a = percentiles(std::move(sent.stored_a));
    out.stored_b = percentiles(std::move(sent.stored_b));
  }
  schema::MessageEnvelope sent;
  sent.text = std::string(kBody - 40, 'y') + std::to_string(messages);
  sent.attachments.emplace();
  out.message_bytes = formats::json::write(sent).size();
  out.broadcast = percentiles(broadcast_samples(rt, a, b, out.message_bytes, messages, warm_up));
  (void)rt.block_on(a.node.shutdown());
  (void)rt_b.block_on(b.node.shutdown());
  return out;
}

struct DmLatencies {
  Percentiles arrival;  // from the write on B to "direct-message" on A
  Percentiles write;    // the write on B alone
};

// B writes file messages into its half of the conversation with A, one at a
// time, each timed until A's page hears of it. Both run the half's task; A
// holds B's half by id, as a friend's ticket would give it.
DmLatencies dm_latency(runtime::Runtime& rt, const fs::path& root, int messages) {
  Installation a = start(rt, root / "dm-a");
  Installation b = start(rt, root / "dm-b");
  const std::string account_a = a.state->account_id(), account_b = b.state->account_id();
  const docs::NamespaceId half = p2p::dm::own_half(*b.state, account_a).value().id();
  (void)a.node.stores().first->import_namespace(half).value();
  rt.block_on(p2p::dm::open_half(b.context(rt), {a.addr()}, account_a));
  p2p::dm::spawn_dm_sync_task(a.context(rt), half, {b.addr()}, account_b);
  if (!a.shell->wait_emitted("doc-synced", 1, 60s)) std::abort();
  std::vector<double> samples, writes;
  const int warm_up = 20;
  const schema::Attachment file{std::string(64, 'f'), "notes.txt", 300, "text/plain", std::nullopt};
  for (int i = 0; i < messages + warm_up; ++i) {
    const auto start = Clock::now();
    // Each text differs, as people's messages do: a body A holds already
    // would skip its fetch.
    if (!p2p::dm::write_message(*b.state, account_a, file, std::string(kBody - 200, 'x') + std::to_string(i),
                                std::nullopt))
      std::abort();
    if (i >= warm_up) writes.push_back(ms_since(start));
    if (!a.shell->wait_emitted("direct-message", static_cast<std::size_t>(i) + 1, 60s)) {
      std::fprintf(stderr, "direct message %d did not arrive\n", i);
      std::abort();
    }
    if (i >= warm_up) samples.push_back(ms_since(start));
  }
  for (Installation* i : {&a, &b}) (void)rt.block_on(i->node.shutdown());
  return {percentiles(std::move(samples)), percentiles(std::move(writes))};
}

// The reference for a catch-up: `bytes` sent over one fresh stream of a
// connection between two endpoints already connected, timed until the far
// side has read them all.
double raw_transfer_ms(runtime::Runtime& rt, const Bytes& bytes) {
  EndpointPair pair(rt);
  net::Connection conn = pair.conn;
  net::Connection far = pair.far;
  auto take = [](net::Connection c, std::size_t size) -> runtime::Task<bool> {
    auto streams = co_await c.accept_bi();
    if (!streams) co_return false;
    auto got = co_await streams->second.read_to_end(size + 1);
    co_return got && got->size() == size;
  };
  auto taking = rt.spawn(take(far, bytes.size()));
  const auto start = Clock::now();
  auto give = [](net::Connection c, const Bytes& bytes) -> runtime::Task<bool> {
    auto streams = co_await c.open_bi();
    if (!streams) co_return false;
    if (!co_await streams->first.write_all(bytes)) co_return false;
    co_return streams->first.finish().has_value();
  };
  if (!rt.block_on(give(conn, bytes)) || !rt.block_on(taking.join())) std::abort();
  return ms_since(start);
}

// When the member back heard what of its conversation: the first and the
// last of the entries it missed stored, and the conversation's first round
// done. Milliseconds since `start`, negative when not heard.
class CatchUpStamps {
 public:
  CatchUpStamps(runtime::Runtime& rt, const docs::Doc& conversation, std::size_t entries, Clock::time_point start)
      : start_(start), entries_(entries), watching_(rt.spawn(watch(conversation.subscribe().value()))) {}
  ~CatchUpStamps() { watching_.abort(); }
  double first_stored() const { return at(first_); }
  double all_stored() const { return at(all_); }
  double round_done() const { return at(round_); }

 private:
  double at(const std::atomic<Clock::rep>& t) const {
    if (t.load() == 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::duration(t.load()) - start_.time_since_epoch()).count();
  }
  runtime::Task<void> watch(runtime::Receiver<docs::LiveEvent> events) {
    std::size_t stored = 0;
    while (auto e = co_await events.recv()) {
      const auto now = Clock::now().time_since_epoch().count();
      if (e->kind == docs::LiveEvent::Kind::kInsertRemote) {
        if (++stored == 1) first_.store(now);
        if (stored == entries_) all_.store(now);
      } else if (e->kind == docs::LiveEvent::Kind::kSyncFinished && round_.load() == 0) {
        round_.store(now);
      }
    }
  }
  const Clock::time_point start_;
  const std::size_t entries_;
  std::atomic<Clock::rep> first_{0}, all_{0}, round_{0};
  runtime::JoinHandle<void> watching_;
};

struct CatchUp {
  double listed_ms = 0;  // from the member's start to its page holding them all
  double start_ms = 0;        // of which its node's start
  double first_round_ms = 0;  // and its first finished round
  double first_stored_ms = 0, all_stored_ms = 0, conversation_round_ms = 0;  // of the conversation
  double first_listed_ms = 0;  // the page's first message
  double raw_ms = 0;     // the same entries and bodies over one stream
  std::size_t bytes = 0;
};

// B, a member of A's server, is away (its process gone) while A writes
// `messages` messages; then B starts on its own data again, and its start
// is timed until its page has heard of every one of them.
CatchUp catch_up(runtime::Runtime& rt, const fs::path& root, int messages) {
  Installation a = start(rt, root / "away-a");
  docs::Doc server = found(rt, a);
  const docs::NamespaceId ns = server.id();
  const std::string ns_text = ns.to_string();
  const docs::AuthorId author_a = a.node.identity().author().id();
  p2p::sync::spawn_message_sync_task(a.context(rt), ns, {});

  const fs::path b_dir = root / "away-b";
  {
    // B's first run: it takes the server up, meets A and goes away.
    runtime::Runtime b_rt(runtime::RuntimeOptions{.worker_threads = 2});
    Installation b = start(b_rt, b_dir);
    take_up(server, a, b);
    p2p::sync::spawn_message_sync_task(b.context(b_rt), ns, {a.addr()});
    if (!b.shell->wait_emitted("server-updated", 1, 60s)) std::abort();
    for (int i = 0; i < 200 && !b.state->content_namespace(ns_text); ++i) std::this_thread::sleep_for(10ms);
    b.node.stores().first->shutdown();
    (void)b_rt.block_on(b.node.shutdown());
    b_rt.shutdown();
  }

  docs::Doc conversation = p2p::content::writing_doc(*a.state, ns).value();
  Bytes raw;
  for (int i = 0; i < messages; ++i) {
    schema::MessageEnvelope envelope;
    envelope.text = std::string(kBody - 40, 'x') + std::to_string(i);
    const std::string body = formats::json::write(envelope);
    const std::string key =
        schema::message_key("general", schema::now_millis(), a.state->device_id(), "away" + std::to_string(i));
    auto entry = conversation.set_bytes(author_a, as_bytes(key), as_bytes(body));
    if (!entry) std::abort();
    platform::gossip::wire::Writer w;
    docs::encode(*entry, w);
    Bytes framed = w.take();
    raw.insert(raw.end(), framed.begin(), framed.end());
    raw.insert(raw.end(), body.begin(), body.end());
  }

  CatchUp out;
  out.bytes = raw.size();
  {
    runtime::Runtime b_rt(runtime::RuntimeOptions{.worker_threads = 2});
    const auto started = Clock::now();
    Installation b = start(b_rt, b_dir);
    out.start_ms = ms_since(started);
    docs::Doc back_conversation =
        b.node.stores().first->open(*b.state->content_namespace(ns_text)).value().value();
    const CatchUpStamps stamps(b_rt, back_conversation, static_cast<std::size_t>(messages), started);
    // With A's address, as its relay or a ticket gives it: what is timed is
    // the catch-up, not the search for A on the local network.
    p2p::sync::spawn_message_sync_task(b.context(b_rt), ns, {a.addr()});
    if (!b.shell->wait_emitted("doc-synced", 1, 120s)) std::abort();
    out.first_round_ms = ms_since(started);
    if (!b.shell->wait_emitted("message-received", 1, 120s)) std::abort();
    out.first_listed_ms = ms_since(started);
    if (!b.shell->wait_emitted("message-received", static_cast<std::size_t>(messages), 120s)) {
      std::fprintf(stderr, "the member back heard of only some of what it missed\n");
      std::abort();
    }
    out.listed_ms = ms_since(started);
    out.first_stored_ms = stamps.first_stored();
    out.all_stored_ms = stamps.all_stored();
    out.conversation_round_ms = stamps.round_done();
    b.node.stores().first->shutdown();
    (void)b_rt.block_on(b.node.shutdown());
    b_rt.shutdown();
  }
  out.raw_ms = raw_transfer_ms(rt, raw);
  a.node.stores().first->shutdown();
  (void)rt.block_on(a.node.shutdown());
  return out;
}

// A p50 within one round trip and a millisecond of the raw one meets the goal.
void print_against_round_trip(const char* what, const Percentiles& measured, const Percentiles& quic) {
  std::printf("%-26s p50 %7.3f ms  p99 %7.3f ms\n", what, measured.p50_ms, measured.p99_ms);
  const double goal = quic.p50_ms + 1.0;
  std::printf("  p50 over round trip %+.3f ms; goal p50 <= RTT + 1 ms = %.3f ms: %s\n", measured.p50_ms - quic.p50_ms,
              goal, measured.p50_ms <= goal ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 1000;
  const bool one_runtime = argc > 2 && std::string_view(argv[2]) == "--one-runtime";
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
  // Where each side of the page's road runs: apart, each on a pool of one
  // thread per core, as the application's own.
  std::optional<runtime::Runtime> own_b;
  if (!one_runtime) own_b.emplace();
  runtime::Runtime& rt_a = one_runtime ? rt : run::runtime();
  runtime::Runtime& rt_b = one_runtime ? rt : *own_b;
  const fs::path root = fs::temp_directory_path() / ("quor-sync-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);

  const Percentiles quic = quic_round_trips(rt_b, rt_a, messages);
  // Direct messages first: their figures stand even if the server's part
  // stops the run.
  const DmLatencies dm = dm_latency(rt, root, messages);
  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("machine: %u cores, load average %.1f; %d messages, %d members; %s\n",
              std::thread::hardware_concurrency(), load[0], messages, kMembers,
              one_runtime ? "the page's road on one run time of 4 threads" : "the page's road with a run time for each node");
  std::printf("raw QUIC round trip        p50 %7.3f ms  p99 %7.3f ms\n", quic.p50_ms, quic.p99_ms);
  print_against_round_trip("write to direct-message", dm.arrival, quic);
  std::printf("  of which the write on B  p50 %7.3f ms  p99 %7.3f ms\n", dm.write.p50_ms, dm.write.p99_ms);
  std::fflush(stdout);

  const CatchUp back = catch_up(rt, root, messages);
  std::printf("catch-up of %d messages     %.1f ms from the member's start to its page holding them all\n", messages,
              back.listed_ms);
  std::printf("  of which the node's start %.1f ms, to the first round done %.1f ms\n", back.start_ms,
              back.first_round_ms);
  std::printf("  conversation: first entry stored %.1f ms, all %.1f ms, round done %.1f ms; first listed %.1f ms\n",
              back.first_stored_ms, back.all_stored_ms, back.conversation_round_ms, back.first_listed_ms);
  std::printf("raw transfer, %zu bytes   %.1f ms; goal <= 2x + RTT = %.1f ms: %s\n", back.bytes, back.raw_ms,
              2 * back.raw_ms + quic.p50_ms, back.listed_ms <= 2 * back.raw_ms + quic.p50_ms ? "met" : "missed");
  std::fflush(stdout);

  const ServerLatencies server = server_latency(rt_a, rt_b, root, messages);
  print_against_round_trip("write to message-received", server.write, quic);
  std::printf("raw broadcast, %zu bytes   p50 %7.3f ms  p99 %7.3f ms\n", server.message_bytes, server.broadcast.p50_ms,
              server.broadcast.p99_ms);
  std::printf("send_message to received   p50 %7.3f ms  p99 %7.3f ms\n", server.send.p50_ms, server.send.p99_ms);
  std::printf("  A's store told of it     p50 %7.3f ms  p99 %7.3f ms\n", server.stored_a.p50_ms, server.stored_a.p99_ms);
  std::printf("  B's store told of it     p50 %7.3f ms  p99 %7.3f ms\n", server.stored_b.p50_ms, server.stored_b.p99_ms);
  std::printf("p50 over raw broadcast: %.2fx\n", server.send.p50_ms / server.broadcast.p50_ms);
  // The floor of the entry-then-body design: one broadcast and one round trip
  // for the body.
  const double floor_p50 = server.broadcast.p50_ms + quic.p50_ms, floor_p99 = server.broadcast.p99_ms + quic.p99_ms;
  std::printf("over broadcast + round trip: p50 %.2fx (goal: at most 2x), p99 %.2fx (goal: at most 5x)\n",
              server.send.p50_ms / floor_p50, server.send.p99_ms / floor_p99);
  (void)::getloadavg(load, 3);
  std::printf("load average at the end %.1f\n", load[0]);
  if (own_b) own_b->shutdown();
  rt.shutdown();
  fs::remove_all(root);
  return 0;
}
