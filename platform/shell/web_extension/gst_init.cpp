// Loaded by WebKit into every web process before any page script runs.
// WebKitGTK's WebCodecs path uses GStreamer without starting it, and the
// first VideoDecoder a page makes would otherwise abort the whole web
// process; its AV1 encoder needs mending besides (av1enc_tracer.h). GStreamer
// starts on a thread of its own (gstreamer_start.h), and the page's WebCodecs
// interfaces wait for it, or are gone where they cannot run (codecs_gate.h).

#include <webkit2/webkit-web-extension.h>

#include "platform/shell/web_extension/codecs_gate.h"
#include "platform/shell/web_extension/gstreamer_start.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  namespace web_extension = quor::platform::shell::web_extension;
  web_extension::start_gstreamer();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(+[](WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
                     web_extension::gate_codecs(world, frame);
                   }),
                   nullptr);
}
