// The tray as a StatusNotifier item: a session bus and a notifier watcher of the test's own stand
// in for the desktop's panel. The program must register its item there, show the title in place
// of a tooltip, and obey its menu as the panel drives it, through the menu's D-Bus interface.
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/scratch_folder.h"
#include "support/x_display.h"

namespace monitor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GDBus checks incoming calls against this description, so a method missing here is refused before
// the handlers below see it.
constexpr const char* watcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

// The panel's side: records the item that registers.
struct fakeWatcher {
  GDBusConnection* bus = nullptr;
  std::string sender, path;
  guint object = 0, name = 0;

  // The object is exported before the name is requested, so whoever sees the name on the bus finds
  // an object that already answers. A failed connection leaves bus null, which the test checks
  // before going on.
  explicit fakeWatcher(const std::string& address) {
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return;
    // The handlers capture nothing, since GDBus takes plain C function pointers; the watcher
    // reaches them as the user data given at registration.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* from, const gchar*, const gchar*, const gchar* method,
           GVariant* args, GDBusMethodInvocation* call, gpointer self) {
          auto* w = static_cast<fakeWatcher*>(self);
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(args, "(&s)", &service);
            // This is the caller's unique bus name, so later calls go to the very connection that
            // registered, whatever service string it passed.
            w->sender = from;
            // Items register with their object path (or a bus name and the default path).
            w->path = service && service[0] == '/' ? service : "/StatusNotifierItem";
          }
          // Host registration is answered here too; a call left without a reply would keep its
          // caller waiting until time-out.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer self) -> GVariant* {
          std::string p = property;
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          // The one property left is the item list, so the fallback is an empty string array to
          // match its declared type.
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
    // GDBus keeps the raw this pointer, so the watcher must stay at one address until the
    // destructor unregisters the object. The registration holds its own reference to the interface
    // description, which lets node go right after.
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~fakeWatcher() {
    // Unregistering needs the connection, so it comes before the reference to bus is dropped.
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (bus) g_object_unref(bus);
  }

  // Lets the bus connection deliver calls for about d.
  static void spin(std::chrono::milliseconds d) {
    // The exported object's calls are dispatched from the default main context, so they run only
    // while something iterates it, here on the test's own thread. That is why sender and path need
    // no lock. Each round drains what is ready without blocking, then sleeps 10 ms.
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10000);
    }
  }

  // Returns the value taken out of its variant wrapper, as a reference the caller must release, or
  // null when the call fails or passes 2 s.
  GVariant* property(const char* interface, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  std::string text(const char* name) {
    GVariant* v = property("org.kde.StatusNotifierItem", name);
    // Title comes as a string and Menu as an object path; both are read the same way. A missing
    // property or one of another type gives "".
    bool textual = v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                         g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH));
    std::string s = textual ? g_variant_get_string(v, nullptr) : "";
    if (v) g_variant_unref(v);
    return s;
  }

  // The menu item labelled label: its id, or -1.
  int menuItem(const std::string& menu, const std::string& label) {
    // Asks for the tree from the root, id 0, to unlimited depth (-1), with an empty name list
    // meaning all properties. The layout is the second member of the reply, after the revision
    // number.
    GVariant* r = g_dbus_connection_call_sync(
        bus, sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return -1;
    GVariant* layout = g_variant_get_child_value(r, 1);
    int found = find(layout, label);
    g_variant_unref(layout);
    g_variant_unref(r);
    return found;
  }

  // Searches depth first and returns the first match. A node is its id, its properties and its
  // children, each child boxed in a variant of its own that must be opened before descending. Ids
  // from 0 up count as found, so -1 can mean none and also ends the loop.
  static int find(GVariant* node, const std::string& label) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    int found = -1;
    const gchar* text = nullptr;
    // text points into props, so it is compared before props is released. An item without a label,
    // as a separator may be, just fails the lookup.
    if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
    for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      found = find(child, label);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return found;
  }

  // True means only that the program answered the event without an error; what the click does must
  // be waited for separately.
  bool click(const std::string& menu, int id) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  bool secondaryActivate() {
    GVariant* r = g_dbus_connection_call_sync(
        bus, sender.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate",
        g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
};

// xdotool prints the ids of matching visible windows, so empty output means none. The anchors keep
// longer titles from matching.
bool windowShown(const xDisplay& x) {
  return !x.run("xdotool search --onlyvisible --name '^MONITOR$'").empty();
}

// The display, the bus and the watcher all stand before the program starts, so its registration
// finds somebody to answer it.
TEST(TrayIndicator, RegistersAndObeysItsMenuOverTheBus) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  // Without forking, the daemon stays the process that childProcess can signal and reap. Its
  // address goes to descriptor 1, the pipe that readLine reads.
  childProcess bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  auto address = bus.readLine(10s);
  ASSERT_TRUE(address && !address->empty());
  fakeWatcher watcher(*address);
  ASSERT_TRUE(watcher.bus);
  scratchFolder folder("tray-indicator");
  childProcess m(MONITOR_EXE, {},
                 {x->env(), "DBUS_SESSION_BUS_ADDRESS=" + *address,
                  "LOCALAPPDATA=" + (folder.path() / "appdata").string(),
                  "XDG_CONFIG_HOME=" + (folder.path() / "config").string()});
  // Up to 200 turns of 50 ms, about 10 s. The wait has to spin, because a plain sleep would never
  // deliver the registration call.
  for (int i = 0; i < 200 && watcher.sender.empty(); ++i) fakeWatcher::spin(50ms);
  ASSERT_FALSE(watcher.sender.empty()) << "the program registers its item with the watcher";
  EXPECT_EQ(watcher.text("Title"), "MONITOR");
  std::string menu = watcher.text("Menu");
  ASSERT_FALSE(menu.empty());
  // The window must be seen first, or the later wait for it to be hidden could pass before it ever
  // appeared.
  ASSERT_TRUE(xDisplay::waitFor([&] { return windowShown(*x); }, 20s));

  // "Свернуть в трей" hides the window; the middle click (secondary activation) brings it back.
  int toTray = -1;
  // The layout is fetched again on each try, as the item may not be in the menu yet; the id found
  // last stays in toTray for the click.
  ASSERT_TRUE(xDisplay::waitFor(
      [&] { return (toTray = watcher.menuItem(menu, "Свернуть в трей")) >= 0; }, 10s));
  ASSERT_TRUE(watcher.click(menu, toTray));
  // Under a sanitizer on a busy machine the window can take seconds to go and come back.
  EXPECT_TRUE(xDisplay::waitFor([&] { return !windowShown(*x); }, 20s));
  EXPECT_GE(watcher.menuItem(menu, "Показать MONITOR"), 0) << "the menu now offers to show it";
  ASSERT_TRUE(watcher.secondaryActivate());
  EXPECT_TRUE(xDisplay::waitFor([&] { return windowShown(*x); }, 20s));

  // Ids are looked up by label in a fresh layout, since the menu's contents change with the
  // window's state.
  int exit = watcher.menuItem(menu, "Выход");
  ASSERT_GE(exit, 0);
  ASSERT_TRUE(watcher.click(menu, exit));
  auto status = m.wait(15s);
  ASSERT_TRUE(status) << "Выход ends the program";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::exists(folder.path() / "appdata" / "KESTO" / "Monitor" / "window.json"));
  // Nothing waits for the daemon here; the destructor of bus reaps it.
  bus.signal(SIGTERM);
}

}  // namespace
}  // namespace monitor::testing
