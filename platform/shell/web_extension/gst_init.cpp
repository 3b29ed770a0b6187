// Loaded by WebKit into every web process before any page script runs, to
// initialise GStreamer there. WebKitGTK's WebCodecs path uses GStreamer
// without initialising it, and the first VideoDecoder a page makes would
// otherwise abort the whole web process.
//
// GStreamer is reached through dlopen rather than linked: WebKit has already
// loaded it into the process, and this keeps its headers out of the build.

#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  void* gstreamer = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
  if (!gstreamer) gstreamer = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!gstreamer) return;
  using InitCheck = int (*)(int*, char***, void**);
  if (auto init = reinterpret_cast<InitCheck>(dlsym(gstreamer, "gst_init_check"))) init(nullptr, nullptr, nullptr);
}
