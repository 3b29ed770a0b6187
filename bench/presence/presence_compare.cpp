// 10,000 presence claims of 1,000 member devices of one server taken in by
// the receive step (size, decoding, clock, both signatures, membership in
// the server document, the store), next to the two Ed25519 checks of the
// same claims alone, in one run. The load average shows how busy the
// machine was. Goal: the receive step within 3x of the checks.
// Usage: presence_compare [devices, default 1000] [claims, default 10000]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "core/claim.h"
#include "core/hex.h"
#include "core/master.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/claim.h"
#include "formats/schema.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/node.h"
#include "src/p2p/presence.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;
namespace schema = quor::core::schema;
using core::master::MasterKey;

namespace {

// Both timings use the same number of rounds, so the ratio compares medians of equal weight.
constexpr int kRounds = 5;

// One account with one device. The account key certifies the device, and the device key signs the
// claims and writes the member entry.
struct Member {
  MasterKey account;
  docs::Author device;
};

// Writes one record as JSON under the given author; false when the document refuses it. The views
// passed on point into a temporary string that lives until the full expression ends.
template <class T>
bool put(const docs::Doc& doc, const docs::Author& author, std::string_view key, const T& record) {
  return doc.set_bytes(author.id(), as_bytes(key), as_bytes(formats::json::write(record))).has_value();
}

// How many of the claims changed what is known of their device.
platform::runtime::Task<std::size_t> receive_all(p2p::state::AppState& state, const std::string& ns,
                                                 const std::vector<Bytes>& messages, std::uint64_t now) {
  // The parameters are references the coroutine keeps across its suspensions, so the caller must
  // hold them until the task is done, as block_on does in run.
  std::size_t stored = 0;
  for (const Bytes& message : messages) {
    // Awaited one at a time, so claims go in by rising issue time, which keeps each device's later
    // claim newer than its former one.
    const p2p::presence::Received got = co_await p2p::presence::receive(state, ns, message, now);
    // A claim that is both a change and a newcomer still adds just 1.
    stored += got.changed || got.newcomer;
  }
  co_return stored;
}

// Builds the server, its members and the signed claims untimed, then times the two ways over the
// same claims. Gives 0 when both were measured, even if the ratio misses the goal, and 1 when a
// step failed.
int run(std::size_t devices, std::size_t claims, const fs::path& dir) {
  // Declared before the node and the state, so it is destroyed after them.
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto& store = *node->stores().first;

  auto made = store.create();
  if (!made) return std::fprintf(stderr, "no server document\n"), 1;
  const docs::Doc doc = *made;
  const std::string ns = doc.id().to_string();
  const MasterKey owner = MasterKey::generate();
  const docs::Author founding = docs::Author::generate();
  (void)store.import_author(founding);
  schema::ServerMeta meta;
  meta.name = "bench";
  meta.owner_node_id = founding.id().to_string();
  meta.owner_account = owner.account_id();
  meta.created_at = 1;
  schema::MemberEntry entry;
  entry.username = "member";
  entry.joined_at = 1;
  // The founding device is certified by the owner's account, which ties the author of the server's
  // records to the account named in the metadata.
  entry.device_cert = owner.certify(founding.id().to_string(), "desk", 1);
  if (!put(doc, founding, schema::kServerMetaKey, meta) || !put(doc, founding, schema::member_key(owner.account_id()), entry))
    return std::fprintf(stderr, "could not write the server\n"), 1;
  if (!state.remember_server(ns, founding.id().to_string()) || !state.set_pinned_owner_account(ns, owner.account_id()))
    return std::fprintf(stderr, "could not record the server\n"), 1;

  // The loop reuses the owner's entry and replaces only its certificate, so username and join time
  // are the same for all.
  std::vector<Member> members;
  for (std::size_t i = 0; i < devices; ++i) {
    Member m{MasterKey::generate(), docs::Author::generate()};
    (void)store.import_author(m.device);
    entry.device_cert = m.account.certify(m.device.id().to_string(), "laptop", 1);
    // Two records a member: its own entry, written by its own device, and the admission signed by
    // the owner's account, written by the founding device.
    if (!put(doc, m.device, schema::member_key(m.account.account_id()), entry) ||
        !put(doc, founding, schema::admit_key(m.account.account_id()),
             owner.admit(ns, m.account.account_id(), schema::MemberRole::member, 10)))
      return std::fprintf(stderr, "could not write a member\n"), 1;
    members.push_back(std::move(m));
  }

  // Read once and handed to every round, so a claim's age against the clock stays the same however
  // long signing or earlier rounds took.
  const std::uint64_t now = schema::now_millis();
  std::vector<Bytes> messages;
  std::vector<core::claim::Claim> parsed;
  for (std::size_t i = 0; i < claims; ++i) {
    // Claims go round the members: with 1,000 devices, member 0 sends claims 0, 1000, 2000 and so
    // on.
    const Member& m = members[i % members.size()];
    core::claim::Claim c;
    c.namespace_id = ns;
    c.account = m.account.account_id();
    // With 10,000 claims the times run from now - 10000 to now - 1, and one device's claims lie
    // 1,000 ms apart.
    c.issued_at = now - claims + i;  // each newer than the device's last
    c.device_cert = m.account.certify(m.device.id().to_string(), "laptop", 1);
    // Signed after the account and issue time are set, since the signature covers them; status and
    // channels keep their defaults.
    c.signature = core::hex_encode(
        m.device.sign(core::claim::Claim::signing_bytes(ns, c.account, c.status, c.voice_channel, c.live_channel,
                                                        c.issued_at)));
    const std::string json = formats::json::write(c);
    messages.emplace_back(json.begin(), json.end());
    // Kept decoded, so the checks measured alone spend no time on JSON.
    parsed.push_back(std::move(c));
  }

  // The claims are taken in one after the other by one task on the run
  // time, as the presence task does, not handed to it one by one.
  const double receive_us = bench::median_micros(kRounds, [&] {
    // Every round takes in the same messages, so what the former round stored has to go first;
    // this call is part of the measured time.
    state.forget_presence(ns);
    const std::size_t stored = rt.block_on(receive_all(state, ns, messages, now));
    // Just one claim a device may count: 10,000 claims of 1,000 devices give 1,000, as the later
    // nine only renew the same presence. This needs at least as many claims as devices.
    return stored == members.size();
  });
  const double checks_us = bench::median_micros(kRounds, [&] {
    for (const auto& c : parsed) {
      // First signature: the account's, over the device certificate.
      if (!schema::DeviceCert::verify(c.device_cert)) return false;
      const auto key = core::parse_public_key(c.device_cert.device);
      // An Ed25519 signature is 64 bytes, so 128 hex digits. Parsing the key and the hex counts
      // towards the floor.
      const auto sig = core::hex_decode_array<64>(c.signature);
      if (!key || !sig ||
          !core::crypto::verify(*key,
                                core::claim::Claim::signing_bytes(c.namespace_id, c.account, c.status, c.voice_channel,
                                                                  c.live_channel, c.issued_at),
                                *sig))
        return false;
    }
    return true;
  });

  std::printf("presence intake, %zu claims of %zu member devices, median of %d rounds\n", claims, devices, kRounds);
  bench::print_load_average();
  std::printf("receive step            %10.0f us  (%.1f us a claim)\n", receive_us, receive_us / claims);
  std::printf("two Ed25519 checks      %10.0f us  (%.1f us a claim)\n", checks_us, checks_us / claims);
  // Tested after the rows are printed, so a negative figure there shows which step failed, and
  // before the ratio, which would mean nothing.
  if (receive_us < 0 || checks_us < 0) return std::fprintf(stderr, "a step failed\n"), 1;
  std::printf("ratio %.2fx (goal <= 3x)\n", receive_us / checks_us);
  (void)rt.block_on(node->shutdown());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t devices = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t claims = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  // What run returns becomes the exit code.
  return bench::in_scratch_dir("quor-presence-bench", [&](const fs::path& dir) { return run(devices, claims, dir); });
}
