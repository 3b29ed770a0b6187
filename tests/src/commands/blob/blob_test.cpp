// Files in channels: names and types as tables; files, uploads and GIFs sent
// on one real node that owns the server, with real files; downloads between
// real nodes on loopback.
#include "src/commands/blob/blob.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "core/blake3.h"
#include "formats/schema_dto.h"
#include "platform/blobs/store.h"
#include "src/commands/blob/download.h"
#include "src/commands/blob/send.h"
#include "src/commands/blob/upload.h"
#include "src/commands/message/message.h"
#include "src/commands/server/server.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/delivery/courier.h"
#include "src/p2p/delivery/delivery.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/sync/context.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/src/commands/owned_server.h"
#include "tests/support/state/temp_dir.h"
#include "tests/support/vps/local_vps.h"

namespace quor::commands::blob {
namespace {

namespace fs = std::filesystem;
namespace schema = core::schema;
using schema::dto::Attachment;

// The stream is a temporary, so it is flushed and closed by the end of the statement and the file
// is complete when this returns. An existing file is overwritten.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
// A file that cannot be opened reads as an empty string, so a comparison with the expected bytes
// fails instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The BLAKE3 hash of a file as the b3sum tool prints it.
std::string b3sum(const fs::path& path) {
  // Needs the b3sum tool on the PATH. If it cannot run or prints nothing, the result stays empty
  // and matches no hash. The cut at 64 keeps the hex digits of a 32-byte hash and drops the
  // newline that fgets leaves.
  std::string out;
  if (FILE* pipe = ::popen(("b3sum --no-names '" + path.string() + "'").c_str(), "r")) {
    char line[128];
    if (std::fgets(line, sizeof line, pipe)) out = line;
    ::pclose(pipe);
  }
  return out.substr(0, 64);
}
std::string base64(std::string_view bytes) { return core::base64_encode(as_bytes(bytes)); }
// Bytes that no other test file shares, so a plain copy is easy to spot.
// The payload of a final download event.
std::string final_payload(const std::string& hash, const char* key, const std::string& value) {
  // The key is "path" for a completed download and "reason" for a failed one. The value goes in as
  // it is, with no JSON escaping, so it must hold no quotes or backslashes.
  return R"({"hash":")" + hash + R"(",")" + key + R"(":")" + value + "\"}";
}
// Multiplying by 31 alone would repeat every 256 bytes; the i / 251 term shifts each run of 251 by
// one more. With seed 'u' (117), byte 0 is 117, byte 1 is 148 and byte 251 is 117 + 7781 + 1,
// which is 219 modulo 256. The whole sequence repeats after 64,256 bytes.
std::string pattern(std::size_t n, char seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(seed + i * 31 + i / 251);
  return out;
}

TEST(FileNames, TypesNamesAndDownloadTargetsFollowTheirRules) {
  // The type follows the last extension in any letter case, so "archive.tar.gz" is judged by "gz"
  // alone. A name that is nothing but a leading dot and a word, like ".png", counts as having no
  // extension, and so does "README"; both fall back to the generic type.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"report.PDF", "application/pdf"},  {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"}, {".png", "application/octet-stream"},
      {"/a.dir/photo.JPG", "image/jpeg"},   {"clip.m4v", "video/mp4"},
      {"song.FLAC", "audio/flac"},          {"notes.md", "text/markdown"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(guess_mime(name), type) << name;

  // This letter takes two bytes in UTF-8. 200 of them must be cut to 120 letters, which is 240
  // bytes, so the limit counts characters; a cut at 120 bytes would keep just 60.
  const std::string e_acute = "\xc3\xa9";
  std::string long_accented, kept_accented;
  for (int i = 0; i < 200; ++i) long_accented += e_acute;
  for (int i = 0; i < 120; ++i) kept_accented += e_acute;
  // Both kinds of slash end a directory part, and outer spaces go. Where nothing but dots is left,
  // the name becomes "attachment", while a leading dot before real letters, as in ".hidden", is
  // kept.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"}, {"  ../ ", "attachment"}, {"...", "attachment"},
      {"../../etc/report.txt", "report.txt"},    {" .hidden ", ".hidden"}, {std::string(200, 'a'), std::string(120, 'a')},
      {long_accented, kept_accented},
  };
  for (const auto& [given, kept] : names) EXPECT_EQ(attachment_filename(given), kept) << given;

  // GIF names follow a stricter rule than attachment names: dots, punctuation and non-ASCII
  // letters are dropped, the rest is cut to 60 characters, and ".gif" is added last. That is why
  // "funny cat.gif" turns into "funny catgif.gif": its dot goes but its letters stay.
  const std::vector<std::pair<std::string, std::string>> gifs = {
      {"!!!", "gif.gif"},         {"  dance  ", "dance.gif"},       {"funny cat.gif", "funny catgif.gif"},
      {"funny cat", "funny cat.gif"}, {std::string(100, 'a'), std::string(60, 'a') + ".gif"},
      {"My cat!", "My cat.gif"},  {"\xc3\xbcn", "n.gif"},
  };
  for (const auto& [given, kept] : gifs) EXPECT_EQ(sanitise_filename(given), kept) << given;

  quor::testing::TempDir dir;
  platform::shell::RecordingShell shell;
  shell.data_root = dir.path();
  const std::string h(64, 'a');
  // The name on disk is the hash plus the last extension in lower case; the sender's own file name
  // does not reach the disk. An extension of eight letters is kept and one of nine is dropped, as
  // is one with a character such as "~" in it, which leaves the bare hash.
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"Clip.MOV", h + ".mov"},  {"photo.JPG", h + ".jpg"}, {"archive.tar.gz", h + ".gz"},
      {"notes", h},              {"photo.jpeg~", h},        {"a.abcdefghi", h},
      {"report.final-version", h}, {"x.abcdefgh", h + ".abcdefgh"},
  };
  for (const auto& [filename, on_disk] : targets)
    EXPECT_EQ(download_target(shell, h, filename), dir.path() / "downloads" / on_disk) << filename;
  // With no data directory to build on, the downloads folder falls back to one under the current
  // working directory.
  platform::shell::RecordingShell homeless;  // its data directory cannot be resolved
  EXPECT_EQ(downloads_dir(homeless), fs::path(".") / "downloads");

  // A dot inside a name is fine, but the empty name, the two directory names and either kind of
  // slash are refused, since those could lead out of the downloads folder.
  for (const char* plain : {"abc", h.c_str(), "a.b"}) EXPECT_TRUE(is_plain_file_name(plain)) << plain;
  for (const char* not_plain : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(is_plain_file_name(not_plain)) << not_plain;
  // This text has the right length of 64 and differs from the valid hash in one upper-case digit,
  // so upper-case hex is refused.
  EXPECT_EQ(parse_hash("A" + h.substr(1)).error().display(), "invalid content hash");
}

// One node that owns the server; its channels "pub" (open) and "sec"
// (private, key held).
class Files : public commands::testing::OwnedServer {
 protected:
  // Takes the inside of a JSON object, without its braces. The answer is a JSON string and has to
  // be decoded to get the bare id. A refusal is not JSON, so it marks the test as failed, prints
  // the answer and returns an empty id.
  std::string begin(const std::string& fields) {
    const std::string answer = call("begin_attachment", "{" + fields + "}");
    auto id = formats::json::read<std::string>(std::string_view(answer));
    EXPECT_TRUE(id) << answer;
    return id ? *id : std::string();
  }
  // The answer is the total received so far, not the size of this piece: two pieces of 100,000
  // bytes answer "100000" and then "200000".
  std::string push(const std::string& id, std::string_view bytes) {
    return call("push_attachment_chunk", R"({"uploadId":")" + id + R"(","dataBase64":")" + base64(bytes) + "\"}");
  }
  // A refusal does not parse as an attachment, so its text is printed with the failure and the
  // caller gets nothing.
  std::optional<Attachment> attachment(const std::string& answer) {
    auto a = formats::json::read<Attachment>(std::string_view(answer));
    EXPECT_TRUE(a) << answer;
    if (!a) return std::nullopt;
    return *a;
  }
  // The newest message of a channel, read back as the page lists it.
  std::optional<schema::dto::MessageView> newest(const std::string& channel) {
    // A limit of one message makes the last entry the newest. A failed listing and an empty
    // channel both come back as nothing, so callers assert on the result first.
    auto listed = run(message::list_messages(*state, ns, channel, std::nullopt, 1));
    if (!listed || listed->empty()) return std::nullopt;
    return listed->back();
  }
  // Returns the bytes exactly as the store holds them, without unsealing. The hash must be well
  // formed, because the parsed value is used unchecked.
  std::string stored(const std::string& hash) {
    auto bytes = stores.blobs->read(*core::blake3::Hash::parse(hash));
    return bytes ? std::string(as_chars(*bytes)) : std::string("<missing>");
  }
};

TEST_F(Files, UploadsTakePiecesUpToTheirLimitsAndEndAsTheTableSays) {
  // The name is reduced to its last part as the upload begins, and with no type given the type is
  // guessed from that name.
  const std::string id = begin(R"("filename":"../../etc/report.txt")");
  ASSERT_EQ(state->upload(id)->filename, "report.txt");
  EXPECT_EQ(state->upload(id)->mime, "text/plain");
  // A piece of exactly the limit is taken. One byte more is refused and also ends the upload: its
  // entry and its partial file under "uploads" are both gone afterwards.
  EXPECT_EQ(push(id, std::string(kChunkLimit, 'x')), std::to_string(kChunkLimit));
  EXPECT_EQ(push(id, std::string(kChunkLimit + 1, 'x')), "rejected: that chunk is too large");
  EXPECT_FALSE(state->upload(id));
  EXPECT_FALSE(fs::exists(state->data_dir() / "uploads" / id));

  // A type made of spaces counts as not given, so it is guessed from the name. Any other text is
  // kept as it came, including the leading space in the next case.
  const std::string blank = begin(R"("filename":"data.bin","mime":"  ")");
  EXPECT_EQ(state->upload(blank)->mime, "application/octet-stream");
  EXPECT_EQ(state->upload(begin(R"("filename":"a.txt","mime":" image/x-own")"))->mime, " image/x-own");

  // Unpadded base64 is refused and the upload goes on.
  EXPECT_EQ(call("push_attachment_chunk", R"({"uploadId":")" + blank + R"(","dataBase64":"aGk"})"),
            "rejected: that chunk was not readable");
  // The count of 2 shows that the unreadable piece added nothing. An empty piece is accepted too
  // and leaves the count where it was.
  EXPECT_EQ(push(blank, "hi"), "2");
  EXPECT_EQ(push(blank, ""), "2");
  // Up to the limit exactly, not past it (the count moved, not the bytes).
  ASSERT_TRUE(state->advance_upload(blank, kUploadLimit - 3));
  // The count stood at 2 and was moved on by the limit minus 3, so it is one short of the limit.
  // This byte fills it exactly, the next is refused and drops the upload, and the third finds no
  // upload at all.
  EXPECT_EQ(push(blank, "z"), std::to_string(kUploadLimit));
  EXPECT_EQ(push(blank, "z"), "rejected: that file is too large to send");
  EXPECT_EQ(push(blank, "z"), "rejected: that upload is not in progress any more");

  // Cancelling an id that was never given out succeeds quietly, whereas finishing one is refused.
  EXPECT_EQ(call("cancel_attachment", R"({"uploadId":"never"})"), "null");
  EXPECT_EQ(call("finish_attachment", args(R"(,"uploadId":"never")")),
            "rejected: that upload is not in progress any more");
  // Finishing an upload with no bytes is refused and drops it as well, so the id cannot be used
  // again. After all these refusals the ledger must still have no record.
  const std::string empty = begin(R"("filename":"e.txt")");
  EXPECT_EQ(call("finish_attachment", args(R"(,"uploadId":")" + empty + "\"")), "rejected: that file was empty");
  EXPECT_FALSE(state->upload(empty));
  EXPECT_TRUE(state->ledger().records().empty());
}

TEST_F(Files, AWriteThatFailsPartWayLeavesTheUploadAtWhatItReceived) {
  const std::string id = begin(R"("filename":"big.bin")");
  ASSERT_EQ(push(id, std::string(4096, 'a')), "4096");
  // The file may grow by 1000 bytes only: the piece of 5000 lands in part.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the size limit returns an error instead of ending the
  // process. The old limit is saved because it applies to the whole process and must be put back.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges. At 5,096 bytes, 1,000 of the 5,000 in the next piece fit.
  small.rlim_cur = 4096 + 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The answer is kept and checked after the limit is restored, so that a failed check cannot
  // leave the rest of the process unable to write larger files.
  const std::string refused = push(id, std::string(5000, 'b'));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(refused, "rejected: writing the upload");
  // The 1,000 bytes that did land must be cut off again. If they stayed, the file would be longer
  // than the count, and the "c" sent next would follow stray bytes instead of byte 4,096.
  EXPECT_EQ(fs::file_size(state->data_dir() / "uploads" / id), 4096u);
  EXPECT_EQ(state->upload(id)->received, 4096u);
  EXPECT_EQ(push(id, "c"), "4097");
}

TEST_F(Files, AFinishedUploadBecomesAFileMessageSealedInAPrivateChannel) {
  const std::string plain = pattern(200'000, 'u');
  for (const std::string channel : {"pub", "sec"}) {
    SCOPED_TRACE(channel);
    const std::string id = begin(R"("filename":"notes.txt")");
    ASSERT_EQ(push(id, plain.substr(0, 100'000)), "100000");
    ASSERT_EQ(push(id, plain.substr(100'000)), "200000");
    // The client's id becomes the message id, which is how the message is recognised below. The
    // caption keeps its outer spaces.
    const std::string answer =
        call("finish_attachment", args(R"(,"uploadId":")" + id + R"(","text":"  caption  ","clientId":"up-)" + channel + "\"", channel));
    const auto sent = attachment(answer);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->filename, "notes.txt");
    EXPECT_EQ(sent->mime, "text/plain");
    // The size told to readers is that of the plain file in both channels, although the sealed
    // copy in the store is larger.
    EXPECT_EQ(sent->size, plain.size());
    EXPECT_FALSE(state->upload(id));
    const auto shown = newest(channel);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, "up-" + channel);
    EXPECT_EQ(shown->kind, schema::MessageKind::file);
    EXPECT_EQ(shown->text, "  caption  ");
    EXPECT_EQ(shown->attachments, std::vector<Attachment>{*sent});
    EXPECT_EQ(state->ledger().records().back().files, std::vector<std::string>{sent->blob_hash});
    // In the open channel the blob is the plain file, and its hash is the hash of the plain bytes.
    // In the private one the hash names the sealed bytes.
    if (channel == "pub") {
      EXPECT_EQ(stored(sent->blob_hash), plain);
      EXPECT_EQ(sent->blob_hash, core::blake3::hash(as_bytes(plain)).to_hex());
    } else {
      // The store holds only the sealed file: no piece of the plain bytes.
      const std::string held = stored(sent->blob_hash);
      EXPECT_EQ(held.find(plain.substr(70'000, 64)), std::string::npos);
      EXPECT_GT(held.size(), plain.size());
    }
  }
}

TEST_F(Files, SendingAFileByPathTakesOnlyRegularFilesFromOutsideQuorsData) {
  // The node's data directory is the fixture's `dir`: the user's files lie
  // elsewhere.
  const quor::testing::TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "outside";
  write_file(outside / "X.PDF", pattern(70'000, 'p'));
  // The path goes into the JSON unescaped, which works for the plain temporary paths used here.
  auto args_for = [&](const fs::path& p) { return args(R"(,"filePath":")" + p.string() + "\""); };
  const auto first = attachment(call("send_file", args_for(outside / "X.PDF")));
  ASSERT_TRUE(first);
  // The expected hash comes from a separate tool, so an error in the program's own hashing could
  // not hide by appearing on both sides of the comparison.
  EXPECT_EQ(first->blob_hash, b3sum(outside / "X.PDF"));
  EXPECT_EQ(first->filename, "X.PDF");
  EXPECT_EQ(first->mime, "application/pdf");
  EXPECT_EQ(first->size, 70'000u);
  // Sending the same open file again gives the same hash, as the hash depends on the content
  // alone.
  EXPECT_EQ(attachment(call("send_file", args_for(outside / "X.PDF")))->blob_hash, first->blob_hash);
  // An empty file sent by its path is accepted with size 0, unlike an empty upload, which is
  // refused.
  write_file(outside / "empty", "");
  EXPECT_EQ(attachment(call("send_file", args_for(outside / "empty")))->size, 0u);

  fs::create_directories(outside / "folder");
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so the refusal has to come without such a wait or the test would hang.
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
  write_file(state->data_dir() / "own.txt", "private");
  write_file(shell->data_root / "app.txt", "private");
  // The link lies outside, but its target is inside the data directory. It is refused like the
  // target itself, so the check has to follow links and not just compare the path as given.
  fs::create_symlink(state->data_dir() / "own.txt", outside / "link-in");
  struct Case {
    fs::path path;
    std::string refusal;
  };
  // The count is taken after the sends that succeeded, so the check after the loop shows that none
  // of the refused paths left a record.
  const std::size_t sent = state->ledger().records().size();
  for (const Case& c : {
           Case{outside / "folder", "adding file to blob store"},
           Case{outside / "pipe", "adding file to blob store"},
           Case{outside / "missing", "reading file metadata"},
           Case{state->data_dir() / "own.txt", "that file is part of Quor's own data and is not sent"},
           Case{outside / "link-in", "that file is part of Quor's own data and is not sent"},
           Case{shell->data_root / "app.txt", "that file is part of Quor's own data and is not sent"},
       }) {
    EXPECT_EQ(call("send_file", args_for(c.path)), "rejected: " + c.refusal) << c.path;
  }
  EXPECT_EQ(state->ledger().records().size(), sent);
  EXPECT_EQ(call("send_file", args(R"(,"filePath":")" + (outside / "X.PDF").string() + "\"", "nowhere")),
            "rejected: that channel is not ready yet");
}

TEST_F(Files, GifsAreNamedCheckedBeforeRoutingAndPosted) {
  // Without a server id the call goes to the fixture's own server. With one, the request is built
  // by hand so that an id that is not valid can be put in.
  auto gif = [&](const std::string& data, const std::string& rest = "", const std::string& server = "") {
    const std::string fields = R"(,"filename":"funny cat.gif","dataBase64":")" + data + "\"" + rest;
    if (server.empty()) return call("send_gif", args(fields));
    return call("send_gif", R"({"namespaceId":")" + server + R"(","channelId":"pub")" + fields + "}");
  };
  // This is 12 MiB, the largest GIF accepted; the same data with one more byte is refused below.
  const std::string limit(12'582'912, 'g');
  const auto posted = attachment(gif(base64(limit), R"(,"text":"   ","attribution":"via somewhere")"));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->filename, "funny catgif.gif");
  EXPECT_EQ(posted->mime, "image/gif");
  EXPECT_EQ(posted->size, limit.size());
  const auto shown = newest("pub");
  ASSERT_TRUE(shown);
  // Text made of spaces is dropped for a GIF, while the caption of an uploaded file keeps its
  // spaces.
  EXPECT_FALSE(shown->text);
  EXPECT_EQ(shown->attribution, "via somewhere");
  // Refused before the server id is looked at.
  EXPECT_EQ(gif(base64(limit + "g"), "", "not-a-server"), "rejected: that GIF is too large to post");
  EXPECT_EQ(gif("", "", "not-a-server"), "rejected: that GIF was empty");
  // Six characters without padding are not a whole number of base64 groups of four, so decoding
  // fails.
  EXPECT_EQ(gif("R0lGOD", "", "not-a-server"), "rejected: could not decode the GIF");
}

TEST_F(Files, UploadsDoNotOutliveTheProcess) {
  const std::string id = begin(R"("filename":"half.txt")");
  ASSERT_EQ(push(id, "before the restart"), "18");
  // The application starts again over the same data directory: a new state,
  // cleared as start-up clears it, answering through a new shell.
  auto again = p2p::state::AppState::create(node, dir.path(), {});
  ASSERT_TRUE(again) << again.error().chain();
  (*again)->clear_uploads();
  // Commands reach a state through the shell that manages it, so the new state needs a shell of
  // its own. The first shell and state stay alive and would still answer through call().
  auto shell_again = std::make_shared<platform::shell::RecordingShell>();
  shell_again->data_root = shell->data_root;
  shell_again->state().manage(*again);
  auto call_again = [&](const std::string& name, const std::string& fields) {
    // The result has two layers: the outer one is empty when no answer came, the inner one holds
    // either the answer or an error. Errors get the same "rejected: " prefix that call() gives, so
    // the expected texts look alike.
    auto answer = commands::testing::await_answer(*shell_again, {.command = name, .args_json = fields, .window = "main"});
    if (!answer) return std::string("<no answer>");
    return *answer ? **answer : "rejected: " + answer->error().message();
  };
  EXPECT_FALSE(fs::exists(state->data_dir() / "uploads" / id));
  const std::string gone = "rejected: that upload is not in progress any more";
  EXPECT_EQ(call_again("push_attachment_chunk", R"({"uploadId":")" + id + R"(","dataBase64":")" + base64("more") + "\"}"),
            gone);
  EXPECT_EQ(call_again("finish_attachment", args(R"(,"uploadId":")" + id + "\"")), gone);
  // Pushing to the old id must not create its file again.
  EXPECT_FALSE(fs::exists(state->data_dir() / "uploads" / id));
  EXPECT_TRUE((*again)->ledger().records().empty());
}

// The server's host is listed first but its file service is down, and the
// file's writer is a device that is never online.
TEST_F(Files, AnUnreachableWriterAndHostAreBothReported) {
  const quor::testing::TempDir vps_dir;
  auto started = rt.block_on(quor::testing::LocalVps::start(rt.executor(), vps_dir.path(), {.serves_files = false}));
  ASSERT_TRUE(started) << started.error().chain();
  const std::unique_ptr<quor::testing::LocalVps> vps = *std::move(started);
  const std::string bound =
      call("bind_server_host", R"({"namespaceId":")" + ns_text + R"(","code":")" + vps->host_code() + "\"}");
  EXPECT_NE(bound.find("\"host\":{"), std::string::npos) << bound;

  // This device is a set of keys with no node behind it, so it can sign a message but never serve
  // a file.
  const p2p::authority::testing::Device offline;
  const std::string hash = core::blake3::hash(as_bytes("far away")).to_hex();
  schema::MessageEnvelope envelope;
  envelope.kind = schema::MessageKind::file;
  envelope.attachments = std::vector<schema::Attachment>{
      {.blob_hash = hash, .filename = "far.bin", .size = 8, .mime = "application/octet-stream"}};
  // The record is put straight into the store as if it had arrived from the offline device. That
  // makes the device the file's writer, and so one of those to ask for it.
  put_record(offline.author, schema::message_key("pub", 10, offline.id(), "far"), envelope);
  // "null" means that the download was started. How it ended is told later by an event on the
  // shell, which is why the loop below polls.
  EXPECT_EQ(call("download_blob", args(R"(,"hash":")" + hash + "\"")), "null");
  std::string failed;
  // Waits for up to 6,000 rounds of 20 ms, about two minutes, since attempts to connect take a
  // while to give up.
  for (int i = 0; i < 6000 && failed.empty(); ++i) {
    for (const auto& [event, payload] : shell->emitted())
      if (event == "blob-download-failed") failed = payload;
    if (failed.empty()) rt.block_on(platform::runtime::sleep(std::chrono::milliseconds(20)));
  }
  // The wording for several candidates shows that both the host and the writer were tried; a
  // single one gives "the sender could not be reached".
  EXPECT_EQ(failed,
            final_payload(hash, "reason", "nobody who has it could be reached — try again when the sender is online"));
  rt.block_on(vps->stop());
}

// Real nodes: O sends files into "general", which O and N sync; N fetches.
class FileDownloads : public commands::testing::LoopbackCommands {
 protected:
  void SetUp() override {
    LoopbackCommands::SetUp();
    // Each peer gets its own application directory, so a file found under one peer's downloads was
    // fetched by that peer.
    for (p2p::testing::Peer* p : {&o, &m, &n}) p->shell->data_root = p->dir.path() / "app";
    // A fatal check inside a helper returns from that helper alone. The wrapper makes set-up stop
    // here too instead of going on with half a server.
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
    for (const char* id : {"general", "vault"}) {
      schema::ChannelMeta c;
      c.name = id;
      c.created_at = 1;
      c.created_by = o.device();
      c.is_private = std::string_view(id) == "vault";
      o.write_record(schema::channel_meta_key(id), c);
      // N has to hold each channel's record before a test uses the channel. Otherwise the first
      // message could race with the record it depends on.
      ASSERT_TRUE(eventually([&] { return n.holds(*n.server, o.author(), schema::channel_meta_key(id)); }));
    }
    auto at_o = p2p::content::writing_doc(*o.state, ns);
    auto at_n = p2p::content::writing_doc(*n.state, ns);
    ASSERT_TRUE(at_o && at_n);
    ASSERT_TRUE(run(at_n->start_sync({o.addr()})));
    ASSERT_TRUE(run(at_o->start_sync({n.addr()})));
  }
  // Adds no channel, so each caller that needs one names it. The rest must be empty or start with
  // a comma.
  std::string args(const std::string& rest) { return R"({"namespaceId":")" + ns_text + "\"" + rest + "}"; }
  // O sends a file of these bytes into the channel; N holds the message.
  Attachment send(const std::string& name, const std::string& bytes, const std::string& channel = "general") {
    const fs::path path = outbox.path() / name;
    write_file(path, bytes);
    const std::string answer =
        call(o, "send_file", args(R"(,"channelId":")" + channel + R"(","filePath":")" + path.string() + "\""));
    auto a = formats::json::read<Attachment>(std::string_view(answer));
    EXPECT_TRUE(a) << answer;
    // Waits until N's newest message in the channel lists attachments, as a message's content may
    // come after its record. An earlier file in the same channel would also satisfy this, so it
    // tells of the new file only when that is the channel's first.
    EXPECT_TRUE(eventually([&] {
      auto listed = run(message::list_messages(*n.state, ns, channel, std::nullopt, 50));
      return listed && !listed->empty() && listed->back().attachments;
    }));
    return a ? *a : Attachment();
  }
  // The single final event for the hash on the peer's shell, once it came.
  std::string outcome(p2p::testing::Peer& p, const std::string& hash) {
    // Returns the event's name, a space and the payload. Callers that care just about success
    // compare the first 22 characters, the length of "blob-download-complete".
    std::string found;
    EXPECT_TRUE(eventually([&] {
      for (const char* event : {"blob-download-complete", "blob-download-failed"})
        for (const std::string& payload : p.emitted(event))
          if (payload.find(hash) != std::string::npos) found = std::string(event) + " " + payload;
      return !found.empty();
    }));
    return found;
  }

  void TearDown() override {
    // The VPS double runs on this fixture's runtime, so it is stopped before the base class takes
    // its parts down. Tests that never bind a host have none.
    if (vps) rt.block_on(vps->stop());
    LoopbackCommands::TearDown();
  }
  // O binds its server to the VPS double, and N reads the binding.
  void bind_host() {
    auto started = rt.block_on(quor::testing::LocalVps::start(rt.executor(), vps_dir.path()));
    ASSERT_TRUE(started) << started.error().chain();
    vps = *std::move(started);
    const std::string bound = call(o, "bind_server_host", args(R"(,"code":")" + vps->host_code() + "\""));
    ASSERT_NE(bound.find("\"host\":{"), std::string::npos) << bound;
    // N picks whom to ask from its own copy of the server's records, so a download started before
    // the binding arrives would not know of the host.
    ASSERT_TRUE(eventually([&] { return run(p2p::host::binding_in_force(*n.state, ns)).has_value(); }));
  }

  // Where the user keeps the files O sends: outside every data directory.
  quor::testing::TempDir outbox;
  quor::testing::TempDir vps_dir;
  // Declared after its directory so that it is destroyed first, while the directory still exists.
  std::unique_ptr<quor::testing::LocalVps> vps;
};

TEST_F(FileDownloads, AMemberFetchesAnAttachmentWithProgressIntoItsDownloads) {
  // Over a MiB: the downloader tells its progress once per MiB.
  const std::string bytes = pattern(2'500'000, 'd');
  const Attachment a = send("photo.JPG", bytes);
  const fs::path target = n.dir.path() / "app" / "downloads" / (a.blob_hash + ".jpg");
  // Knowing the message is not enough: the path is null until the file has been saved.
  EXPECT_EQ(call(n, "get_blob_path", R"({"hash":")" + a.blob_hash + R"(","filename":"photo.JPG"})"), "null");
  EXPECT_EQ(call(n, "download_blob", args(R"(,"hash":")" + a.blob_hash + R"(","channelId":"general")")), "null");
  EXPECT_EQ(outcome(n, a.blob_hash),
            "blob-download-complete " + final_payload(a.blob_hash, "path", target.string()));
  EXPECT_EQ(read_file(target), bytes);
  // The folder is the user's alone, as every folder of the data directory.
  struct stat folder {};
  ASSERT_EQ(::stat(target.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  // The file holds two full MiB (2,097,152 bytes) and a rest, so at least one progress event must
  // have come.
  const auto progress = n.emitted("blob-download-progress");
  ASSERT_FALSE(progress.empty());
  for (const std::string& p : progress) EXPECT_NE(p.find(R"("total":2500000)"), std::string::npos) << p;
  EXPECT_EQ(n.emitted("blob-download-failed").size(), 0u);

  EXPECT_EQ(call(n, "get_blob_path", R"({"hash":")" + a.blob_hash + R"(","filename":"photo.JPG"})"),
            formats::json::write(target.string()));
  // The extension is part of the name on disk, so another extension points to a file that does not
  // exist. A malformed hash is answered with null here, where download_blob refuses it.
  EXPECT_EQ(call(n, "get_blob_path", R"({"hash":")" + a.blob_hash + R"(","filename":"photo.png"})"), "null");
  EXPECT_EQ(call(n, "get_blob_path", R"({"hash":"../)" + a.blob_hash + R"("})"), "null");

  // The sender's own download needs nobody: the blob is here already.
  EXPECT_EQ(call(o, "download_blob", args(R"(,"hash":")" + a.blob_hash + "\"")), "null");
  EXPECT_EQ(outcome(o, a.blob_hash).substr(0, 22), "blob-download-complete");
  EXPECT_EQ(read_file(o.dir.path() / "app" / "downloads" / (a.blob_hash + ".jpg")), bytes);

  // The server id is not valid either, so this answer shows that the hash is checked first.
  EXPECT_EQ(call(n, "download_blob", R"({"namespaceId":"x","hash":"a/b"})"), "rejected: invalid content hash");
  EXPECT_EQ(call(n, "download_blob", args(R"(,"hash":"abc")")), "rejected: invalid content hash");
  // The hash is well formed, but no message names it. With nobody to ask, the call is refused at
  // once instead of starting a download that ends in an event.
  EXPECT_EQ(call(n, "download_blob", args(R"(,"hash":")" + std::string(64, '0') + "\"")),
            "rejected: could not find who is sharing this file");
}

TEST_F(FileDownloads, APrivateChannelsFileIsSealedEverywhereButOpensOnAMember) {
  ASSERT_TRUE(run(p2p::channelkeys::issue(*o.state, ns, "vault", 0, {o.account(), n.account()})));
  // Without the channel's key, N could neither read the message nor open the file, so the test
  // waits for the key before anything is sent.
  ASSERT_TRUE(eventually([&] { return run(message::sealing_key(*n.state, ns, "vault")).has_value(); }));
  const std::string bytes = pattern(150'000, 's');
  const Attachment a = send("secret.txt", bytes, "vault");
  auto held = o.node.stores().second->read(*core::blake3::Hash::parse(a.blob_hash));
  ASSERT_TRUE(held);
  EXPECT_EQ(std::string(as_chars(*held)).find(bytes.substr(1000, 64)), std::string::npos);

  EXPECT_EQ(call(n, "download_blob", args(R"(,"hash":")" + a.blob_hash + "\"")), "null");
  EXPECT_EQ(outcome(n, a.blob_hash).substr(0, 22), "blob-download-complete");
  EXPECT_EQ(read_file(n.dir.path() / "app" / "downloads" / (a.blob_hash + ".txt")), bytes);

  // A readable message whose file was sealed under a key not held here.
  schema::Attachment foreign{.blob_hash = std::string(64, 'b'), .filename = "f.bin", .size = 1, .mime = "x/y",
                             .sealed = core::groupkey::FileSeal{.epoch = 9, .nonce = std::string(14, '0')}};
  // Posts the message without storing a blob. The channel is open, so N can read the message, and
  // the refusal can come from the file's own seal alone.
  ASSERT_TRUE(run(send_file_message(*o.state, ns, "general", foreign, std::nullopt, std::nullopt, std::nullopt)));
  // The call is repeated because N cannot know about the seal, and so cannot give this refusal,
  // before it has the message.
  ASSERT_TRUE(eventually([&] {
    (void)run(message::list_messages(*n.state, ns, "general", std::nullopt, 50));  // fetches the content
    return call(n, "download_blob", args(R"(,"hash":")" + foreign.blob_hash + "\"")) ==
           "rejected: this device does not hold the key that file was sealed under";
  }));
}

TEST_F(FileDownloads, TheHostIsAskedFirstAndHoldsOnlyTheSealedBytesOfAPrivateFile) {
  ASSERT_NO_FATAL_FAILURE(bind_host());
  ASSERT_TRUE(run(p2p::channelkeys::issue(*o.state, ns, "vault", 0, {o.account(), n.account()})));
  ASSERT_TRUE(eventually([&] { return run(message::sealing_key(*n.state, ns, "vault")).has_value(); }));
  const std::string bytes = pattern(300'000, 'v');
  const Attachment a = send("harbour-plans.txt", bytes, "vault");
  // O's courier takes the file to the host, as it does every sent file.
  const auto ctx = p2p::sync::Context::of(*o.shell, rt.executor());
  ASSERT_TRUE(ctx);
  (void)run(p2p::delivery::courier_round(*ctx));
  ASSERT_EQ(vps->blobs()->status(*core::blake3::Hash::parse(a.blob_hash)).kind,
            platform::blobs::BlobStatus::kComplete);
  const std::string plain_run = bytes.substr(123'456, 64);
  // Looks through every regular file in the host's directory, not just its blobs, so a plain copy
  // left in a temporary file would be found as well.
  for (const auto& held : fs::recursive_directory_iterator(vps_dir.path())) {
    if (!held.is_regular_file()) continue;
    EXPECT_EQ(read_file(held.path()).find(plain_run), std::string::npos) << held.path();
  }

  // N knows the host's address, as taking the host up teaches it. Both the
  // host and the writer hold the file: the host, listed first, serves it.
  n.node.endpoint().add_node_addr(quor::testing::loopback_addr(vps->endpoint()));
  const std::size_t asked = vps->blob_endings().size();
  EXPECT_EQ(call(n, "download_blob", args(R"(,"hash":")" + a.blob_hash + "\"")), "null");
  EXPECT_EQ(outcome(n, a.blob_hash).substr(0, 22), "blob-download-complete");
  EXPECT_EQ(read_file(n.dir.path() / "app" / "downloads" / (a.blob_hash + ".txt")), bytes);
  // Exactly one more request ended at the host. Had N fetched from the writer, the bytes would be
  // the same but this count would not have moved.
  EXPECT_EQ(vps->blob_endings().size(), asked + 1);
}

TEST_F(FileDownloads, ARemovedMemberIsRefusedBeforeItsFileIsRead) {
  const std::string bytes = pattern(5'000, 'k');
  write_file(outbox.path() / "kept.txt", bytes);
  write_file(n.state->data_dir() / "own.txt", "private");
  // The upload is begun and filled while N is still a member, so that finishing it later is
  // refused for the removal and not for an unknown or empty upload.
  const std::string upload_id = call(n, "begin_attachment", R"({"filename":"up.txt"})");
  const std::string upload = formats::json::read<std::string>(std::string_view(upload_id)).value_or("");
  ASSERT_EQ(call(n, "push_attachment_chunk", R"({"uploadId":")" + upload + R"(","dataBase64":")" + base64("ten bytes!") + "\"}"),
            "10");
  ASSERT_EQ(call(o, "remove_member", args(R"(,"memberId":")" + n.account() + "\"")), "null");
  // The refusal is decided on N's own state, so N must have learned of its removal before the
  // calls below.
  ASSERT_TRUE(eventually([&] { return run(server::we_are_removed(*n.state, ns)); }));

  const std::string removed = "rejected: permission denied: you have been removed from this server";
  // Each path would be sent, or fail its own way, were it read first.
  for (const fs::path& path : {outbox.path() / "kept.txt", outbox.path() / "missing", n.state->data_dir() / "own.txt"}) {
    EXPECT_EQ(call(n, "send_file", args(R"(,"channelId":"general","filePath":")" + path.string() + "\"")), removed)
        << path;
  }
  EXPECT_EQ(call(n, "finish_attachment", args(R"(,"channelId":"general","uploadId":")" + upload + "\"")), removed);
  EXPECT_EQ(call(n, "send_gif", args(R"(,"channelId":"general","filename":"a.gif","dataBase64":")" + base64("GIF89a") + "\"")),
            removed);
  EXPECT_TRUE(n.state->ledger().records().empty());
  // The file that could have been sent did not even enter N's blob store, so the membership check
  // comes before the file is added.
  EXPECT_EQ(n.node.stores().second->status(core::blake3::hash(as_bytes(bytes))).kind,
            platform::blobs::BlobStatus::kMissing);
}

TEST_F(FileDownloads, AnUnreachableSenderIsReportedByHowManyWereAsked) {
  const Attachment a = send("report.final-version", pattern(1000, 'r'));
  // M must not hold the blob already, since a download of a local blob completes without asking
  // anyone.
  ASSERT_TRUE(m.node.stores().second->status(*core::blake3::Hash::parse(a.blob_hash)).kind ==
              platform::blobs::BlobStatus::kMissing);
  // Freshly made keys belong to no running node, so connecting to them has to fail.
  const core::crypto::PublicKey gone = core::crypto::SigningKey::generate().public_key();
  const core::crypto::PublicKey also_gone = core::crypto::SigningKey::generate().public_key();
  struct Case {
    std::vector<core::crypto::PublicKey> providers;
    std::string reason;
  };
  for (const Case& c : {Case{{gone}, "the sender could not be reached"},
                        Case{{gone, also_gone},
                             "nobody who has it could be reached — try again when the sender is online"}}) {
    // Events pile up on the same shell from one case to the next, so the earlier count is needed
    // to see that each download adds exactly one failure.
    const std::size_t failed = m.emitted("blob-download-failed").size();
    // Calls the downloader directly, skipping the search for people who have the file, so that the
    // test decides how many are asked.
    run(run_download(m.shell, m.node,
                     Download{.hash_text = a.blob_hash, .hash = *core::blake3::Hash::parse(a.blob_hash),
                              .providers = c.providers, .filename = a.filename, .size = a.size}));
    const auto now_failed = m.emitted("blob-download-failed");
    ASSERT_EQ(now_failed.size(), failed + 1);
    EXPECT_EQ(now_failed.back(), final_payload(a.blob_hash, "reason", c.reason));
    EXPECT_TRUE(m.emitted("blob-download-complete").empty());
  }
}

}  // namespace
}  // namespace quor::commands::blob
