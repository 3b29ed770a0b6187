// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu,
// registered with the session's StatusNotifierWatcher. Without a tray host
// on the bus the icon is simply not shown (one log line says so); it appears
// as soon as a host starts.
#include <gio/gio.h>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/shell/gtk_internal.h"

namespace quor::platform::shell::gtk {
namespace {

// Exports two D-Bus objects on one session-bus connection, one describing the icon and one
// describing its menu, and answers a host's queries from a single set of options. A setter changes
// those options and then emits a signal, after which the host reads the new state back through the
// property and method handlers. Clicks travel the other way: icon calls run the icon handler
// directly, while menu clicks are checked and posted to the main loop. Both objects are exported
// before the watcher is watched, so a host that hears of the item can query it at once.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// GDBus checks incoming calls against this description before item_call runs, and each property
// type here has to match the GVariant that item_property builds for that name.
constexpr const char* kItemXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg type="s"/></signal>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
 </interface>
</node>)XML";

// The argument types here are what the g_variant_get format strings in menu_call rely on. Changing
// a signature means changing the matching format string and reply as well, because g_variant_get
// treats a mismatch as a programming error.
constexpr const char* kMenuXml = R"XML(<node>
 <interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
   <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
 </interface>
</node>)XML";

// There is no mutex. GDBus runs the handlers in the main context of the thread that constructed
// the object, and the setters change options_ inside call_on_main, so construction belongs on the
// main thread. The GDBus callbacks hold a raw pointer to this object.
class SniTray final : public Tray {
 public:
  SniTray(TrayIconOptions options, std::string app_id) : options_(std::move(options)), app_id_(std::move(app_id)) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a bus the object still exists and its setters still store values; bus_ staying null
    // is what signal() and the destructor test.
    if (!bus_) {
      fmt::print(stderr, "INFO quor_lib::tray: no session bus, so no tray icon: {}\n", error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    item_info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    menu_info_ = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    // The null third entry means there is no property setter, which fits the XML, where each
    // property is read-only.
    static const GDBusInterfaceVTable item_vtable = {item_call, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {menu_call, menu_property, nullptr, {}};
    item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, item_info_->interfaces[0], &item_vtable, this,
                                                  nullptr, nullptr);
    menu_reg_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info_->interfaces[0], &menu_vtable, this,
                                                  nullptr, nullptr);
    static int counter = 0;
    // The pid separates processes on the same bus and the counter separates names within one,
    // giving for example org.kde.StatusNotifierItem-4321-1. The name must be set before the watch
    // below starts, since watcher_appeared sends it.
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++counter);
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                            watcher_vanished, this, nullptr);
  }

  // Withdraws the watch, the name and both objects while the members they use are still alive.
  // Nothing was acquired when bus_ is null, so there is nothing to undo then.
  ~SniTray() override {
    if (!bus_) return;
    g_bus_unwatch_name(watch_);
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, item_reg_);
    g_dbus_connection_unregister_object(bus_, menu_reg_);
    g_dbus_node_info_unref(item_info_);
    g_dbus_node_info_unref(menu_info_);
    // Blocks until messages already queued on the connection have been written, before this
    // object's reference to it goes.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  const std::string& id() const override { return options_.id; }

  Status set_menu(Menu menu) override {
    // The lambda captures the parameter by reference, so this relies on call_on_main having run it
    // before returning. The same holds for the other two setters.
    call_on_main([&] {
      options_.menu = std::move(menu);
      // The revision rises before the signal, so a GetLayout sent in answer to it gets the
      // announced number: the first call announces 2, as revision_ starts at 1. The 0 is the root
      // id, meaning the whole menu changed.
      ++revision_;
      signal(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    });
    return ok();
  }
  Status set_tooltip(const std::string& tooltip) override {
    call_on_main([&] {
      options_.tooltip = tooltip;
      // The signal carries no text; a host reads the ToolTip property again to get it.
      signal(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
    });
    return ok();
  }
  Status set_icon(RgbaImage icon) override {
    call_on_main([&] {
      options_.icon = std::move(icon);
      signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
    });
    return ok();
  }

 private:
  // Takes over a floating params in both branches: emitting consumes it, and without a bus it is
  // sunk and released so that it does not leak. The null destination makes the signal a broadcast.
  void signal(const char* path, const char* iface, const char* name, GVariant* params) {
    if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, path, iface, name, params, nullptr);
    else if (params) g_variant_unref(g_variant_ref_sink(params));
  }

  // Runs each time the watcher name gains an owner, so the item is registered again after a host
  // restarts. The call has no reply callback, so a refusal goes unreported.
  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }
  // GDBus also calls this at the start if the name has no owner. told_missing_ is never reset, so
  // later disappearances stay silent.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->told_missing_) return;
    self->told_missing_ = true;
    fmt::print(stderr, "INFO quor_lib::tray: no tray host is running; the tray icon appears when one starts\n");
  }

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const RgbaImage& img = options_.icon;
    // The size must match exactly, for example 22 x 22 x 4 = 1936 bytes; this keeps the loop below
    // inside the buffer. The cast makes the multiplication run in size_t instead of int. An empty
    // or mismatched image yields an empty list, which is still a valid property value.
    if (img.width > 0 && img.height > 0 && img.pixels.size() == static_cast<std::size_t>(img.width) * img.height * 4) {
      // ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(img.pixels.size());
      // Moves alpha from last to first: the bytes 10 20 30 FF become FF 10 20 30. Writing single
      // bytes keeps the result independent of the machine's endianness.
      for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        argb[i] = img.pixels[i + 3];
        argb[i + 1] = img.pixels[i];
        argb[i + 2] = img.pixels[i + 1];
        argb[i + 3] = img.pixels[i + 2];
      }
      // Copies the bytes into the variant, so argb may go out of scope afterwards.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", img.width, img.height, bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Builds each value afresh from options_, so a read that follows NewIcon or NewToolTip sees what
  // the setter stored.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(self->app_id_.c_str());
    if (n == "Title") return g_variant_new_string("Quor");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return self->pixmaps();
    if (n == "ItemIsMenu") return g_variant_new_boolean(self->options_.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "ToolTip") {
      // An array without children has no element to take its type from, so the type is given
      // explicitly. The tooltip text fills the title field, and the icon name and description stay
      // empty.
      GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      return g_variant_new("(s@a(iiay)ss)", "", empty, self->options_.tooltip.c_str(), "");
    }
    return nullptr;
  }

  // The D-Bus methods report a finished activation, not separate presses and releases, so each one
  // becomes a single click in the released state.
  void icon_event(MouseButton button) {
    if (options_.on_icon_event)
      options_.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::kClick, button, ButtonState::kReleased});
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view m = method;
    // Replies before running the handler, so the host is not kept waiting by application code.
    // Scroll is acknowledged too but produces no event.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") self->icon_event(MouseButton::kLeft);
    else if (m == "SecondaryActivate") self->icon_event(MouseButton::kMiddle);
    else if (m == "ContextMenu") self->icon_event(MouseButton::kRight);
  }

  // Menu ids are positions: 0 is the root and id n is options_.menu[n - 1]. There is no bounds
  // check here, so callers test ids from the bus with valid() first.
  GVariant* item_props(int index) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (index == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&props);
    }
    const MenuItem& item = options_.menu[index - 1];
    if (item.kind == MenuItem::Kind::kSeparator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      if (item.kind == MenuItem::Kind::kCheck) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
      }
    }
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }

  // The upper bound is inclusive because the root takes id 0: with three entries, 0 to 3 are valid
  // and 4 is not. The ids are renumbered by position whenever the menu is replaced.
  bool valid(int index) const { return index >= 0 && index <= static_cast<int>(options_.menu.size()); }

  // Only the root has children, so the recursion goes one level deep. With two entries, layout(0)
  // holds nodes 1 and 2, each with an empty child list.
  GVariant* layout(int index) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (index == 0)
      for (int i = 1; i <= static_cast<int>(options_.menu.size()); ++i)
        g_variant_builder_add(&children, "v", layout(i));
    return g_variant_new("(i@a{sv}@av)", index, item_props(index), g_variant_builder_end(&children));
  }

  void clicked(int index) {
    // Excludes the root as well as ids past the end, which a host may still send if it is showing
    // a longer, earlier menu.
    if (index < 1 || index > static_cast<int>(options_.menu.size())) return;
    const MenuItem& item = options_.menu[index - 1];
    if (item.kind == MenuItem::Kind::kSeparator || !item.enabled) return;
    // Copies the id because item points into options_.menu, which may be replaced before the
    // posted callback runs. The callback is copied for the same reason, so the lambda needs
    // nothing from this object. A check item's state is not toggled here; it changes when a new
    // menu is set.
    std::string id = item.id;
    // Handlers may rebuild the menu; run them after this call returns.
    if (options_.on_menu_event) post_to_main([cb = options_.on_menu_event, id] { cb(id); });
  }

  // Every branch must answer the invocation exactly once, because the return functions consume it.
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      // An unknown parent gets the whole menu instead of an error.
      if (!self->valid(parent)) parent = 0;
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id;
      while (g_variant_iter_next(ids, "i", &id))
        if (self->valid(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_props(id));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* props = self->valid(id) ? self->item_props(id) : nullptr;
      GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      // item_props returns a floating variant that nothing else adopts, so it is sunk and released
      // here. value remains usable because the lookup returned its own reference.
      if (props) g_variant_unref(g_variant_ref_sink(props));
      // Covers both an unknown id and a property the item lacks, such as toggle-state on a plain
      // entry.
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      // The reply took a reference of its own, so the one from the lookup is dropped.
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Other event types are acknowledged and ignored.
      if (std::string_view(event) == "clicked") self->clicked(id);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id;
      const gchar* event;
      GVariant* value;
      guint32 time;
      // g_variant_iter_loop frees value on each pass and at the end, so leaving this loop early
      // would require unreferencing it by hand.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &value, &time)) {
        if (!self->valid(id)) g_variant_builder_add(&errors, "i", id);
        else if (std::string_view(event) == "clicked") self->clicked(id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (m == "AboutToShow") {
      // FALSE tells the host that its layout needs no refresh before showing, as changes are
      // already announced through LayoutUpdated.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      // Reached only if a method is declared in kMenuXml but has no branch above, as GDBus rejects
      // undeclared ones itself.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer) {
    std::string_view n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  TrayIconOptions options_;
  std::string app_id_;
  std::string bus_name_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* item_info_ = nullptr;
  GDBusNodeInfo* menu_info_ = nullptr;
  guint item_reg_ = 0, menu_reg_ = 0, owner_ = 0, watch_ = 0;
  guint32 revision_ = 1;
  bool told_missing_ = false;
};

}  // namespace

// Returns a tray object even when there is no session bus, so callers cannot tell from the pointer
// whether an icon is shown.
std::shared_ptr<Tray> make_sni_tray(TrayIconOptions options, std::string app_id) {
  return std::make_shared<SniTray>(std::move(options), std::move(app_id));
}

}  // namespace quor::platform::shell::gtk
