/*
 * Puts scripted Secret Service objects on a private session bus and answers their calls from a
 * thread of its own. A call first meets a filter on GDBus's thread, which logs it and, in silent
 * mode, drops it; otherwise it is dispatched to the serving thread's main loop, where canned
 * replies lead the client to a prompt. State holds the whole setup and is filled step by step, so
 * its destructor can undo a start that stopped halfway as well as a complete one. The fault mode
 * and the log are shared between threads under one mutex.
 */
#include "tests/support/standard/secret_service.h"

#include <gio/gio.h>

#include <mutex>
#include <string_view>
#include <thread>

namespace quor::testing::standard {

namespace {

// Both a registered object and the prompt handed out by the create calls, so the client's Prompt
// and Dismiss calls reach on_call.
constexpr char kPromptPath[] = "/org/freedesktop/secrets/prompt/p1";
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";

// What libsecret calls on the way to storing an item.
constexpr char kSecretServiceXml[] = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <method name="CreateCollection">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="alias" type="s" direction="in"/>
      <arg name="collection" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/><arg name="results" type="ao" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window_id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
</node>)xml";

}  // namespace

struct SecretServiceDouble::State {
  // Guards fault and calls, which the test's threads and GDBus's thread both touch. The fields
  // below are set up by start before the serving thread runs.
  std::mutex mutex;
  SecretServiceFault fault = SecretServiceFault::kSilent;
  std::vector<std::string> calls;

  // Null until start reaches the step that creates it; the destructor releases only what is set.
  GTestDBus* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::vector<guint> registrations;
  guint filter = 0;
  std::thread serving;

  // The order matters: the loop ends and its thread is joined before the objects, connection and
  // context it uses are released, and the bus goes last because the connection runs over it.
  ~State() {
    if (loop) {
      // Queued, so that a loop not yet running still sees it.
      GSource* stop = g_idle_source_new();
      // Quitting directly would be lost if the thread had not yet entered g_main_loop_run, which
      // marks the loop as running again. As a source in the context, the quit runs on the first
      // iteration instead.
      g_source_set_callback(
          stop, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return gboolean(G_SOURCE_REMOVE); },
          loop, nullptr);
      g_source_attach(stop, context);
      g_source_unref(stop);
    }
    // Not joinable when start failed before creating the thread; the queued source then never runs
    // and goes away with the context.
    if (serving.joinable()) serving.join();
    if (connection) {
      for (guint id : registrations) g_dbus_connection_unregister_object(connection, id);
      if (filter) g_dbus_connection_remove_filter(connection, filter);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (info) g_dbus_node_info_unref(info);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
    if (bus) {
      // The process's own connection to the bus (libsecret keeps it) must
      // outlive the bus rather than end the process with it; not
      // g_test_dbus_down, which would wait for that connection to go.
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
      // Kept, not unreferenced: its disposal would wait on that connection.
      g_test_dbus_stop(bus);
    }
  }
};

namespace {

using State = SecretServiceDouble::State;

// Runs on GDBus's own thread: records each call and, silent, swallows it.
GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  // Replies, signals and this connection's own outgoing messages, such as the RequestName call,
  // pass through unlogged.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  auto* state = static_cast<State*>(data);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  std::lock_guard lock(state->mutex);
  // Logged before the fault is looked at, so swallowed calls count too. Opening a session adds
  // "org.freedesktop.Secret.Service.OpenSession".
  state->calls.push_back(std::string(interface ? interface : "") + "." + (member ? member : ""));
  if (state->fault != SecretServiceFault::kSilent) return message;
  // A filter owns the message it is given: returning it passes it on to the objects, while
  // returning null drops it, and then the reference must be released here. The caller gets no
  // reply, not even an error.
  g_object_unref(message);
  return nullptr;
}

// Runs on the serving thread for all the registered objects, so the method name, and where two
// interfaces share one, the interface, picks the reply. Each branch must answer the invocation
// exactly once, with a tuple matching the out arguments in the XML.
void on_call(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string_view name(method);
  if (name == "OpenSession") {
    const char* algorithm = nullptr;
    GVariant* input = nullptr;
    // "&s" borrows the string from parameters, while "v" hands over a new reference, hence the
    // unref.
    g_variant_get(parameters, "(&sv)", &algorithm, &input);
    g_variant_unref(input);
    // libsecret asks for an encrypted session first and falls back to "plain" when it is told
    // NotSupported, so this error is a normal step on the way to storing an item.
    if (std::string_view(algorithm) != "plain") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "only plain sessions");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
  } else if (name == "SearchItems" && std::string_view(interface) == "org.freedesktop.Secret.Service") {
    // The service answers two lists, unlocked and locked, where the collection's method of the
    // same name below answers one.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0),
                                                                    g_variant_new_objv(nullptr, 0)));
  } else if (name == "SearchItems") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", g_variant_new_objv(nullptr, 0)));
  } else if (name == "ReadAlias") {
    // Whatever alias is asked for, the login collection is the answer.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollectionPath));
  } else if (name == "CreateItem" || name == "CreateCollection") {
    // The path "/" stands for no object yet, and the second path names the prompt the client must
    // go through to get one.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", kPromptPath));
  } else if (name == "Prompt") {
    // Shown to nobody: Completed never comes.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Dismiss") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Sent to the dismissing client alone, from the prompt's own path, with dismissed set to TRUE
    // and "/" as the result. This is the one way a prompt here completes.
    g_dbus_connection_emit_signal(connection, sender, path, "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", TRUE, g_variant_new_object_path("/")), nullptr);
  } else {
    // A method added to the XML without a branch above ends here, so its caller gets an error
    // rather than waiting for a reply.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer) {
  const std::string_view name(property);
  if (name == "Collections") {
    const char* paths[] = {kCollectionPath};
    return g_variant_new_objv(paths, 1);
  }
  if (name == "Items") return g_variant_new_objv(nullptr, 0);
  if (name == "Label") return g_variant_new_string("login");
  if (name == "Locked") return g_variant_new_boolean(TRUE);
  // Created and Modified, whose type "t" is an unsigned 64-bit integer. A property of another type
  // needs its own branch above.
  return g_variant_new_uint64(0);
}

// No setter, since the XML declares each property read-only.
const GDBusInterfaceVTable kVTable = {on_call, on_get_property, nullptr, {}};

// Takes ownership: the message is copied out before the error is freed. Null is accepted.
std::string taken_error(GError* error) {
  std::string text = error ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::unique_ptr<SecretServiceDouble> SecretServiceDouble::start(SecretServiceFault fault, std::string* why) {
  // From here on, an early return drops this pointer, and the destructor of State undoes the steps
  // taken so far.
  auto state = std::make_shared<State>();
  state->fault = fault;
  state->bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(state->bus);
  const char* address = g_test_dbus_get_bus_address(state->bus);
  if (!address) {
    *why = "no private session bus could be started";
    return nullptr;
  }
  // Calls are dispatched to the context current when their object is
  // registered: the serving thread's.
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  g_main_context_push_thread_default(state->context);
  GError* error = nullptr;
  // A connection separate from the process-wide one libsecret uses, so that closing it leaves the
  // client's alone.
  state->connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state->connection) {
    // Installed before the name is requested, so calls made to that name are logged from the first
    // one. The filter holds a bare pointer to State, whose destructor removes it.
    state->filter = g_dbus_connection_add_filter(state->connection, on_message, state.get(), nullptr);
    state->info = g_dbus_node_info_new_for_xml(kSecretServiceXml, &error);
  }
  if (state->info) {
    // The alias path and the login path serve the same collection, so a client may use either.
    const std::pair<const char*, const char*> objects[] = {
        {"/org/freedesktop/secrets", "org.freedesktop.Secret.Service"},
        {kCollectionPath, "org.freedesktop.Secret.Collection"},
        {"/org/freedesktop/secrets/aliases/default", "org.freedesktop.Secret.Collection"},
        {kPromptPath, "org.freedesktop.Secret.Prompt"},
    };
    for (const auto& [path, interface] : objects) {
      // GLib requires an unset error going into each call, so the first failure must end the loop.
      if (error) break;
      state->registrations.push_back(g_dbus_connection_register_object(
          state->connection, path, g_dbus_node_info_lookup_interface(state->info, interface), &kVTable, nullptr,
          nullptr, &error));
    }
  }
  g_main_context_pop_thread_default(state->context);
  // Covers the connection, the XML and the registrations: each step is skipped once an earlier one
  // has failed, leaving the first error here.
  if (error) {
    *why = taken_error(error);
    return nullptr;
  }
  // Asked for only once the objects exist, so a client that finds the name also finds them. Calls
  // that arrive before the thread starts wait in the context.
  GVariant* owned = g_dbus_connection_call_sync(
      state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    *why = taken_error(error);
    return nullptr;
  }
  g_variant_unref(owned);
  // Captures a bare pointer on purpose: a shared one would keep State alive, and the destructor
  // that stops this loop would never run.
  state->serving = std::thread([s = state.get()] {
    g_main_context_push_thread_default(s->context);
    g_main_loop_run(s->loop);
    g_main_context_pop_thread_default(s->context);
  });
  return std::unique_ptr<SecretServiceDouble>(new SecretServiceDouble(std::move(state)));
}

SecretServiceDouble::~SecretServiceDouble() = default;

// Applies to calls that reach the filter from now on; those already swallowed stay unanswered.
void SecretServiceDouble::set_fault(SecretServiceFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->fault = fault;
}

// Copied under the lock, as the filter may be appending on GDBus's thread.
std::vector<std::string> SecretServiceDouble::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quor::testing::standard
