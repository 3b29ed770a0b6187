// Gives every AV1 encoder (GStreamer's av1enc) made in this web process the
// settings, timestamps and key frames that WebKit's VideoEncoder leaves out
// and libaom cannot run or follow a request without.
#pragma once

namespace quor::platform::shell::web_extension {

// Call after GStreamer is initialised. False when the process cannot encode
// AV1 with the settings in place: no av1enc, or the hook was refused.
bool install_av1enc_tracer();

}  // namespace quor::platform::shell::web_extension
