// Reading and writing a listing of 1,000 messages with our record layer,
// with nlohmann::json and with simdjson's tree, on the same text, in one run.
// The two figures against simdjson are also taken in interleaved rounds
// (the *_AgainstSimdjson rows), which a busy machine sways far less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <optional>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "formats/json/record.h"

namespace json = quor::formats::json;

namespace {

// The order matters: the name list in json::Enum<MessageKind> below gives its names in the same
// order and has to change with it.
enum class MessageKind { text, file, invite, unknown };

struct Attachment {
  std::string blob_hash;
  std::string filename;
  std::uint64_t size = 0;
  std::string mime;
  bool sealed = false;
  // Equality lets the benchmarks check that a listing read back is the one that was written. Being
  // defaulted, it covers new fields by itself.
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// One record, described three times for the three libraries: to_json and from_json, message_from,
// and json::Record<Message>. A new field must be added to all of them, or the read-back checks
// compare unequal.
struct Message {
  std::string id;
  std::string channel_id;
  std::string author_account;
  std::string author_device;
  std::uint64_t timestamp_ms = 0;
  MessageKind kind = MessageKind::text;
  std::string text;
  std::optional<std::uint64_t> edited_at;
  std::optional<std::string> reply_to;
  std::vector<std::string> mentions;
  std::vector<Attachment> attachments;
  std::map<std::string, std::vector<std::string>> reactions;
  friend bool operator==(const Message&, const Message&) = default;
};

// Makes an id of the given length that is the same in each run, so the text does not vary between
// runs. Unsigned overflow wraps and is part of the mixing.
std::string hex_id(std::uint64_t seed, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The + 1 matters for seed 0: from x = 0 the shift and the multiplication would give 0 forever,
  // and the id would be all zeros. With it, seed 0 starts at x = 1 and its first digit is f.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 0; i < digits; ++i) {
    x ^= x >> 13;
    x *= 0xff51afd7ed558ccdull;
    // Takes the top four bits, the ones the multiplication mixes best.
    out += kHex[(x >> 60) & 0xF];
  }
  return out;
}

// Varies the records by remainders, so that optional fields are present in some and absent in
// others. Of the 1,000 messages, 100 carry a file, 250 are edited, 334 are replies, 167 have
// mentions and 200 a reaction.
std::vector<Message> make_listing() {
  std::vector<Message> out;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    Message m;
    m.id = hex_id(i, 32);
    m.channel_id = hex_id(7, 32);
    m.author_account = hex_id(i % 5, 64);
    m.author_device = hex_id(i % 7 + 100, 64);
    m.timestamp_ms = 1765843200000 + i * 61000;
    m.kind = i % 10 == 0 ? MessageKind::file : MessageKind::text;
    // The text holds two- and four-byte UTF-8 characters, quotes and a newline, so readers and
    // writers must handle escapes and cannot just copy plain ASCII.
    m.text = "Message " + std::to_string(i) +
             ": see you at the caf\xC3\xA9 \xF0\x9F\x98\x80 \"tonight\"\nbring the notes/slides";
    if (i % 4 == 0) m.edited_at = m.timestamp_ms + 5000;
    // Message 3 replies to the id of message 2. For i = 0 the unsigned subtraction wraps to the
    // largest value, which hex_id takes like any other seed.
    if (i % 3 == 0) m.reply_to = hex_id(i - 1, 32);
    if (i % 6 == 0) m.mentions = {hex_id(1, 64), hex_id(2, 64)};
    if (m.kind == MessageKind::file) {
      // Filled by position, so the order must follow the fields of Attachment; message_from does
      // the same.
      m.attachments.push_back({hex_id(i + 500, 64), "photo-" + std::to_string(i) + ".jpg", 123456 + i, "image/jpeg", true});
    }
    if (i % 5 == 0) m.reactions["\xF0\x9F\x91\x8D"] = {hex_id(3, 64)};
    out.push_back(std::move(m));
  }
  return out;
}

// nlohmann's side of the same records.
NLOHMANN_JSON_SERIALIZE_ENUM(MessageKind, {{MessageKind::text, "text"},
                                           {MessageKind::file, "file"},
                                           {MessageKind::invite, "invite"},
                                           {MessageKind::unknown, "unknown"}})

void to_json(nlohmann::json& j, const Attachment& a) {
  // nlohmann finds this function by the argument's type, so it has to stay in the same namespace
  // as Attachment.
  j = nlohmann::json{{"blob_hash", a.blob_hash}, {"filename", a.filename}, {"size", a.size}, {"mime", a.mime},
                     {"sealed", a.sealed}};
}
void from_json(const nlohmann::json& j, Attachment& a) {
  j.at("blob_hash").get_to(a.blob_hash);
  j.at("filename").get_to(a.filename);
  j.at("size").get_to(a.size);
  j.at("mime").get_to(a.mime);
  j.at("sealed").get_to(a.sealed);
}
// Its output becomes the text all readers get, so these key names are the ones the other two
// descriptions must spell. Empty optionals are written as null rather than left out. nlohmann
// sorts object keys by default, so "attachments" comes first in the text, whatever the order here.
void to_json(nlohmann::json& j, const Message& m) {
  j = nlohmann::json{{"id", m.id},
                     {"channelId", m.channel_id},
                     {"authorAccount", m.author_account},
                     {"authorDevice", m.author_device},
                     {"timestampMs", m.timestamp_ms},
                     {"kind", m.kind},
                     {"text", m.text},
                     {"editedAt", m.edited_at ? nlohmann::json(*m.edited_at) : nlohmann::json()},
                     {"replyTo", m.reply_to ? nlohmann::json(*m.reply_to) : nlohmann::json()},
                     {"mentions", m.mentions},
                     {"attachments", m.attachments},
                     {"reactions", m.reactions}};
}
// at() throws when a key is missing, so the reader relies on to_json writing all twelve keys.
// Nothing here catches it: a mismatch ends the program instead of giving a false figure.
void from_json(const nlohmann::json& j, Message& m) {
  j.at("id").get_to(m.id);
  j.at("channelId").get_to(m.channel_id);
  j.at("authorAccount").get_to(m.author_account);
  j.at("authorDevice").get_to(m.author_device);
  j.at("timestampMs").get_to(m.timestamp_ms);
  j.at("kind").get_to(m.kind);
  j.at("text").get_to(m.text);
  const auto& edited = j.at("editedAt");
  // The null test comes first because get() on a null would throw.
  m.edited_at = edited.is_null() ? std::nullopt : std::optional(edited.get<std::uint64_t>());
  const auto& reply = j.at("replyTo");
  m.reply_to = reply.is_null() ? std::nullopt : std::optional(reply.get<std::string>());
  j.at("mentions").get_to(m.mentions);
  j.at("attachments").get_to(m.attachments);
  j.at("reactions").get_to(m.reactions);
}

// simdjson's side: its tree (the parser keeps its buffers from one text to
// the next, as a reader of many listings would), read into the same records.
MessageKind kind_from(std::string_view name) {
  if (name == "text") return MessageKind::text;
  if (name == "file") return MessageKind::file;
  if (name == "invite") return MessageKind::invite;
  // An unlisted name becomes unknown instead of an error, as the fallback in json::Enum names it.
  return MessageKind::unknown;
}

std::vector<std::string> strings_from(simdjson::dom::array items) {
  std::vector<std::string> out;
  // Each string is copied. The views point into the parser's buffers, which the next parse
  // overwrites.
  for (auto item : items) out.emplace_back(std::string_view(item));
  return out;
}

// Each o["..."] searches the object's keys from the start, so the lookups are part of the time
// measured for simdjson. A missing key or wrong type throws at the conversion.
Message message_from(simdjson::dom::object o) {
  Message m;
  m.id = std::string_view(o["id"]);
  m.channel_id = std::string_view(o["channelId"]);
  m.author_account = std::string_view(o["authorAccount"]);
  m.author_device = std::string_view(o["authorDevice"]);
  m.timestamp_ms = std::uint64_t(o["timestampMs"]);
  m.kind = kind_from(std::string_view(o["kind"]));
  m.text = std::string_view(o["text"]);
  // Null has to be told apart before the conversion, which would throw on it.
  if (auto edited = o["editedAt"]; !edited.is_null()) m.edited_at = std::uint64_t(edited);
  if (auto reply = o["replyTo"]; !reply.is_null()) m.reply_to = std::string(std::string_view(reply));
  m.mentions = strings_from(o["mentions"]);
  for (simdjson::dom::object a : simdjson::dom::array(o["attachments"])) {
    m.attachments.push_back({std::string(std::string_view(a["blob_hash"])), std::string(std::string_view(a["filename"])),
                             std::uint64_t(a["size"]), std::string(std::string_view(a["mime"])), bool(a["sealed"])});
  }
  for (auto [key, users] : simdjson::dom::object(o["reactions"])) m.reactions[std::string(key)] = strings_from(users);
  return m;
}

// The parsed tree belongs to the parser and lasts until its next parse. message_from copies all it
// needs, so the returned messages do not depend on it.
std::vector<Message> read_with_simdjson(simdjson::dom::parser& parser, const std::string& text) {
  std::vector<Message> messages;
  for (simdjson::dom::object m : simdjson::dom::array(parser.parse(text))) messages.push_back(message_from(m));
  return messages;
}

}  // namespace

// These specializations stand between two unnamed namespaces because a template can only be
// specialized in a namespace that encloses its own. They must also come before the first
// json::read or json::write of these types.
template <>
struct json::Enum<MessageKind> {
  // Names in the order of the enumerators: text is the first, unknown the last.
  static constexpr auto names = json::names("text", "file", "invite", "unknown");
  static constexpr MessageKind fallback = MessageKind::unknown;
};
template <>
struct json::Record<Attachment> {
  using T = Attachment;
  static constexpr std::string_view name = "Attachment";
  // Keys must match those in nlohmann's to_json, since that function produces the text this
  // description reads.
  static constexpr auto fields =
      std::tuple{json::required("blob_hash", &T::blob_hash), json::required("filename", &T::filename),
                 json::required("size", &T::size), json::required("mime", &T::mime), json::required("sealed", &T::sealed)};
};
template <>
struct json::Record<Message> {
  using T = Message;
  static constexpr std::string_view name = "Message";
  // The two optionals are nullable because the text holds null for an empty one, for instance in
  // message 1, which is neither edited nor a reply.
  static constexpr auto fields = std::tuple{
      json::required("id", &T::id),
      json::required("channelId", &T::channel_id),
      json::required("authorAccount", &T::author_account),
      json::required("authorDevice", &T::author_device),
      json::required("timestampMs", &T::timestamp_ms),
      json::required("kind", &T::kind),
      json::required("text", &T::text),
      json::nullable("editedAt", &T::edited_at),
      json::nullable("replyTo", &T::reply_to),
      json::defaulted("mentions", &T::mentions),
      json::defaulted("attachments", &T::attachments),
      json::defaulted("reactions", &T::reactions),
  };
};

namespace {

// Built once, on the first call, and then shared, so the benchmarks compare against the same
// records and do not pay for making them again.
const std::vector<Message>& listing() {
  static const std::vector<Message> messages = make_listing();
  return messages;
}

// Both libraries read the same text: nlohmann's own output, so key order and
// escapes favour neither.
const std::string& listing_text() {
  static const std::string text = nlohmann::json(listing()).dump();
  return text;
}

void BM_ReadListing_Quor(benchmark::State& state) {
  const std::string& text = listing_text();
  // Checks the whole content once before timing. Inside the loop only the size is looked at, which
  // costs next to nothing.
  if (json::read<std::vector<Message>>(text) != listing()) state.SkipWithError("read differs");
  for (auto _ : state) {
    auto messages = json::read<std::vector<Message>>(text);
    if (!messages || messages->size() != 1000) state.SkipWithError("read failed");
    // Keeps the compiler from dropping a result that nothing else uses, and with it the work being
    // timed.
    benchmark::DoNotOptimize(messages);
  }
  // Turns the time into bytes per second: the text's size times the number of runs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadListing_Quor);

void BM_ReadListing_Nlohmann(benchmark::State& state) {
  const std::string& text = listing_text();
  for (auto _ : state) {
    // Two steps are timed together, building nlohmann's tree and converting it to records, since
    // both are needed to end with the same result as the other readers.
    auto messages = nlohmann::json::parse(text).get<std::vector<Message>>();
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadListing_Nlohmann);

void BM_ReadListing_Simdjson(benchmark::State& state) {
  const std::string& text = listing_text();
  // Outside the loop, so its buffers are allocated for the first text and reused afterwards.
  simdjson::dom::parser parser;
  if (read_with_simdjson(parser, text) != listing()) state.SkipWithError("read differs");
  for (auto _ : state) {
    auto messages = read_with_simdjson(parser, text);
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadListing_Simdjson);

void BM_WriteListing_Quor(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::write(listing());
    // Taken from the writer's own output, not from listing_text(), because the two writers need
    // not produce texts of equal length.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteListing_Quor);

void BM_WriteListing_Nlohmann(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Includes building the tree from the records, which this library needs before it can write.
    std::string text = nlohmann::json(listing()).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteListing_Nlohmann);

// Parsing alone: the text becomes a generic value and no records are filled. The gap to
// BM_ReadListing_Quor shows what the records cost.
void BM_ParseValue_Quor(benchmark::State& state) {
  const std::string& text = listing_text();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue_Quor);

void BM_ParseValue_Nlohmann(benchmark::State& state) {
  const std::string& text = listing_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue_Nlohmann);

void BM_ParseValue_Simdjson(benchmark::State& state) {
  const std::string& text = listing_text();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    // The value only refers to the tree inside the parser, so nothing is copied out here, unlike
    // in the reading benchmark.
    auto value = parser.parse(text);
    if (value.error()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue_Simdjson);

// Ours and the reference in rounds taken in turn, each round the same batch
// of runs of each (about 20 ms of ours). The figures are the medians per run
// and the median of the rounds' own ratios (beside the lowest and highest),
// so that one noisy round does not decide them; `cpu_ratio` is the same in
// processor time, which a busy machine sways less than the wall clock.
void against_in_rounds(benchmark::State& state, const std::function<bool()>& ours,
                       const std::function<bool()>& reference) {
  constexpr int kRounds = 21;
  // Sized by the quickest of a few warm runs, so that neither a cold run nor
  // a busy moment sizes it.
  for (int i = 0; i < 3; ++i) {
    // These runs are not timed; they warm the caches and show early whether the step works at all.
    if (!ours()) state.SkipWithError("ours failed");
  }
  double once = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ours();
    const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    // The first run sets the value and later ones can only lower it.
    once = i == 0 ? took : std::min(once, took);
  }
  // A run of 400 us gives a batch of 50. One slower than 20 ms would divide to 0, so at least 1 is
  // used; the lower bound of 1 us caps the batch at 20,000.
  const int batch = std::max(1, static_cast<int>(20'000 / std::max(once, 1.0)));
  // Index 0 is ours and 1 the reference, as in `times` below.
  std::vector<double> cpu[2];
  auto batched = [batch](const std::function<bool()>& step, std::vector<double>& cpu_times) {
    // The references reach past batched() to the caller's functions and to cpu[], which all
    // outlive the rounds. Only `batch` is copied.
    return [batch, &step, &cpu_times] {
      const double start = quor::bench::thread_cpu_micros();
      for (int i = 0; i < batch; ++i) {
        // A failed run leaves before the push, so a batch cut short adds no processor time.
        if (!step()) return false;
      }
      cpu_times.push_back(quor::bench::thread_cpu_micros() - start);
      return true;
    };
  };
  // `cpu` is not emptied between passes and is read from index 0, so this loop must run just once;
  // the registrations below ask for that with Iterations(1).
  for (auto _ : state) {
    auto times = quor::bench::interleaved_micros(kRounds, {batched(ours, cpu[0]), batched(reference, cpu[1])});
    // An empty list means that a step failed; without this check the indexing below would read
    // past its end.
    if (times[0].empty() || times[1].empty()) {
      state.SkipWithError("a run failed");
      return;
    }
    std::vector<double> ratios;
    std::vector<double> cpu_ratios;
    for (int i = 0; i < kRounds; ++i) {
      // Dividing within a round compares batches run close together in time. 450 us against 300 us
      // gives 1.5; below 1 means ours was quicker.
      ratios.push_back(times[0][i] / times[1][i]);
      cpu_ratios.push_back(cpu[0][i] / cpu[1][i]);
    }
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    // The times are per batch, so they are divided by its size. The ratios need no such step, as
    // both sides run equally many times.
    state.counters["ours_us"] = quor::bench::median(times[0]) / batch;
    state.counters["reference_us"] = quor::bench::median(times[1]) / batch;
    state.counters["ratio"] = quor::bench::median(ratios);
    state.counters["ratio_lo"] = *lowest;
    state.counters["ratio_hi"] = *highest;
    state.counters["cpu_ratio"] = quor::bench::median(cpu_ratios);
  }
  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  // The average over the last minute, to judge the figures by. It stays 0 if the system gives
  // none.
  state.counters["load"] = load[0];
}

void BM_ParseValue_AgainstSimdjson(benchmark::State& state) {
  const std::string& text = listing_text();
  // One parser serves all rounds: the lambda holds it by reference, so its buffers stay warm as in
  // the plain simdjson rows.
  simdjson::dom::parser parser;
  against_in_rounds(
      state,
      [&] {
        auto value = json::parse(text);
        benchmark::DoNotOptimize(value);
        return value.has_value();
      },
      [&] {
        auto value = parser.parse(text);
        benchmark::DoNotOptimize(value);
        return !value.error();
      });
}
// One iteration is enough, because the repetition happens in the rounds inside. The counters carry
// the result; the row's own time is that of all rounds together.
BENCHMARK(BM_ParseValue_AgainstSimdjson)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadListing_AgainstSimdjson(benchmark::State& state) {
  const std::string& text = listing_text();
  simdjson::dom::parser parser;
  against_in_rounds(
      state,
      [&] {
        auto messages = json::read<std::vector<Message>>(text);
        benchmark::DoNotOptimize(messages);
        // The size check makes a short read fail the round instead of looking fast.
        return messages && messages->size() == 1000;
      },
      [&] {
        auto messages = read_with_simdjson(parser, text);
        benchmark::DoNotOptimize(messages);
        return messages.size() == 1000;
      });
}
BENCHMARK(BM_ReadListing_AgainstSimdjson)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
