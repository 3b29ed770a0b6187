#include "platform/shell/web_extension/av1enc_tracer.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstring>

// WebKit's VideoEncoder builds an av1enc with max-quantizer left at 0, feeds
// it frames without timestamps and caps without a real frame rate. libaom's
// one-pass rate control then has no room to move and asserts (ratectrl.c)
// after about ten frames, which ends the whole web process; without
// timestamps the bit rate is ignored too. Its rate buffer is libaom's
// default of six seconds, four of them full at the start, so a call could
// spend seconds' worth of bits in a burst. A tracer sees every element
// GStreamer makes in this process, so it mends each av1enc before it starts.

namespace quor::platform::shell::web_extension {
namespace {

// AV1's whole quantizer range, for rate control to choose from.
constexpr guint kWorstQuantizer = 63;
// Two seconds at 30 fps: the longest wait for a key a receiver that missed
// something should have, even when no key is asked for.
constexpr gint kMostFramesBetweenKeys = 60;
// libaom's fastest real-time speed: slower ones fall behind at 720p.
constexpr gint kRealtimeSpeed = 8;
// Caps without a real frame rate get a millisecond time base, so the
// stamped arrival times below keep their precision.
constexpr gint kTimeBaseRate = 1000;
constexpr GstClockTime kFirstFrameDuration = GST_SECOND / 30;
// A real-time sender's rate buffer, in milliseconds, as video calls set it:
// the rate holds to within about a second, and rate control may move the
// quantizer by half the error at once to get back to it.
constexpr guint kRateBufferMs = 1000;
constexpr guint kRateBufferStartMs = 600;
constexpr guint kRateBufferAimMs = 600;
constexpr guint kRateCorrectionPct = 50;

struct QuorAv1encTracer {
  GstTracer parent;
};
struct QuorAv1encTracerClass {
  GstTracerClass parent_class;
};

G_DEFINE_TYPE(QuorAv1encTracer, quor_av1enc_tracer, GST_TYPE_TRACER)

bool is_av1enc(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::strcmp(GST_OBJECT_NAME(factory), "av1enc") == 0;
}

// What one encoder's input probes keep: arrival times for frames that came
// without one, and a key frame asked for.
struct EncoderInput {
  GstElement* encoder;  // owns the pad this hangs on
  GstClockTime first = GST_CLOCK_TIME_NONE;
  GstClockTime last = GST_CLOCK_TIME_NONE;
  gint keys_every = 0;  // the spacing to go back to after an asked key
  bool key_asked = false;
  bool key_given = false;
};

// Marks an encoder input already watched: an encoder may start again.
constexpr char kEncoderInputKey[] = "quor-av1enc-input";

void stamp_arrival(EncoderInput& input, GstPadProbeInfo* info) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (GST_BUFFER_PTS_IS_VALID(buffer)) return;
  GstClockTime now = static_cast<GstClockTime>(g_get_monotonic_time()) * GST_USECOND;
  if (input.first == GST_CLOCK_TIME_NONE) input.first = now;
  GstClockTime pts = now - input.first;
  // Strictly rising at the time base's resolution: libaom refuses a repeat.
  if (input.last != GST_CLOCK_TIME_NONE) pts = std::max(pts, input.last + GST_SECOND / kTimeBaseRate);
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = input.last == GST_CLOCK_TIME_NONE ? kFirstFrameDuration : pts - input.last;
  input.last = pts;
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
}

// av1enc does not pass a forced key frame on to libaom, so an asked key is
// made by allowing no distance between keys for that frame, then restoring
// the spacing. libaom makes the frame after it a key as well: one extra key
// per request, where before no request was honoured at all.
void give_asked_key(EncoderInput& input) {
  if (input.key_given) {
    input.key_given = false;
    g_object_set(input.encoder, "keyframe-max-dist", input.keys_every, nullptr);
  }
  if (!input.key_asked) return;
  input.key_asked = false;
  input.key_given = true;
  g_object_get(input.encoder, "keyframe-max-dist", &input.keys_every, nullptr);
  g_object_set(input.encoder, "keyframe-max-dist", 0, nullptr);
}

GstPadProbeReturn on_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& input = *static_cast<EncoderInput*>(data);
  give_asked_key(input);
  stamp_arrival(input, info);
  return GST_PAD_PROBE_OK;
}

// WebKit's caps say 1/1, which would be libaom's time base: every frame of a
// second would then share one timestamp.
void give_caps_a_frame_rate(GstPadProbeInfo* info) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  gint num = 0;
  gint den = 0;
  if (gst_caps_get_size(caps) == 0) return;
  if (gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) && num > den) return;
  GstCaps* fixed = gst_caps_copy(caps);
  gst_caps_set_simple(fixed, "framerate", GST_TYPE_FRACTION, kTimeBaseRate, 1, nullptr);
  GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(fixed);
  gst_caps_unref(fixed);
  gst_event_unref(event);
}

GstPadProbeReturn on_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) give_caps_a_frame_rate(info);
  else if (gst_event_has_name(event, "GstForceKeyUnit")) static_cast<EncoderInput*>(data)->key_asked = true;
  return GST_PAD_PROBE_OK;
}

void watch_input(GstElement* encoder) {
  GstPad* sink = gst_element_get_static_pad(encoder, "sink");
  if (!sink) return;
  if (g_object_get_data(G_OBJECT(sink), kEncoderInputKey)) {
    gst_object_unref(sink);
    return;
  }
  auto* input = new EncoderInput{encoder};
  g_object_set_data_full(G_OBJECT(sink), kEncoderInputKey, input,
                         [](gpointer data) { delete static_cast<EncoderInput*>(data); });
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_event, input, nullptr);
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, on_frame, input, nullptr);
  gst_object_unref(sink);
}

// Before READY -> PAUSED: WebKit has set its own properties by then, and
// libaom is configured only when the first caps arrive.
void mend_before_start(GObject*, GstClockTime, GstElement* element, GstStateChange change) {
  if (change != GST_STATE_CHANGE_READY_TO_PAUSED || !is_av1enc(element)) return;
  GObject* object = G_OBJECT(element);
  g_object_set(object, "min-quantizer", 0u, "max-quantizer", kWorstQuantizer, "buf-sz", kRateBufferMs,
               "buf-initial-sz", kRateBufferStartMs, "buf-optimal-sz", kRateBufferAimMs, "undershoot-pct",
               kRateCorrectionPct, "overshoot-pct", kRateCorrectionPct, nullptr);
  gint between_keys = 0;
  gint speed = 0;
  g_object_get(object, "keyframe-max-dist", &between_keys, "cpu-used", &speed, nullptr);
  gst_util_set_object_arg(object, "keyframe-mode", "auto");
  if (between_keys == 0 || between_keys > kMostFramesBetweenKeys)
    g_object_set(object, "keyframe-max-dist", kMostFramesBetweenKeys, nullptr);
  if (speed < kRealtimeSpeed) g_object_set(object, "cpu-used", kRealtimeSpeed, nullptr);
  watch_input(element);
}

void quor_av1enc_tracer_class_init(QuorAv1encTracerClass*) {}

void quor_av1enc_tracer_init(QuorAv1encTracer* self) {
  gst_tracing_register_hook(GST_TRACER(self), "element-change-state-pre", G_CALLBACK(mend_before_start));
}

}  // namespace

bool install_av1enc_tracer() {
  GstElementFactory* av1enc = gst_element_factory_find("av1enc");
  if (!av1enc) return false;
  gst_object_unref(av1enc);
  // Hooks live as long as their tracer, so this one is never released.
  static GstTracer* const tracer = GST_TRACER(g_object_new(quor_av1enc_tracer_get_type(), nullptr));
  // A GStreamer built without tracer hooks takes the tracer but never calls it.
  GList* active = gst_tracing_get_active_tracers();
  bool hooked = g_list_find(active, tracer) != nullptr;
  g_list_free_full(active, gst_object_unref);
  return hooked;
}

}  // namespace quor::platform::shell::web_extension
