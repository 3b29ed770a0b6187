// Loaded by WebKit into every web process before any page script runs.
// WebKitGTK's WebCodecs path uses GStreamer without starting it, and the
// first VideoDecoder a page makes would otherwise abort the whole web
// process; its AV1 encoder needs mending besides (av1enc_tracer.h). The
// page's WebCodecs interfaces start GStreamer when first read and wait for
// it (gstreamer_start.h), or are gone where they cannot run (codecs_gate.h).
// The process's allocator thread rests as the window's does (allocator_rest.h),
// its scripts are compiled only when hot (script_tiers.h), and the engine's
// code that only the page's start ran is let go once it has settled
// (code_pages.h).

#include <webkit2/webkit-web-extension.h>

#include "platform/runtime/code_pages.h"
#include "platform/shell/allocator_rest.h"
#include "platform/shell/script_tiers.h"
#include "platform/shell/web_extension/codecs_gate.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  namespace web_extension = quor::platform::shell::web_extension;
  quor::platform::shell::rest_allocator_soon();
  // Here, before the process makes its script engine for the first page.
  quor::platform::shell::compile_only_hot_scripts();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(+[](WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
                     web_extension::gate_codecs(world, frame);
                   }),
                   nullptr);
  g_timeout_add_seconds(
      static_cast<guint>(quor::platform::runtime::kStartCodeReleaseAfter.count()),
      +[](gpointer) -> gboolean {
        quor::platform::runtime::release_start_code();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}
