#include "platform/shell/web_extension/codecs_gate.h"

#include <chrono>

#include "platform/shell/web_extension/gstreamer_start.h"

namespace quor::platform::shell::web_extension {
namespace {

// A start that takes longer than this is taken as failed, so a stuck plugin
// scan costs the page its video, not its whole window.
constexpr std::chrono::seconds kLongestWait{20};

// Each interface with what it needs (a MediaLevel). Every one of them makes
// GStreamer objects, which abort the process before GStreamer has started;
// VideoEncoder also needs the mended AV1 encoder. Once the start is done
// each global is kept or deleted at once; before, it becomes an accessor
// whose first read starts GStreamer and waits for it, then puts the original
// back or deletes it for good (only `in` before that read still sees it).
// Workers get no gate: the page reads these on its own thread before it
// hands video to one. No page script has run yet, so the builtins used here
// are the engine's own.
constexpr char kGate[] = R"JS((levelOf, started) => {
  const needs = { VideoEncoder: 2, VideoDecoder: 1, VideoFrame: 1, AudioEncoder: 1, AudioDecoder: 1, AudioData: 1 };
  for (const [name, need] of Object.entries(needs)) {
    const original = Object.getOwnPropertyDescriptor(globalThis, name);
    if (!original || !original.configurable) continue;
    const settle = () => {
      if (levelOf() >= need) Object.defineProperty(globalThis, name, original);
      else delete globalThis[name];
    };
    if (started) {
      settle();
      continue;
    }
    Object.defineProperty(globalThis, name, {
      configurable: true,
      enumerable: original.enumerable,
      get() { settle(); return globalThis[name]; },
      set(value) { settle(); globalThis[name] = value; },
    });
  }
})JS";

gint level_of(gpointer) {
  return static_cast<gint>(start_gstreamer(kLongestWait));
}

}  // namespace

void gate_codecs(WebKitScriptWorld* world, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* gate = jsc_context_evaluate(context, kGate, -1);
  JSCValue* level = jsc_value_new_function(context, "levelOf", G_CALLBACK(level_of), nullptr, nullptr, G_TYPE_INT, 0);
  JSCValue* done = jsc_value_function_call(gate, JSC_TYPE_VALUE, level, G_TYPE_BOOLEAN,
                                           gstreamer_started() ? TRUE : FALSE, G_TYPE_NONE);
  g_object_unref(done);
  g_object_unref(level);
  g_object_unref(gate);
  g_object_unref(context);
}

}  // namespace quor::platform::shell::web_extension
