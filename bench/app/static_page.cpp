// The reference the window benchmarks set Quor beside: the same WebKitGTK
// engine in a plain GTK window of the same size, showing a static page that
// runs no script. Started by WebKitWebDriver like Quor (with "--automation"),
// so both pay the driver's share alike; without it, it just shows the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// Text and a little style, so the first contentful paint is a real one.
constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quor</title>
<style>body { font: 15px sans-serif; margin: 2em; background: #1e1f22; color: #dbdee1; }</style></head>
<body><h1>A static page</h1><p>Nothing here runs a script; it is what the engine costs by itself.</p></body></html>)";

// Quor's main window's first size.
constexpr int kWidth = 1100;
constexpr int kHeight = 720;

WebKitWebView* g_view = nullptr;

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quor-static-page");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return g_view; }), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;

  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quor static page");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  // The driver closes its window to end a session; that ends the program.
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  webkit_web_view_load_html(g_view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
