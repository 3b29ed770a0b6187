// Keeps a page's WebCodecs interfaces behind GStreamer's start: the first
// read of one starts it and waits (gstreamer_start.h), and an interface this
// web process cannot run is taken out of the page's world, so the page's own
// feature checks (`typeof VideoEncoder`) tell the truth.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace quor::platform::shell::web_extension {

// Call on "window-object-cleared": before any script of the frame runs.
void gate_codecs(WebKitScriptWorld* world, WebKitFrame* frame);

}  // namespace quor::platform::shell::web_extension
