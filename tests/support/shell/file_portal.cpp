/*
 * Plays the desktop portal on a test's session bus, so that the file dialogs of an application
 * under test are answered without a screen dialog. `FilePortal::start` opens the bus connection,
 * registers the three interfaces, claims the portal's name and then hands the private main context
 * to a thread. On that thread `answer_call` receives the calls, and a dialog takes the oldest path
 * queued by `choose`. The queue is what the test's thread and the portal's thread share, under the
 * mutex. The destructor ends the thread before it closes the connection, as the registered
 * callbacks hold a plain pointer to the portal.
 */
#include "tests/support/shell/file_portal.h"

#include <gio/gio.h>

#include <string_view>
#include <utility>

namespace quor::testing::shell {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
// No object is registered for this interface. It is just the name under which the "Response"
// signal goes out from a request's path.
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

// Both dialogs take the same arguments and answer the request's path; the
// choice follows as the request's "Response" signal. Owning the portal's
// name makes GLib ask it for proxies and the network's state too (the same
// variable turns those on), so it answers them as an open network would.
constexpr char kPortalXml[] =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/></interface>"
    "<interface name='org.freedesktop.portal.ProxyResolver'>"
    "<method name='Lookup'><arg type='s' direction='in'/><arg type='as' direction='out'/></method>"
    "<property name='version' type='u' access='read'/></interface>"
    "<interface name='org.freedesktop.portal.NetworkMonitor'>"
    "<method name='GetStatus'><arg type='a{sv}' direction='out'/></method>"
    "<method name='GetAvailable'><arg type='b' direction='out'/></method>"
    "<method name='GetMetered'><arg type='b' direction='out'/></method>"
    "<method name='GetConnectivity'><arg type='u' direction='out'/></method>"
    "<method name='CanReach'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<property name='version' type='u' access='read'/></interface></node>";

// The network's full connectivity, in the monitor's numbering.
constexpr guint32 kFullConnectivity = 4;

// The path the asking side already listens on: its unique name without the
// colon, dots as underscores, then the token it sent.
std::string request_path(const char* sender, GVariant* options) {
  // With sender ":1.42" and token "t7" the result is
  // "/org/freedesktop/portal/desktop/request/1_42/t7". A path that differs in any character would
  // leave the asking side waiting, as it listens on its own computed path.
  std::string name = sender[0] == ':' ? sender + 1 : sender;
  for (char& ch : name)
    if (ch == '.') ch = '_';
  // Stays in force when the options hold no "handle_token" string, because a failed lookup leaves
  // the variable alone. On success it points into `options`, which must therefore outlive the
  // building of the path.
  const char* token = "portal";
  (void)g_variant_lookup(options, "handle_token", "&s", &token);
  return std::string(kPortalPath) + "/request/" + name + "/" + token;
}

void answer_dialog(FilePortal& portal, GDBusConnection* bus, const char* sender, GVariant* parameters,
                   GDBusMethodInvocation* invocation) {
  // The third argument, index 2, is the a{sv} dictionary in both dialog methods, which is why one
  // function can serve the two.
  GVariant* options = g_variant_get_child_value(parameters, 2);
  const std::string path = request_path(sender, options);
  g_variant_unref(options);
  const auto choice = portal.next_choice();
  // The method's reply carries the request's path alone and goes out before the signal, so the
  // asking side sees its request accepted before the choice arrives.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (choice) {
    gchar* uri = g_filename_to_uri(choice->c_str(), nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    g_free(uri);
  }
  // 0 is a choice made, 1 a dialog the user cancelled.
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), kRequestInterface, "Response",
                                g_variant_new("(ua{sv})", choice ? 0u : 1u, &results), nullptr);
}

void answer_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // The three interfaces share this handler and are told apart by method name alone, which works
  // as long as no two of them declare the same name.
  const std::string_view name = method;
  if (name == "OpenFile" || name == "SaveFile")
    return answer_dialog(*static_cast<FilePortal*>(self), bus, sender, parameters, invocation);
  if (name == "Lookup") {
    // GIO's way of saying that no proxy is to be used.
    const gchar* direct[] = {"direct://", nullptr};
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
  }
  // Gathers in one dictionary what GetAvailable, GetMetered and GetConnectivity answer singly, so
  // a change to one of those answers belongs here too.
  if (name == "GetStatus") {
    GVariantBuilder status;
    g_variant_builder_init(&status, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&status, "{sv}", "available", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&status, "{sv}", "metered", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&status, "{sv}", "connectivity", g_variant_new_uint32(kFullConnectivity));
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &status));
  }
  if (name == "GetConnectivity")
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", kFullConnectivity));
  // GetAvailable and CanReach say yes, GetMetered no.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", name != "GetMetered"));
}

GVariant* portal_version(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
  return g_variant_new_uint32(3);
}

// The setter is null because the XML declares its properties as read-only.
constexpr GDBusInterfaceVTable kPortalCalls = {answer_call, portal_version, nullptr, {}};

}  // namespace

Result<std::unique_ptr<FilePortal>> FilePortal::start(const std::string& bus_address) {
  std::unique_ptr<FilePortal> portal(new FilePortal());
  portal->context_ = g_main_context_new();
  // The bus's calls are served on the context that is the thread's default
  // while the object is registered: the portal's own.
  g_main_context_push_thread_default(portal->context_);
  GError* error = nullptr;
  portal->bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GDBusNodeInfo* node = portal->bus_ ? g_dbus_node_info_new_for_xml(kPortalXml, &error) : nullptr;
  if (node) {
    // Stops at the first failure, as GLib wants an empty error on entry to a call. The raw pointer
    // given as user data stays valid when the unique_ptr is moved to the caller, since the object
    // itself does not move.
    for (GDBusInterfaceInfo** face = node->interfaces; *face && !error; ++face)
      (void)g_dbus_connection_register_object(portal->bus_, kPortalPath, *face, &kPortalCalls, portal.get(), nullptr,
                                              &error);
    g_dbus_node_info_unref(node);
  }
  GVariant* owned = error ? nullptr
                          : g_dbus_connection_call_sync(portal->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", kPortalName, 4u /* do not queue */),
                                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // Popped on success and failure alike, and before the thread starts: a context has one owner at
  // a time, and the thread pushes it for itself.
  g_main_context_pop_thread_default(portal->context_);
  if (error) {
    std::string why = error->message;
    g_error_free(error);
    return fail("the file chooser could not serve the bus: " + why);
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // 1 means this connection now owns the name. As the request refuses to queue, a name held by
  // somebody else gives another number at once.
  if (reply != 1) return fail("the file chooser's name is taken on the bus");
  portal->thread_ = std::thread([p = portal.get()] {
    g_main_context_push_thread_default(p->context_);
    while (!p->stop_) g_main_context_iteration(p->context_, TRUE);
    g_main_context_pop_thread_default(p->context_);
  });
  return portal;
}

FilePortal::~FilePortal() {
  if (thread_.joinable()) {
    // Set before the wakeup, so that the loop finds it true when its blocking iteration returns.
    // In the other order the thread could go back to sleep and the join would hang.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }
  if (bus_) {
    (void)g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (context_) g_main_context_unref(context_);
}

void FilePortal::choose(std::filesystem::path file) {
  // Choices are used in order and by either kind of dialog: after choosing A and B, the first
  // dialog gets A, the second B and a third is cancelled. An unused choice waits for a later
  // dialog.
  std::lock_guard lock(mutex_);
  choices_.push_back(std::move(file));
}

std::optional<std::filesystem::path> FilePortal::next_choice() {
  std::lock_guard lock(mutex_);
  if (choices_.empty()) return std::nullopt;
  auto file = std::move(choices_.front());
  choices_.pop_front();
  return file;
}

}  // namespace quor::testing::shell
