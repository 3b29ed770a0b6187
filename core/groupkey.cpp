/*
 * Seals and opens channel keys, messages and files with one AEAD cipher; keys and messages become
 * hex text, file records stay raw bytes. A channel key travels under the wrap that
 * MasterKey::wrap_key() derives for two accounts, and then itself seals content and files. A file
 * is cut into pieces of kPieceLen, and the nonce of each holds its position and whether it is the
 * last, so a record that is moved, dropped or cut off fails to open. Opening runs the same loop
 * over records of kRecordLen.
 */
#include "core/groupkey.h"

#include <algorithm>

#include "core/hex.h"
#include "core/master.h"
#include "core/public_key.h"
#include "core/schema.h"

namespace quor::core::groupkey {
namespace {

std::optional<crypto::AeadNonce> decode_nonce(std::string_view text) {
  return hex_decode_array<12>(text);
}

// The source of a file being sealed: an open file or bytes in memory.
class Source {
 public:
  // The file is only borrowed and must outlive this Source.
  explicit Source(File* file) : file_(file) {}
  explicit Source(ByteView bytes) : bytes_(bytes) {}

  // Both kinds of source keep the rule of File::read_full(): fewer bytes than asked means the end,
  // and 0 means nothing was left.
  Result<std::size_t> read_full(std::span<std::uint8_t> buffer) {
    if (file_ != nullptr) return file_->read_full(buffer);
    const std::size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  File* file_ = nullptr;
  ByteView bytes_;
};

// Reads one piece or record; the OS error becomes the cause.
Result<std::size_t> read_piece(Source& source, Bytes& buffer, std::size_t len) {
  buffer.resize(len);
  auto n = source.read_full(buffer);
  if (!n) return fail(std::move(n).error().context("reading the file"));
  // Cut to what arrived, so the size of the buffer tells the sealing and opening loops whether the
  // source ended.
  buffer.resize(*n);
  return *n;
}

// Reads one piece ahead, because the nonce of a piece must say whether another follows. A source
// of 65536 bytes gives one record marked last, 65537 bytes give a full record and one of 17 bytes,
// and an empty source still gives one record that is only the tag.
Result<FileSeal> seal_pieces(const ChannelKey& key, std::uint32_t epoch, Source source, File& destination) {
  // One channel key can seal many files whose counters all start at 0; the random prefix keeps
  // their nonces apart.
  const NoncePrefix prefix = crypto::random_array<7>();
  Bytes current, next;
  QUOR_TRY(read_piece(source, current, kPieceLen));
  std::uint32_t counter = 0;
  while (true) {
    bool last = current.size() < kPieceLen;
    if (!last) {
      QUOR_TRY(read_piece(source, next, kPieceLen));
      last = next.empty();
    }
    const Bytes sealed = crypto::aead_seal(key, piece_nonce(prefix, counter, last), current);
    auto written = destination.write_all(sealed);
    if (!written) return fail(std::move(written).error().context("writing the sealed file"));
    if (last) break;
    // Wrapping to 0 would repeat the counters of the first pieces under the same key and prefix.
    // The limit is 2^32 pieces of 64 KiB, or 2^48 bytes.
    if (counter == UINT32_MAX) return fail("that file is too large to seal");
    ++counter;
    std::swap(current, next);
  }
  // Closed by hand because the destructor would drop an error that only close() reports.
  auto closed = destination.close();
  if (!closed) return fail(std::move(closed).error().context("writing the sealed file"));
  return FileSeal{epoch, hex_encode(prefix)};
}

}  // namespace

ChannelKey new_key() { return crypto::random_array<32>(); }

Result<SealedKey> seal_key(const master::MasterKey& sealer, const crypto::PublicKey& recipient,
                           const ChannelKey& key) {
  auto sealed = QUOR_TRY(seal_keys(sealer, recipient, std::span(&key, 1)));
  return std::move(sealed.front());
}

Result<std::vector<SealedKey>> seal_keys(const master::MasterKey& sealer, const crypto::PublicKey& recipient,
                                         std::span<const ChannelKey> keys) {
  // libsodium refuses keys that are not usable points; the seal fails with them.
  auto wrap = sealer.wrap_key(recipient);
  if (!wrap) return fail("could not seal the channel key");
  const std::string from = sealer.account_id();
  std::vector<SealedKey> sealed;
  sealed.reserve(keys.size());
  for (const ChannelKey& key : keys) {
    // A fresh nonce for each key under the one wrap.
    const crypto::AeadNonce nonce = crypto::random_array<12>();
    sealed.push_back(SealedKey{from, hex_encode(nonce), hex_encode(crypto::aead_seal(*wrap, nonce, key)), {}, {}});
  }
  crypto::wipe(*wrap);
  return sealed;
}

// Works out the sealer's wrap from the other side: the receiver's secret with the sender's public
// key gives the same value as in seal_keys(). With another account in from_account the wrap
// differs and the open fails.
Result<ChannelKey> open_key(const SealedKey& sealed, const master::MasterKey& receiver) {
  auto sender = parse_public_key(sealed.from_account);
  if (!sender) return fail(std::move(sender).error().context("that key was sealed by nobody recognisable"));
  auto wrap = receiver.wrap_key(*sender);
  if (!wrap) return fail("that key was sealed by nobody recognisable");
  auto nonce = decode_nonce(sealed.nonce);
  if (!nonce) return fail("damaged nonce");
  auto ciphertext = hex_decode(sealed.ciphertext);
  if (!ciphertext) return fail("damaged key");
  auto opened = crypto::aead_open(*wrap, *nonce, *ciphertext);
  // Wiped before the result is looked at, so a failed open clears it too.
  crypto::wipe(*wrap);
  if (!opened) return fail("that key was not sealed to this account");
  // The tag vouches for the bytes but not for their number, and the copy below has room for
  // exactly 32.
  if (opened->size() != 32) {
    crypto::wipe(*opened);
    return fail("that is not a channel key");
  }
  ChannelKey key;
  std::copy(opened->begin(), opened->end(), key.begin());
  crypto::wipe(*opened);
  return key;
}

Result<SealedEnvelope> seal_content(const ChannelKey& key, std::uint32_t epoch, ByteView content) {
  // The cipher's own limit (2^38 - 64 bytes) is far beyond anything held in memory.
  if (content.size() >= (std::uint64_t{1} << 38) - 64) return fail("could not seal the message");
  const crypto::AeadNonce nonce = crypto::random_array<12>();
  return SealedEnvelope{epoch, hex_encode(nonce), hex_encode(crypto::aead_seal(key, nonce, content))};
}

Result<Bytes> open_content(const ChannelKey& key, const SealedEnvelope& envelope) {
  auto nonce = decode_nonce(envelope.nonce);
  if (!nonce) return fail("damaged nonce");
  auto ciphertext = hex_decode(envelope.ciphertext);
  if (!ciphertext) return fail("damaged message");
  auto opened = crypto::aead_open(key, *nonce, *ciphertext);
  if (!opened) return fail("this message was written under a key we do not hold");
  return std::move(*opened);
}

// Counter 258 on a last piece fills bytes 7 to 11 with 0, 0, 1, 2, 1. Sealing and opening both
// take their nonces from here, so another layout would make existing sealed files unreadable.
crypto::AeadNonce piece_nonce(const NoncePrefix& prefix, std::uint32_t counter, bool last) {
  crypto::AeadNonce nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  nonce[7] = static_cast<std::uint8_t>(counter >> 24);
  nonce[8] = static_cast<std::uint8_t>(counter >> 16);
  nonce[9] = static_cast<std::uint8_t>(counter >> 8);
  nonce[10] = static_cast<std::uint8_t>(counter);
  nonce[11] = last ? 1 : 0;
  return nonce;
}

Result<FileSeal> seal_file(const ChannelKey& key, std::uint32_t epoch, File source, File destination) {
  return seal_pieces(key, epoch, Source(&source), destination);
}

Result<FileSeal> seal_file(const ChannelKey& key, std::uint32_t epoch, ByteView source, File destination) {
  return seal_pieces(key, epoch, Source(source), destination);
}

Status open_file(const ChannelKey& key, const FileSeal& seal, File source, File destination) {
  auto prefix = hex_decode_array<7>(seal.nonce);
  if (!prefix) return fail("damaged file nonce");
  Source in(&source);
  Bytes current, next;
  QUOR_TRY(read_piece(in, current, kRecordLen));
  std::uint32_t counter = 0;
  while (true) {
    bool last = current.size() < kRecordLen;
    if (!last) {
      QUOR_TRY(read_piece(in, next, kRecordLen));
      last = next.empty();
    }
    // If a file was cut between two records, its final record was sealed with flag 0 but is opened
    // here with flag 1, so the tag fails. An empty file fails as well, since even an empty source
    // seals to one tag.
    auto opened = crypto::aead_open(key, piece_nonce(*prefix, counter, last), current);
    if (!opened) return fail("this file was not sealed under a key we hold, or it is incomplete");
    auto written = destination.write_all(*opened);
    if (!written) return fail(std::move(written).error().context("writing the opened file"));
    if (last) break;
    if (counter == UINT32_MAX) return fail("that file is too large to open");
    ++counter;
    std::swap(current, next);
  }
  auto closed = destination.close();
  if (!closed) return fail(std::move(closed).error().context("writing the opened file"));
  return ok();
}

Status open_file_to(const ChannelKey& key, const FileSeal& seal, File source,
                    const std::filesystem::path& destination) {
  // The suffix is appended to the full path, so both names share a directory and the rename can
  // replace the target in one step.
  std::filesystem::path temp = destination;
  temp += ".";
  temp += schema::random_id();
  temp += ".opening";
  auto out = File::create_new(temp, 0600);
  if (!out) return fail(std::move(out).error().context("writing the opened file"));
  std::error_code ec;
  // Both files are handed over and closed by the time this returns, so the temporary file is fully
  // written out before it is renamed.
  auto opened = open_file(key, seal, std::move(source), std::move(*out));
  if (!opened) {
    std::filesystem::remove(temp, ec);
    return opened;
  }
  std::filesystem::rename(temp, destination, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return fail(Error(ec.message()).context("writing the opened file"));
  }
  return ok();
}

}  // namespace quor::core::groupkey
