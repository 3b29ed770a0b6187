#include "src/commands/blob/upload.h"

#include <utility>

#include "core/base64.h"
#include "core/unicode.h"
#include "src/commands/blob/blob.h"
#include "src/p2p/state/state.h"

namespace quor::commands::blob {

error::AppResult<std::string> begin_attachment(p2p::state::AppState& state, std::string_view filename,
                                               const std::optional<std::string>& mime) {
  std::string name = attachment_filename(filename);
  // A type the page gives is kept as given, spaces and all; only a blank one
  // is guessed.
  std::string type = mime && !core::trim_white_space(*mime).empty() ? *mime : guess_mime(name);
  auto id = state.begin_upload(std::move(name), std::move(type));
  if (!id) return fail(std::move(id).error());
  return *std::move(id);
}

error::AppResult<std::uint64_t> push_attachment_chunk(p2p::state::AppState& state, std::string_view upload_id,
                                                      std::string_view base64) {
  auto piece = core::base64_decode(base64);
  if (!piece) return fail(Error("that chunk was not readable"));
  if (piece->size() > kChunkLimit) {
    state.end_upload(upload_id);
    return fail(Error("that chunk is too large"));
  }
  // A zero advance looks the upload up, refusing an ended one as the state does.
  const auto upload = state.advance_upload(upload_id, 0);
  if (!upload) return fail(std::move(upload).error());
  if (upload->received + piece->size() > kUploadLimit) {
    state.end_upload(upload_id);
    return fail(Error("that file is too large to send"));
  }
  // Appended at the count just read: a piece pushed meanwhile makes this one
  // fail as out of order rather than pass the limit unchecked.
  auto appended = state.append_upload(upload_id, upload->received, *piece);
  if (!appended) return fail(std::move(appended).error());
  return appended->received;
}

}  // namespace quor::commands::blob
