// Loaded by WebKit into every web process before any page script runs, to
// initialise GStreamer there. WebKitGTK's WebCodecs path uses GStreamer
// without initialising it, and the first VideoDecoder a page makes would
// otherwise abort the whole web process. It then mends AV1 encoding (see
// av1enc_tracer.h) and tells the application whether the page may encode.

#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/shell/web_extension/av1enc_tracer.h"
#include "platform/shell/web_extension/messages.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  bool can_encode = gst_init_check(nullptr, nullptr, nullptr) && quor::platform::shell::web_extension::install_av1enc_tracer();
  WebKitUserMessage* message = webkit_user_message_new(quor::platform::shell::web_extension::kVideoEncodingMessage,
                                                       g_variant_new_boolean(can_encode));
  webkit_web_extension_send_message_to_context(extension, message, nullptr, nullptr, nullptr);
}
